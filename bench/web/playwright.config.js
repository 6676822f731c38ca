// The web front end's answer times, driven by Playwright Test through Debian's chromium (the
// browser tests' packages, tests/web/node_modules). Run through bench/web/run.
const path = require('path');
const { defineConfig } = require('@playwright/test');

module.exports = defineConfig({
  testDir: __dirname,
  testMatch: '*.bench.js',
  timeout: 600000,
  expect: { timeout: 60000 },
  workers: 1,
  retries: 0,
  reporter: [['list']],
  outputDir: path.join(process.env.MIREL_WEB_OUTPUT || '/tmp', 'mirel-web-bench'),
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: {
      executablePath: process.env.MIREL_CHROMIUM || '/usr/bin/chromium',
      args: ['--disable-gpu', '--disable-dev-shm-usage'],
    },
  },
});
