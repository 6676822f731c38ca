// The media stager end to end: a copy of the sample domain with the build's media root at D: of
// MASTER; "stager /s" run from there copies the media to the user's temporary folder, starts Setup
// from the copy and ends once its wizard is ready for input; the wizard is then found through the
// address the stager printed and cancelled in the browser.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const { test, expect } = require('@playwright/test');
const { shot, runDir } = require('./support');

const stager = process.env.MIREL_STAGER;
const simTool = process.env.MIREL_SIM_TOOL;
const mediaRoot = process.env.MIREL_MEDIA_ROOT;

const tempOfUser = ['drives', 'C', 'Documents and Settings', 'Administrator', 'Local Settings', 'Temp'];

test.beforeAll(() => {
  for (const [name, value] of Object.entries({ MIREL_STAGER: stager, MIREL_SIM_TOOL: simTool, MIREL_MEDIA_ROOT: mediaRoot })) {
    if (!value) throw new Error(`${name} is not set (run through ctest)`);
  }
});

// The process whose program lies in folder, or null.
function processIn(folder) {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (path.dirname(exe) === folder) {
        const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((a) => a);
        return { pid: Number(pid), exe, args, cwd: fs.readlinkSync(`/proc/${pid}/cwd`) };
      }
    } catch (e) {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

// Whether the process still runs (an orphan not reaped yet counts as ended).
function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch (e) {
    return false;
  }
}

test('stager /s from D: copies the media and hands over to the wizard of Setup', async ({ page }) => {
  test.setTimeout(240000);
  const dir = runDir('stager');
  const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-stager-e2e-'));
  let host = null;
  try {
    execFileSync(simTool, ['init', sim]);
    execFileSync(simTool, ['stage-media', sim, 'MASTER', mediaRoot, '--drive', 'D:']);
    const d = path.join(sim, 'nodes', 'MASTER', 'drives', 'D');
    // The stager passes its command line on: the wizard's own parameters go with "/s", since the
    // wizard ends at once without an install mode. The real clock: the stager waits for the wizard.
    const wizardArgs = ['INSTALL_MODE=1', 'SOLUTION=1'];
    const child = spawn(stager, ['/s', ...wizardArgs, '--ui', 'web'], {
      cwd: d,
      env: { ...process.env, MIREL_SIM_ROOT: sim, MIREL_SIM_NODE: 'MASTER', MIREL_UI: '', MIREL_SIM_TIMESCALE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (b) => { stderr += b; });
    child.stdout.on('data', () => {});
    const code = await new Promise((resolve) => child.on('exit', resolve));
    expect(code, stderr).toBe(0);
    expect(stderr).toMatch(/stager: result 0x00000000\n$/);
    const m = /^stager: Setup front end: (\S+)$/m.exec(stderr);
    expect(m, stderr).not.toBeNull();
    // What a person opens: Setup's launch file, the user's alone.
    const launch = /^stager: Setup launch file: (.+)$/m.exec(stderr);
    expect(launch, stderr).not.toBeNull();
    expect(fs.statSync(launch[1]).mode & 0o777).toBe(0o600);

    // The copy in the user's temporary folder, and the setup host running from it.
    const copy = path.join(sim, 'nodes', 'MASTER', ...tempOfUser, 'Mirel');
    expect(fs.existsSync(path.join(copy, 'Installer', 'productInformation.xml'))).toBe(true);
    expect(fs.existsSync(path.join(copy, 'Installer', 'enu', 'lexicon.so'))).toBe(true);
    expect(fs.readdirSync(path.join(copy, 'license'))).toEqual(fs.readdirSync(path.join(mediaRoot, 'license')));
    host = processIn(path.join(copy, 'Installer'));
    expect(host, 'no setup host runs from the copy').not.toBeNull();
    expect(path.basename(host.exe)).toBe('Setup');
    expect(host.args.slice(1)).toEqual(['/s', ...wizardArgs, 'LAUNCH_MODE=2']);
    expect(host.cwd).toBe(path.join(copy, 'Installer'));

    // Its wizard, opened through the launch file, on its first page; Cancel and Yes end it.
    await page.goto(`file://${launch[1]}`);
    const wizard = page.locator('.win.top[data-template="1088"]');
    await expect(wizard).toBeVisible();
    await expect(page.locator('.win[data-template="16020"]')).toBeVisible();
    await shot(page, dir, '01-wizard');
    await wizard.locator('[data-ctrl="3671"]').first().click();
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box.locator('.body')).toHaveText('Are you sure you want to cancel Mirel installation?');
    await shot(page, dir, '02-cancel-question');
    await box.getByRole('button', { name: 'Yes' }).click();
    await expect(page.locator('#ended')).toBeVisible({ timeout: 60000 });
    await expect.poll(() => alive(host.pid), { timeout: 60000 }).toBe(false);
    expect(fs.existsSync(launch[1])).toBe(false);
    await shot(page, dir, '03-ended');
  } finally {
    if (host && alive(host.pid)) process.kill(host.pid, 'SIGKILL');
    fs.rmSync(sim, { recursive: true, force: true });
  }
});
