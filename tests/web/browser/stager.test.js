// The media stager end to end: a copy of the sample domain with the build's media root at D: of
// MASTER; "stager /s" run from there copies the media to the user's temporary folder, starts the
// setup host from the copy and ends once that is ready for input; the setup host's wizard is then
// found through the address the stager printed and cancelled in the browser.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const { test, expect } = require('@playwright/test');
const { shot, runDir } = require('./support');

const stager = process.env.MIREL_STAGER;
const simTool = process.env.MIREL_SIM_TOOL;
const mediaRoot = process.env.MIREL_MEDIA_ROOT;
// The test media's setup host.
const standIn = process.env.MIREL_STAGER_TEST_SETUP;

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
        return { pid: Number(pid), args, cwd: fs.readlinkSync(`/proc/${pid}/cwd`) };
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

test('stager /s from D: copies the media and hands over to the setup host', async ({ page }) => {
  test.setTimeout(240000);
  const dir = runDir('stager');
  const sim = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-stager-e2e-'));
  let host = null;
  try {
    execFileSync(simTool, ['init', sim]);
    execFileSync(simTool, ['stage-media', sim, 'MASTER', mediaRoot, '--drive', 'D:']);
    const d = path.join(sim, 'nodes', 'MASTER', 'drives', 'D');
    // The test media's setup host stands in for the build's Setup, whose wizard ends at once
    // after "/s LAUNCH_MODE=2" on this domain.
    {
      if (!standIn) throw new Error('MIREL_STAGER_TEST_SETUP names no setup host');
      fs.copyFileSync(standIn, path.join(d, 'Installer', 'Setup'));
      fs.chmodSync(path.join(d, 'Installer', 'Setup'), 0o755);
    }

    const child = spawn(stager, ['/s', '--ui', 'web'], {
      cwd: d,
      env: { ...process.env, MIREL_SIM_ROOT: sim, MIREL_SIM_NODE: 'MASTER', MIREL_UI: '' },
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

    // The copy in the user's temporary folder, and the setup host running from it.
    const copy = path.join(sim, 'nodes', 'MASTER', ...tempOfUser, 'Mirel');
    expect(fs.existsSync(path.join(copy, 'Installer', 'productInformation.xml'))).toBe(true);
    expect(fs.existsSync(path.join(copy, 'Installer', 'enu', 'lexicon.so'))).toBe(true);
    expect(fs.readdirSync(path.join(copy, 'license'))).toEqual(fs.readdirSync(path.join(mediaRoot, 'license')));
    host = processIn(path.join(copy, 'Installer'));
    expect(host, 'no setup host runs from the copy').not.toBeNull();
    expect(host.args.slice(1)).toEqual(['/s', 'LAUNCH_MODE=2']);
    expect(host.cwd).toBe(path.join(copy, 'Installer'));

    // Its wizard, found through the address, is cancelled: the skinned wizard's own Cancel
    // (3671 of its main window, template 1088) or a plain Cancel button.
    await page.goto(m[1]);
    const dialog = page.locator('.win.top[data-kind="dialog"]');
    await expect(dialog.first()).toBeVisible();
    await shot(page, dir, '01-setup-host');
    const wizardCancel = page.locator('.win.top[data-template="1088"] [data-ctrl="3671"]');
    const plainCancel = page.getByRole('button', { name: 'Cancel', exact: true });
    await expect(wizardCancel.or(plainCancel).first()).toBeVisible();
    if (await wizardCancel.count()) await wizardCancel.first().click();
    else await plainCancel.first().click();
    // A wizard asks before it gives up.
    const box = page.locator('#overlay .modal[data-box]');
    try {
      await box.waitFor({ state: 'visible', timeout: 3000 });
      await box.getByRole('button', { name: 'Yes' }).click();
    } catch (e) {
      // no question asked
    }
    await expect(page.locator('#ended')).toBeVisible({ timeout: 60000 });
    await expect.poll(() => alive(host.pid), { timeout: 60000 }).toBe(false);
    await shot(page, dir, '02-ended');
  } finally {
    if (host && alive(host.pid)) process.kill(host.pid, 'SIGKILL');
    fs.rmSync(sim, { recursive: true, force: true });
  }
});
