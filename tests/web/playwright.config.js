// Playwright Test for the web front end: Debian's chromium, never a downloaded browser.
const path = require('path');
const { defineConfig } = require('@playwright/test');

const output = process.env.MIREL_WEB_OUTPUT || path.join(__dirname, 'test-output');

module.exports = defineConfig({
  testDir: './browser',
  timeout: 120000,
  expect: { timeout: 20000 },
  workers: 1,
  retries: 0,
  reporter: [['list']],
  outputDir: path.join(output, 'results'),
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: {
      executablePath: process.env.MIREL_CHROMIUM || '/usr/bin/chromium',
      args: ['--disable-gpu', '--disable-dev-shm-usage'],
    },
  },
});
