// The wizard as a person opens it: the launch file Setup prints, handed to the browser on its
// command line (as `chromium <file>` or a file manager does). Every local user can read a
// process's command line; while the browser opens the wizard none holds the start token. The
// console says when the start address is claimed, and when a later claim is refused.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { test, expect, chromium } = require('@playwright/test');
const { startSetup, makeDomain, shot, runDir } = require('./support');

const INSTALL = ['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer'];
const CANCEL = 3671;
const CLAIMED = '[ui] the start address was claimed: the windows are shown in the browser that opened it';
const REFUSED = '[ui] the start address was used again and refused: it works once';

// Reads every process's command line until stopped: the ones that hold any of the texts, and
// how many command lines were read.
function watchCommandLines(texts) {
  const seen = { hits: [], reads: 0, lines: new Set() };
  const scan = () => {
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      let line;
      try {
        line = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
      } catch (e) {
        continue;  // gone meanwhile
      }
      seen.reads += 1;
      seen.lines.add(line);
      if (texts.some((t) => line.includes(t))) seen.hits.push(`${pid}: ${line}`);
    }
  };
  scan();
  const timer = setInterval(scan, 5);
  seen.stop = () => { clearInterval(timer); scan(); return seen; };
  return seen;
}

// Debian's chromium started as a person starts it, with the file on its command line, and
// reached through its debugging port.
async function chromiumWith(file, profile) {
  const child = spawn(process.env.MIREL_CHROMIUM || '/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
    '--window-size=1280,1024', '--remote-debugging-port=0', `--user-data-dir=${profile}`, file,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let err = '';
    child.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.on('exit', () => reject(new Error(`chromium ended:\n${err}`)));
  });
  const exited = new Promise((ok) => (child.exitCode !== null ? ok() : child.on('exit', ok)));
  const browser = await chromium.connectOverCDP(endpoint);
  // Ended before its profile goes.
  const close = async () => {
    await browser.close().catch(() => {});
    child.kill();
    await exited;
  };
  return { browser, close };
}

test('the wizard opened through the launch file: no command line holds the token, the console tells', async ({ page }) => {
  const dir = runDir('launch');
  const domain = makeDomain();
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-runtime-'));  // 0700, the user's
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-profile-'));
  const run = startSetup(domain, INSTALL, { XDG_RUNTIME_DIR: runtime });
  let browser;
  let watch;
  try {
    const address = await run.address;
    const launch = await run.launch;
    const { origin, searchParams } = new URL(address);
    const token = searchParams.get('token');
    expect(token).toMatch(/^[0-9a-f]{64}$/);

    // In a folder of its own in the user's runtime folder, readable by the user alone.
    expect(path.dirname(path.dirname(launch))).toBe(runtime);
    expect(path.basename(launch)).toBe('Setup.html');
    const file = fs.statSync(launch);
    expect(file.mode & 0o777).toBe(0o600);
    expect(file.uid).toBe(process.getuid());
    expect(fs.statSync(path.dirname(launch)).mode & 0o777).toBe(0o700);
    expect(fs.readFileSync(launch, 'utf8')).not.toContain('?token=');
    expect(run.stderr).toContain(`[ui] launch file: ${launch}`);

    watch = watchCommandLines([token]);
    const opened = await chromiumWith(launch, profile);
    browser = opened;
    const context = opened.browser.contexts()[0];
    await expect.poll(() => context.pages().some((p) => p.url().startsWith(origin))).toBe(true);
    const wizard = context.pages().find((p) => p.url().startsWith(origin));
    await expect(wizard.locator('.win.top[data-template="1088"]')).toBeVisible();
    await expect(wizard.locator('.win[data-template="16020"]')).toBeVisible();
    // The address bar holds no token, and a reload goes on with the run (no form sent again).
    expect(wizard.url()).toBe(`${origin}/`);
    await expect.poll(() => run.stderr).toContain(CLAIMED);
    await wizard.reload();
    await expect(wizard.locator('.win[data-template="16020"]')).toBeVisible();
    await shot(wizard, dir, '01-opened-through-the-launch-file');
    const seen = watch.stop();
    expect(seen.hits).toEqual([]);
    // The watch read the browser's own command lines: the file, never the token.
    expect([...seen.lines].some((l) => l.includes('chromium') && l.includes(launch))).toBe(true);
    expect(seen.reads).toBeGreaterThan(100);
    expect(run.stderr.split(CLAIMED).length - 1).toBe(1);

    // Another browser that opens the file later is refused, and the console says so.
    await page.goto(`file://${launch}`);
    await expect(page.locator('h1')).toHaveText('This start address was used already.');
    await expect.poll(() => run.stderr).toContain(REFUSED);
    await shot(page, dir, '02-a-later-claim-refused');

    // Cancel and Yes end the wizard; the launch file and its folder go with it.
    await wizard.locator(`.win.top [data-ctrl="${CANCEL}"]`).first().click();
    await wizard.locator('#overlay .modal[data-box]').getByRole('button', { name: 'Yes' }).click();
    expect(await run.exit).toBe(1);
    expect(fs.existsSync(path.dirname(launch))).toBe(false);
  } finally {
    if (watch) watch.stop();
    if (browser) await browser.close();
    run.child.kill();
    await run.exit;
    domain.remove();
    fs.rmSync(runtime, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  }
});
