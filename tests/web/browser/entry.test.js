// The installer entry as a person meets it: Setup refused to a user who is no administrator, and
// the wizard laid out in Japanese when the product key asks for it. Setup runs from the staged
// media on a copy of the sample domain; screenshots go to the run's folder.
const fs = require('fs');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { startSetup, makeDomain, shot, runDir, expectDrawnAsLaidOut } = require('./support');

const ARGS = ['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer'];

async function result(run) {
  const code = await run.exit;
  const m = /^result (0x[0-9A-F]{8})$/m.exec(run.stdout);
  return { code, result: m ? m[1] : null };
}

async function stop(run, domain) {
  if (run) run.child.kill();
  if (run) await run.exit;
  domain.remove();
}

test('a user who is no administrator gets the box and the result 0x400201', async ({ page }) => {
  const dir = runDir(path.join('entry', 'not-administrator'));
  const domain = makeDomain();
  let run;
  try {
    fs.writeFileSync(path.join(domain.root, 'sim.conf'), 'local_node = MASTER\nuser = CORP\\operator\n');
    run = startSetup(domain, ARGS);
    await page.goto(await run.address);
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box.locator('.body')).toHaveText(
      'This account does not have administrative privileges to access the specified computer');
    await expect(box.locator('.caption')).toHaveText('Brennick Product Installer');
    // No wizard behind it.
    await expect(page.locator('.win.top[data-template="1088"]')).toHaveCount(0);
    await shot(page, dir, '01-not-administrator');
    await box.getByRole('button', { name: 'OK' }).click();
    expect(await result(run)).toEqual({ code: 1, result: '0x00400201' });
    // Refused before the log folder was made.
    const logs = path.join(domain.nodeDir('MASTER'), 'drives', 'C', 'ProgramData', 'Calvory');
    expect(fs.existsSync(logs)).toBe(false);
  } finally {
    await stop(run, domain);
  }
});

test('InstallerLanguage 1041 lays the wizard out from settings_ja.xml', async ({ page }) => {
  const dir = runDir(path.join('entry', 'japanese'));
  const domain = makeDomain();
  let run;
  try {
    const hive = path.join(domain.nodeDir('MASTER'), 'registry', 'HKLM.reg');
    const text = fs.readFileSync(hive, 'utf8');
    expect(text).toContain('"InstallerLanguage"=sz:1033');
    fs.writeFileSync(hive, text.replace('"InstallerLanguage"=sz:1033', '"InstallerLanguage"=sz:1041'));
    run = startSetup(domain, ARGS);
    await page.goto(await run.address);
    const main = page.locator('.win.top[data-template="1088"]');
    await expect(main).toBeVisible();
    await expect(page.locator('.win[data-template="16020"]')).toBeVisible();
    // The links and the skinned buttons carry the texts of the Japanese settings (they draw them
    // on their canvas, so the model tells).
    const texts = await page.evaluate(async () => {
      const model = await (await call('/model?since=0')).json();  // the client's, with its session
      const out = {};
      const walk = (w) => {
        if (w && typeof w === 'object') {
          if (typeof w.ctrl === 'number' && typeof w.text === 'string') out[w.ctrl] = w.text;
          for (const v of Object.values(w)) if (v && typeof v === 'object') walk(v);
        }
      };
      walk(model);
      return out;
    });
    expect(texts[1052]).toBe('\u30B5\u30DD\u30FC\u30C8');
    expect(texts[3668]).toBe('\u6B21\u3078(&N)');
    // The steps of the install with options.
    const steps = [1056, 1057, 1058, 1059].map((id) => texts[id]);
    expect(steps).toEqual(['\u3088\u3046\u3053\u305D',
      '\u30B3\u30F3\u30D4\u30E5\u30FC\u30BF',
      '\u30AA\u30D7\u30B7\u30E7\u30F3', '\u30C1\u30A7\u30C3\u30AF']);
    // Japanese texts too are drawn within the widths the model measured.
    await expectDrawnAsLaidOut(page);
    await shot(page, dir, '01-welcome-japanese');
    await main.locator('[data-ctrl="3671"]').first().click();
    const box = page.locator('#overlay .modal[data-box]');
    await box.getByRole('button', { name: 'Yes' }).click();
    expect(await result(run)).toEqual({ code: 1, result: '0x00000002' });
  } finally {
    await stop(run, domain);
  }
});
