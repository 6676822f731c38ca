// The installer wizard as a person runs it: Setup from the staged media on a copy of the sample
// domain, driven through chromium, a screenshot after every step.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('child_process');
const { startProgram, startSetup, makeDomain, shot, runDir, pngPixels, expectDrawnAsLaidOut } = require('./support');

// The skinned main window's buttons and its title lines.
const NEXT = 3668, BACK = 1043, CANCEL = 3671, MISC = 1042, LOGO = 3678;

// One wizard run: the domain, the Setup process, the browser page and the run's screenshots.
// A walk named for the documentation (docs) also puts a picture of each page it reaches into
// MIREL_SCREENSHOTS/<docs>/ when that is set (scripts/screenshots).
class Wizard {
  // node null: no domain of its own (a run that makes one, scripts/wizard, sets it).
  constructor(page, name, node = 'MASTER', docs = '') {
    this.page = page;
    this.dir = runDir(path.join('wizard', name));
    this.domain = node ? makeDomain(node) : null;
    this.steps = 0;
    this.docs = process.env.MIREL_SCREENSHOTS && docs ? path.join(process.env.MIREL_SCREENSHOTS, docs) : '';
    this.pages = 0;
  }

  async start(args) {
    this.run = startSetup(this.domain, args);
    await this.page.goto(await this.run.address);
    await expect(this.main).toBeVisible();
  }

  get main() { return this.page.locator('.win.top[data-template="1088"]'); }

  // The page of that dialog template, shown.
  wizardPage(template) { return this.page.locator(`.win[data-template="${template}"]`); }

  ctrl(id, within = this.page) { return within.locator(`[data-ctrl="${id}"]`).first(); }

  async shot(name) {
    this.steps += 1;
    return shot(this.page, this.dir, `${String(this.steps).padStart(2, '0')}-${name}`);
  }

  // As a person presses it: once it is on. The skin's buttons are drawn, so the browser does not
  // know when they are off, and a press the model refuses is lost.
  async press(button) {
    const b = this.ctrl(button, this.main);
    await expect(b).not.toHaveClass(/disabled/);
    await b.click();
  }

  // A picture for the documentation: the wizard's window, or the whole page with a box over it.
  async docShot(name, whole = false) {
    if (!this.docs) return;
    fs.mkdirSync(this.docs, { recursive: true });
    this.pages += 1;
    const file = path.join(this.docs, `${String(this.pages).padStart(2, '0')}-${name}.png`);
    // The client draws each model change anew: the window's place, not its element, is taken.
    if (!whole && !this.clip) {
      await expect.poll(async () => (this.clip = await this.main.boundingBox())).not.toBeNull();
    }
    await this.page.screenshot({ path: file, clip: whole ? undefined : this.clip });
  }

  // The page of the template is shown, every text of it within the width the model measured, the
  // frame's captions within their buttons and nothing hidden drawn; the step list marks the step
  // named, when one is.
  async expectPage(template, name, step, docs = true) {
    const p = this.wizardPage(template);
    await expect(p).toBeVisible();
    await expectDrawnAsLaidOut(this.page);
    await buttonCaptions(this);
    if (step) expect(await this.currentStep()).toBe(step);
    await this.shot(name);
    if (docs) await this.docShot(name);
    return p;
  }

  // The name of the step the window's step list marks as the current one.
  async currentStep() {
    const marked = [];
    for (let k = 1; k <= 10; k++) {
      const mark = this.ctrl(k === 10 ? 4235 : 1065 + k, this.main);
      if (await mark.isVisible()) marked.push((await this.ctrl(k === 10 ? 4236 : 1055 + k, this.main).innerText()).trim());
    }
    expect(marked).toHaveLength(1);
    return marked[0];
  }

  // The box over the page, with its text.
  async expectBox(text, name) {
    const box = this.page.locator('#overlay .modal[data-box]');
    await expect(box.locator('.body')).toContainText(text);
    await this.shot(name);
    await this.docShot(name, true);
    return box;
  }

  // The products the node's installer engine lists (mirel-sim show-products).
  products(node) {
    return execFileSync(process.env.MIREL_SIM_TOOL, ['show-products', this.domain.root, node], { encoding: 'utf8' });
  }

  // Setup's result line and exit code.
  async result() {
    const code = await this.run.exit;
    const m = /^result (0x[0-9A-F]{8})$/m.exec(this.run.stdout);
    return { code, result: m ? m[1] : null };
  }

  async close() {
    if (this.run) this.run.child.kill();
    if (this.run) await this.run.exit;
    if (this.domain) this.domain.remove();
  }
}

// The computer selection page: "NODE1, FRESH1" added and listed with their systems and details;
// Browse shows the domain's computers in the Select Computers dialog.
async function selectComputers(w) {
  const p = await w.expectPage(13041, 'computer-selection');
  const list = w.ctrl(4338, p);
  await w.ctrl(4409, p).locator('input').fill('NODE1, FRESH1');
  await w.ctrl(4339, p).locator('button').click();
  const rows = list.locator('.row');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0).locator('.cell').nth(0)).toHaveText('FRESH1');
  await expect(rows.nth(1).locator('.cell').nth(0)).toHaveText('NODE1');
  for (const r of [0, 1]) await expect(rows.nth(r).locator('.cell').nth(1)).toContainText('Windows');
  await rows.nth(1).click();
  await expect(rows.nth(1)).toHaveClass(/selected/);
  await expect(w.ctrl(4454, p).locator('.row').first()).toBeVisible();
  await w.shot('computers-added');

  await w.ctrl(4340, p).locator('button').click();
  const dialog = w.page.locator('.win.top[data-template="1137"]');
  await expect(dialog).toBeVisible();
  const tree = w.ctrl(3836, dialog);
  const domain = tree.locator('.item', { hasText: 'CORP' }).first();
  await expect(domain).toBeVisible();
  // The local computer's domain comes filled and open.
  const domainIndex = await domain.getAttribute('data-item');
  await expect(tree.locator(`[data-button="${domainIndex}"]`)).toHaveText('\u2212');
  for (const name of ['DESK1', 'NODE2']) await expect(tree.locator('.item', { hasText: name })).toHaveCount(1);
  await w.shot('select-computers');
  // Two computers ticked by their check icons; OK puts them into the edit.
  for (const name of ['NODE2', 'DESK1']) {
    const index = await tree.locator('.item', { hasText: name }).getAttribute('data-item');
    const icon = tree.locator(`[data-icon="${index}"]`);
    const before = await icon.getAttribute('data-image');
    await icon.click();
    await expect(icon).not.toHaveAttribute('data-image', before);
  }
  await w.shot('two-computers-ticked');
  await w.ctrl(3834, dialog).locator('button').click();
  await expect(dialog).toHaveCount(0);
  await expect(w.ctrl(4409, p).locator('input')).toHaveValue('NODE2,DESK1');
  await w.shot('computers-chosen');
  await w.ctrl(4409, p).locator('input').fill('');
  return p;
}

// The solution options: both chosen computers ticked. A click on the replication option's check
// image ticks it and the snapshots option it includes.
async function chooseOptions(w) {
  const p = await w.expectPage(13052, 'options');
  const rows = w.ctrl(4544, p).locator('.row');
  await expect(rows).toHaveCount(2);
  for (const r of [0, 1]) await expect(rows.nth(r).locator('img.state')).toHaveAttribute('data-state', '2');
  const tree = w.ctrl(4514, p);
  const icon = async (label) => {
    const item = tree.locator('.item', { hasText: label });
    await expect(item).toHaveCount(1);
    return tree.locator(`[data-icon="${await item.getAttribute('data-item')}"]`);
  };
  const snapshots = await icon('Blinkcopy Snapshots');
  const replication = await icon('Network Replication');
  await expect(snapshots).toHaveAttribute('data-image', '0');
  await expect(replication).toHaveAttribute('data-image', '0');
  await replication.click();
  await expect(replication).toHaveAttribute('data-image', '1');
  await expect(snapshots).toHaveAttribute('data-image', '1');
  await w.shot('options-replication');
  return p;
}

// The complete page: the solution needs a reboot and both computers are remote. NODE1 alone is
// ticked and rebooted; it goes down and comes back ("Online"), and the restart request is
// recorded on NODE1, never on MASTER.
async function rebootNode1(w) {
  const p = await w.expectPage(13055, 'complete');
  const rows = w.ctrl(4426, p).locator('.row');
  await expect(rows).toHaveCount(2);
  const node1 = rows.filter({ hasText: 'NODE1' });
  const fresh1 = rows.filter({ hasText: 'FRESH1' });
  // Ticked when the run succeeded there, unticked otherwise; a click toggles.
  if ((await node1.locator('img.state').getAttribute('data-state')) === '1') await node1.locator('img.state').click();
  if ((await fresh1.locator('img.state').getAttribute('data-state')) === '2') await fresh1.locator('img.state').click();
  await expect(node1.locator('img.state')).toHaveAttribute('data-state', '2');
  await expect(fresh1.locator('img.state')).toHaveAttribute('data-state', '1');
  await w.shot('complete-ticked');
  await w.ctrl(4424, p).locator('button').click();
  await expect(node1.locator('img.state')).toHaveAttribute('data-state', '4');
  await expect(node1.locator('.cell').nth(2)).toHaveText('Online', { timeout: 60000 });
  await expect(w.ctrl(4427, p)).toHaveText('Rebooting remote computers complete.');
  await expect(fresh1.locator('.cell').nth(2)).toHaveText('');
  await w.shot('complete-rebooted');
  const power = (node) => path.join(w.domain.nodeDir(node), 'state', 'power.conf');
  const requests = fs.readFileSync(power('NODE1'), 'utf8');
  expect(requests).toContain('action = restart');
  expect(requests).toContain('requested_by = MASTER');
  expect(fs.existsSync(power('FRESH1'))).toBe(false);
  expect(fs.existsSync(power('MASTER'))).toBe(false);
  return p;
}

// The progress rows' pixels in the bar colour and in the error colour.
async function barPixels(list, timeout) {
  let shot;
  try {
    shot = await list.screenshot({ timeout });
  } catch (e) {
    // The list was drawn again while it was being taken: the caller's poll takes it again.
    if (!/not attached|detached/i.test(String(e))) throw e;
    return { bar: 0, red: 0 };
  }
  const { pixels, channels } = pngPixels(shot);
  let bar = 0, red = 0;
  for (let i = 0; i < pixels.length; i += channels) {
    if (pixels[i] === 0 && pixels[i + 1] === 0 && pixels[i + 2] === 128) bar += 1;
    if (pixels[i] === 255 && pixels[i + 1] === 0 && pixels[i + 2] === 0) red += 1;
  }
  return { bar, red };
}

// An install from its start to the validation page: the agreement accepted, the computers
// typed in and added, the options as they come.
async function toValidation(w, computers, count) {
  await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
  await walkToValidation(w, computers, count);
}

async function walkToValidation(w, computers, count) {
  await walkToComputers(w, computers, count);
  await w.press(NEXT);
  await w.expectPage(13052, 'options');
  await w.press(NEXT);
}

// From the welcome page to the computers page with the computers added; returns that page.
async function walkToComputers(w, computers, count) {
  await w.expectPage(16020, 'welcome');
  await w.press(NEXT);
  const license = await w.expectPage(16014, 'agreement');
  await w.ctrl(3877, license).click();
  await w.press(NEXT);
  const p = await w.expectPage(13041, 'computer-selection');
  await w.ctrl(4409, p).locator('input').fill(computers);
  await w.ctrl(4339, p).locator('button').click();
  await expect(w.ctrl(4338, p).locator('.row')).toHaveCount(count);
  return p;
}

// The validation page once its run is over: each computer's status.
async function validated(w, statuses, step) {
  const p = await w.expectPage(13042, 'validation', step, false);
  await expect(w.ctrl(4395, p)).toHaveText('Validation complete', { timeout: 60000 });
  const rows = w.ctrl(4402, p).locator('.row');
  await expect(rows).toHaveCount(Object.keys(statuses).length);
  for (const [name, status] of Object.entries(statuses)) {
    const row = rows.filter({ has: w.page.locator('.cell').first().getByText(name, { exact: true }) });
    await expect(row.locator('.cell').nth(1)).toHaveText(status);
  }
  await expectDrawnAsLaidOut(w.page);
  await w.shot('validated');
  await w.docShot('validation');
  return p;
}

// The summary page: the report in its browser frame.
async function summary(w, step) {
  const p = await w.expectPage(13053, 'summary', step, false);
  await expect(w.main.locator('iframe').first()).toBeVisible();
  await expect(w.main.frameLocator('iframe').first().locator('body')).toContainText('Mirel');
  await w.docShot('summary');
  return p;
}

test('install: the pages in order, computers chosen, NODE1 rebooted, Finish ends with 0', async ({ page }) => {
  const w = new Wizard(page, 'install', 'MASTER', 'install');
  try {
    // The packages of both computers wait at a gate until the test has seen the progress rows
    // (three arrivals: the two computers and the test).
    nodeSetting(w.domain, 'FRESH1', 'fault.package_meet = 3');
    nodeSetting(w.domain, 'NODE1', 'fault.package_meet = 3');
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome');
    await w.press(NEXT);
    // The agreement: the license in its frame; Next only once it is accepted.
    const license = await w.expectPage(16014, 'agreement');
    await expect(license.locator('iframe').or(w.main.locator('iframe')).first()).toBeVisible();
    await w.ctrl(3877, license).click();
    await expect(w.ctrl(3877, license).locator('input')).toBeChecked();
    await w.shot('agreement-accepted');
    await w.press(NEXT);
    await selectComputers(w);
    await w.press(NEXT);
    await chooseOptions(w);
    await w.press(NEXT);
    // Both computers validated and accepted; the summary writes their plans.
    await validated(w, { FRESH1: 'Accepted', NODE1: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    // The installation progress: the engine runs on both computers with their plans.
    const progress = await w.expectPage(13054, 'progress');
    // Both computers at the gate: their rows are drawn with bars in the bar colour and none in
    // the error colour. Then the test arrives, both complete and the wizard moves on by itself.
    const list = w.ctrl(4420, progress);
    const gate = path.join(w.domain.root, '.package_meet');
    await expect.poll(() => fs.existsSync(gate) && fs.readdirSync(gate).length, { timeout: 120000 }).toBe(2);
    let seen = { bar: 0, red: 0 };
    await expect.poll(async () => (seen = await barPixels(list)).bar, { timeout: 60000 }).toBeGreaterThan(2 * 20);
    expect(seen.red).toBe(0);
    await w.shot('progress-bars');
    fs.writeFileSync(path.join(gate, 'TEST'), '\n');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    // Back and Cancel are off on the finish summary; its report beside Setup holds each
    // computer's outcome and tasks.
    await w.expectPage(13062, 'finish-summary');
    await expect(w.ctrl(CANCEL, w.main)).toHaveClass(/disabled/);
    const report = fs.readFileSync(path.join(w.domain.installer, 'mirelReport.htm'), 'utf16le');
    const tasks = report.split(/Selected install path/).slice(1);
    expect(tasks).toHaveLength(2);
    for (const host of tasks) {
      expect(host).toMatch(/Successful/);
      expect(host).toContain('Copy files');
      expect(host).toContain('Package Mirel Volume Manager (x64) installation');
    }
    await w.press(NEXT);
    await rebootNode1(w);
    await w.press(NEXT);
    // A reboot was started: Next goes on without asking about FRESH1. The news box is always
    // hidden; MASTER was no computer of the run, so nothing is said of its reboot.
    const final = await w.expectPage(13078, 'final');
    await expect(w.ctrl(4491, final)).toBeHidden();
    await expect(w.ctrl(4493, final)).toHaveText('Click Finish to complete the installation.');
    // View logs: the open-file dialog lists the log folder of the node, a log is picked from it.
    await w.press(MISC);
    const dialog = page.locator('#overlay .modal[data-dialog]');
    const trace = dialog.locator('.files .entry.file[data-name="MirelTrace.log"]');
    await expect(trace).toBeVisible();
    await expect(dialog.locator('.files .entry.up')).toBeVisible();
    await trace.click();
    await expect(dialog.locator('input.path')).toHaveValue(/^C:\\.*\\MirelTrace\.log$/);
    await w.shot('view-logs');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.locator('#overlay')).toBeHidden();
    await w.press(NEXT);
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    await expect(page.locator('#ended')).toBeVisible();
    await w.shot('ended');
  } finally {
    await w.close();
  }
});

// The wizard in Japanese: the product key of the computer that runs it asks for language 1041.
function japanese(domain, node) {
  const hive = path.join(domain.nodeDir(node), 'registry', 'HKLM.reg');
  const text = fs.readFileSync(hive, 'utf8');
  expect(text).toContain('"InstallerLanguage"=sz:1033');
  fs.writeFileSync(hive, text.replace('"InstallerLanguage"=sz:1033', '"InstallerLanguage"=sz:1041'));
}

// The captions of the frame's buttons as the model painted them (the skin draws them on its
// canvas, centred on the text's place, which may be wider than the button): each line whole
// within its button's width.
async function buttonCaptions(w) {
  const painted = await w.page.evaluate(async (ids) => {
    const model = await (await call('/model?since=0')).json();  // the client's, with its session
    const out = {};
    const walk = (win) => {
      if (!win || typeof win !== 'object') return;
      if (ids.includes(win.ctrl) && win.visible && win.ops) {
        out[win.ctrl] = { width: win.rect[2] - win.rect[0], texts: win.ops.filter((op) => op.k === 'text') };
      }
      for (const v of Object.values(win)) if (v && typeof v === 'object') walk(v);
    };
    walk(model);
    return out;
  }, [NEXT, BACK, CANCEL, MISC]);
  const captions = {};
  for (const [ctrl, { width, texts }] of Object.entries(painted)) {
    for (const op of texts) {
      const [l, , r] = op.r;
      op.lines.forEach((line, i) => {
        // DT_CENTER 1, DT_RIGHT 2, else from the left.
        const left = op.format & 1 ? l + (r - l - op.lw[i]) / 2 : op.format & 2 ? r - op.lw[i] : l;
        expect(left >= 0 && left + op.lw[i] <= width,
          `button ${ctrl}: "${line}" of ${op.lw[i]} pixels from ${left} in ${width}`).toBe(true);
      });
      captions[ctrl] = op.lines.join(' ');
    }
  }
  return captions;
}

// The install in Japanese (its pictures are the documentation's "japanese" walk): the step list in
// Japanese on every page, the pages the Japanese module lacked among them.
test('install in Japanese: every page to the finish summary, Finish ends with 0', async ({ page }) => {
  const w = new Wizard(page, 'install-japanese', 'MASTER', 'japanese');
  try {
    japanese(w.domain, 'MASTER');
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome', '\u3088\u3046\u3053\u305D');
    await w.press(NEXT);
    const license = await w.expectPage(16014, 'agreement');
    await w.ctrl(3877, license).click();
    await w.press(NEXT);
    const computers = await w.expectPage(13041, 'computer-selection');
    await w.ctrl(4409, computers).locator('input').fill('NODE1, FRESH1');
    await w.ctrl(4339, computers).locator('button').click();
    await expect(w.ctrl(4338, computers).locator('.row')).toHaveCount(2);
    await w.press(NEXT);
    // The options page, with its check images: both computers ticked.
    const options = await w.expectPage(13052, 'options', '\u30AA\u30D7\u30B7\u30E7\u30F3');
    const chosen = w.ctrl(4544, options).locator('.row');
    await expect(chosen).toHaveCount(2);
    for (const r of [0, 1]) await expect(chosen.nth(r).locator('img.state')).toHaveAttribute('data-state', '2');
    await w.press(NEXT);
    await validated(w, { FRESH1: 'Accepted', NODE1: 'Accepted' }, '\u30C1\u30A7\u30C3\u30AF');
    await w.press(NEXT);
    await summary(w, '\u6982\u8981');
    expect((await buttonCaptions(w))[NEXT]).toBe('\u30A4\u30F3\u30B9\u30C8\u30FC\u30EB(I)');
    await w.press(NEXT);
    await w.expectPage(13054, 'progress', '\u9032\u884C\u72B6\u6CC1');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await w.expectPage(13062, 'finish-summary', '\u5B8C\u4E86');
    await expect(w.main.frameLocator('iframe').first().locator('body')).toContainText('Successful');
    await w.press(NEXT);
    // The complete page with its check images; neither computer rebooted, so Next asks and No
    // goes on.
    const complete = await w.expectPage(13055, 'complete', '\u5B8C\u4E86');
    const rows = w.ctrl(4426, complete).locator('.row');
    await expect(rows).toHaveCount(2);
    for (const r of [0, 1]) await expect(rows.nth(r).locator('img.state')).toHaveAttribute('data-state', '2');
    await w.press(NEXT);
    const box = await w.expectBox('All computers must be rebooted', 'reboot-pending-question');
    await box.getByRole('button', { name: 'No' }).click();
    await w.expectPage(13078, 'final', '\u5B8C\u4E86');
    await w.press(NEXT);
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    for (const node of ['NODE1', 'FRESH1']) expect(w.products(node)).toContain('Mirel Volume Manager');
  } finally {
    await w.close();
  }
});

test('install with a failing package on NODE1: its error bar, the failed heading, FRESH1 asked about', async ({ page }) => {
  const w = new Wizard(page, 'install-failing');
  try {
    // Every package operation on NODE1 ends with 1603.
    nodeSetting(w.domain, 'NODE1', 'fault.package_fail = 1603');
    await toValidation(w, 'NODE1, FRESH1', 2);
    await validated(w, { FRESH1: 'Accepted', NODE1: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    // NODE1's packages fail: the page stays with the failed heading and Next on.
    const progress = await w.expectPage(13054, 'progress');
    await expect(w.ctrl(4419, progress)).toContainText('failed on some computers', { timeout: 120000 });
    await expect(w.ctrl(NEXT, w.main)).not.toHaveClass(/disabled/);
    await w.shot('progress-failed');
    // The rows as drawn once the page has caught up: NODE1's error bar and FRESH1's bar.
    let seen = { bar: 0, red: 0 };
    await expect.poll(async () => (seen = await barPixels(w.ctrl(4420, progress))).red).toBeGreaterThan(20);
    expect(seen.bar).toBeGreaterThan(20);
    await w.press(NEXT);
    await w.expectPage(13062, 'finish-summary');
    await w.press(NEXT);
    // The complete page: NODE1 failed and unticked, FRESH1 ticked.
    const complete = await w.expectPage(13055, 'complete');
    const list = w.ctrl(4426, complete).locator('.row');
    const node1 = list.filter({ hasText: 'NODE1' });
    const fresh1 = list.filter({ hasText: 'FRESH1' });
    await expect(node1.locator('.cell').nth(1)).toHaveText('Failed');
    await expect(fresh1.locator('.cell').nth(1)).toHaveText('Successful');
    await expect(node1.locator('img.state')).toHaveAttribute('data-state', '1');
    await expect(fresh1.locator('img.state')).toHaveAttribute('data-state', '2');
    // FRESH1 installed and not rebooted: Next asks; No goes on.
    await w.press(NEXT);
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box.locator('.body')).toContainText('All computers must be rebooted');
    await w.shot('reboot-pending-question');
    // The box lies over the page, which stays whole behind it: the list keeps its header and rows.
    await expect(w.ctrl(4426, complete).locator('.header')).toBeVisible();
    await expect(list).toHaveCount(2);
    for (const row of [node1, fresh1]) await expect(row).toBeVisible();
    await box.getByRole('button', { name: 'No' }).click();
    await w.expectPage(13078, 'final');
    for (const name of ['NODE1', 'FRESH1', 'MASTER']) {
      expect(fs.existsSync(path.join(w.domain.nodeDir(name), 'state', 'power.conf'))).toBe(false);
    }
  } finally {
    await w.close();
  }
});

// The values of a key of the node's HKLM hive (docs/sim.md, "Registry hives"), as texts.
function hiveKey(domain, node, key) {
  const hive = fs.readFileSync(path.join(domain.nodeDir(node), 'registry', 'HKLM.reg'), 'utf8');
  const head = `[HKEY_LOCAL_MACHINE\\${key}]\n`;
  const at = hive.toLowerCase().indexOf(head.toLowerCase());
  if (at < 0) return null;
  const values = {};
  for (const line of hive.slice(at + head.length).split('\n')) {
    const m = /^"(.*)"=sz:(.*)$/.exec(line);
    if (!m) break;
    values[m[1]] = m[2].replace(/\\(.)/g, '$1');
  }
  return values;
}

// Every folder of the installer's caches on a drive of the node (C: unless named; "Calvory
// Shared", below an install folder), as Windows paths.
function cacheFolders(domain, node, drive = 'C') {
  const found = [];
  const walk = (dir, rel, depth) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (!e.isDirectory()) continue;
      const here = `${rel}\\${e.name}`;
      if (e.name === 'Calvory Shared') found.push(here);
      else if (depth < 5) walk(path.join(dir, e.name), here, depth + 1);
    }
  };
  walk(path.join(domain.nodeDir(node), 'drives', drive), `${drive}:`, 0);
  return found.sort();
}

// What a run left of the volume manager solution on the node: its record and uninstall entry.
function solutionFolders(domain, node) {
  const record = hiveKey(domain, node, 'SOFTWARE\\Calvory\\Mirel\\{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}\\Solutions\\zelt.soln.vod.server');
  const entry = hiveKey(domain, node, 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{DBC40297-D89E-45E9-9EDA-A46F7DB00009}');
  expect(record).not.toBeNull();
  expect(entry).not.toBeNull();
  return {
    recordLocation: record.InstallLocation, cachePath: record.CachePath, status: record.InstallStatus,
    entryLocation: entry.InstallLocation, displayIcon: entry.DisplayIcon, caches: cacheFolders(domain, node),
  };
}

test('install over the solution the runner installed: the recorded folder shown and kept', async ({ page }) => {
  const w = new Wizard(page, 'install-over-installed');
  try {
    // The silent runner installs the solution on NODE1 into its default folder.
    const installer = w.domain.installer;
    execFileSync(path.join(installer, 'Mirel'), ['INSTALL_MODE=1', 'SOLUTION=1', 'NODE=NODE1', 'RELEASE=Installer'], {
      cwd: installer,
      env: { ...process.env, MIREL_SIM_ROOT: w.domain.root, MIREL_SIM_NODE: 'MASTER', MIREL_SIM_TIMESCALE: '0.01', MIREL_PROGRAM_DIR: '' },
      stdio: 'ignore',
    });
    const folder = 'C:\\Program Files (x86)\\Calvory\\';
    const cache = `${folder}Calvory Shared\\Mirel\\{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}\\{5.1.0.0}`;
    const installed = solutionFolders(w.domain, 'NODE1');
    expect(installed).toEqual({
      recordLocation: folder, cachePath: cache, status: 'Complete',
      entryLocation: folder, displayIcon: `${cache}\\mirel.ico`, caches: [`${folder}Calvory Shared`],
    });

    // NODE1 and FRESH1 added: NODE1 shows the folder its solution is in, FRESH1 the default.
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    const p = await walkToComputers(w, 'NODE1, FRESH1', 2);
    const rows = w.ctrl(4338, p).locator('.row');
    const details = w.ctrl(4454, p).locator('.row');
    const edit = w.ctrl(4410, p).locator('input');
    const shows = async (name, shown) => {
      await rows.filter({ hasText: name }).click();
      await expect(details.first()).toBeVisible();
      await expect(details.nth(1)).toHaveText(name);
      await expect(details.last()).toHaveText(shown);
      await expect(details.nth(await details.count() - 2)).toHaveText('Install Path:');
      await expect(edit).toHaveValue(shown);
    };
    await shows('FRESH1', 'C:\\Program Files\\Calvory\\Mirel\\');
    await shows('NODE1', folder);
    await expect(details.filter({ hasText: 'Mirel Volume Manager' })).toHaveCount(1);
    await w.shot('recorded-folder');
    // Default for NODE1 keeps the recorded folder, and a box says why.
    await w.ctrl(4392, p).locator('button').click();
    const box = await w.expectBox('NODE1 has this release of the solution in C:\\Program Files (x86)\\Calvory.', 'folder-kept');
    await box.getByRole('button', { name: 'OK' }).click();
    await shows('NODE1', folder);
    await w.press(NEXT);
    await w.expectPage(13052, 'options');
    await w.press(NEXT);
    await validated(w, { NODE1: 'Accepted', FRESH1: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    await w.expectPage(13054, 'progress');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await w.expectPage(13062, 'finish-summary');
    await expect(w.main.frameLocator('iframe').first().locator('body')).toContainText('Successful');
    await w.press(NEXT);
    await w.expectPage(13055, 'complete');
    await w.press(NEXT);
    const reboot = await w.expectBox('All computers must be rebooted', 'reboot-pending-question');
    await reboot.getByRole('button', { name: 'No' }).click();
    await w.expectPage(13078, 'final');
    await w.press(NEXT);
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    // NODE1's record, entry and cache stay where they were: one cache, no second one beside it.
    expect(solutionFolders(w.domain, 'NODE1')).toEqual(installed);
    // FRESH1 took the folder the page showed.
    const fresh = solutionFolders(w.domain, 'FRESH1');
    expect(fresh.recordLocation).toBe('C:\\Program Files\\Calvory\\Mirel\\');
    expect(fresh.caches).toEqual(['C:\\Program Files\\Calvory\\Mirel\\Calvory Shared']);
    expect(fresh.cachePath.startsWith(`${fresh.caches[0]}\\`)).toBe(true);
  } finally {
    await w.close();
  }
});

// A failed install into D:\Apps\Mirel\ (the console's package failing) left the volume manager
// there with its runtime and the multi-path option's record, and no record of the solution. The
// wizard's install on NODE1 shows that folder, keeps it when Default is pressed (a box says why)
// and installs there: products, record, entry and the one cache on NODE1 in D:\Apps\Mirel. In
// English and in Japanese (the frame in Japanese, the box's text as the lexicon has it).
const RELEASE = '{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}';
function uninstallEntry(domain, node, code) {
  return hiveKey(domain, node, `SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${code}`);
}
for (const lang of [{ name: '', language: 0 }, { name: ' in Japanese', language: 1041 }]) {
test(`install after a failed install into D:\\Apps\\Mirel${lang.name}: that folder shown and kept`, async ({ page }) => {
  const w = new Wizard(page, `install-after-failed${lang.language ? `-${lang.language}` : ''}`);
  try {
    const folder = 'D:\\Apps\\Mirel\\';
    const shared = `${folder}Calvory Shared`;
    const cache = `${shared}\\Mirel\\${RELEASE}\\{5.1.0.0}`;
    const fault = 'fault.package_fail.mirelconsole.msi = 1603';
    nodeSetting(w.domain, 'NODE1', fault);
    const installer = w.domain.installer;
    let failed = { status: 0, stdout: '' };
    try {
      execFileSync(path.join(installer, 'Mirel'),
        ['INSTALL_MODE=1', 'SOLUTION=1', 'OPTIONS=MPL', 'NODE=NODE1', 'RELEASE=Installer', `INSTALLDIR=${folder}`], {
          cwd: installer,
          env: { ...process.env, MIREL_SIM_ROOT: w.domain.root, MIREL_SIM_NODE: 'MASTER', MIREL_SIM_TIMESCALE: '0.01', MIREL_PROGRAM_DIR: '' },
          encoding: 'utf8',
        });
    } catch (e) {
      failed = e;
    }
    expect(failed.status, failed.stdout).toBe(1);
    const conf = path.join(w.domain.nodeDir('NODE1'), 'node.conf');
    fs.writeFileSync(conf, fs.readFileSync(conf, 'utf8').replace(`${fault}\n`, ''));
    expect(w.products('NODE1')).toContain('Mirel Volume Manager');
    expect(w.products('NODE1')).not.toContain('Mirel Administration Console');
    expect(hiveKey(w.domain, 'NODE1', `SOFTWARE\\Calvory\\Mirel\\${RELEASE}\\Solutions\\zelt.soln.vod.server`)).toBeNull();
    expect(optionInstalled(w.domain, 'NODE1', 'zelt.soln.opt.mpl')).toBe(true);

    if (lang.language) japanese(w.domain, 'MASTER');
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    const p = await walkToComputers(w, 'NODE1', 1);
    const edit = w.ctrl(4410, p).locator('input');
    await w.ctrl(4338, p).locator('.row').first().click();
    await expect(edit).toHaveValue(folder);
    await w.shot('left-folder');
    await w.ctrl(4392, p).locator('button').click();
    const box = await w.expectBox('An installation of the solution that did not complete left its packages on NODE1 in D:\\Apps\\Mirel.', 'folder-kept');
    await box.getByRole('button', { name: 'OK' }).click();
    await expect(edit).toHaveValue(folder);
    await w.press(NEXT);
    await w.expectPage(13052, 'options');
    await w.press(NEXT);
    await validated(w, { NODE1: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    await w.expectPage(13054, 'progress');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await w.expectPage(13062, 'finish-summary');
    await expect(w.main.frameLocator('iframe').first().locator('body')).toContainText('Successful');
    await w.press(NEXT);
    await w.expectPage(13055, 'complete');
    await w.press(NEXT);
    const reboot = await w.expectBox('All computers must be rebooted', 'reboot-pending-question');
    await reboot.getByRole('button', { name: 'No' }).click();
    await w.expectPage(13078, 'final');
    await w.press(NEXT);
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    // The node is whole in the one folder: the record, the solution's entry, every product's
    // source and the volume manager in D:\Apps\Mirel, one cache there and none on C:.
    const products = w.products('NODE1');
    for (const name of ['Mirel Runtime Libraries', 'Mirel Volume Manager', 'Mirel Administration Console']) {
      expect(products).toContain(name);
    }
    expect(optionInstalled(w.domain, 'NODE1', 'zelt.soln.opt.mpl')).toBe(true);
    const record = hiveKey(w.domain, 'NODE1', `SOFTWARE\\Calvory\\Mirel\\${RELEASE}\\Solutions\\zelt.soln.vod.server`);
    expect(record).toMatchObject({ InstallLocation: folder, CachePath: cache, InstallStatus: 'Complete' });
    expect(uninstallEntry(w.domain, 'NODE1', '{DBC40297-D89E-45E9-9EDA-A46F7DB00009}'))
      .toMatchObject({ InstallLocation: folder, DisplayIcon: `${cache}\\mirel.ico` });
    expect(uninstallEntry(w.domain, 'NODE1', '{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}').InstallLocation)
      .toBe(`${folder}Volume Manager`);
    for (const code of ['{8786D94C-8631-461C-A730-34C99A040B14}', '{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}',
      '{800E8D24-40A9-400F-AD94-E49794C60FC7}']) {
      expect(uninstallEntry(w.domain, 'NODE1', code).InstallSource.startsWith(`${shared}\\`), code).toBe(true);
    }
    expect(cacheFolders(w.domain, 'NODE1', 'D')).toEqual([shared]);
    expect(cacheFolders(w.domain, 'NODE1')).toEqual([]);
  } finally {
    await w.close();
  }
});
}

// The update service's settings of the HA solution as CLUS1 keeps them.
function updateSettings(domain) {
  const text = fs.readFileSync(path.join(domain.nodeDir('CLUS1'), 'state', 'updates.conf'), 'utf8');
  const value = (name) => (new RegExp(`^property\\.${name} = (.*)$`, 'm').exec(text) || [])[1];
  return { auto: value('AUTOFRESHLINE'), type: value('AUTOFRESHLINETYPE') };
}

test('maintenance on CLUS1: the update service chosen, Finish stores its settings and ends with 0', async ({ page }) => {
  const w = new Wizard(page, 'maintenance', 'CLUS1');
  try {
    expect(updateSettings(w.domain)).toEqual({ auto: 'YES', type: 'SILENT' });
    // Solution 2: the HA solution that CLUS1 has.
    await w.start(['INSTALL_MODE=2', 'SOLUTION=2', 'RELEASE=Installer']);
    const choice = await w.expectPage(13065, 'maintenance');
    await w.ctrl(4474, choice).click();
    await expect(w.ctrl(4474, choice).locator('input')).toBeChecked();
    await w.shot('update-service-chosen');
    await w.press(NEXT);
    // The stored settings shown (on, express); turned to off and interactive.
    const settings = await w.expectPage(16160, 'update-service');
    await expect(w.ctrl(4520, settings).locator('input')).toBeChecked();
    await expect(w.ctrl(4515, settings).locator('input')).toBeChecked();
    await w.ctrl(4516, settings).click();
    await w.ctrl(4519, settings).click();
    await expect(w.ctrl(4519, settings).locator('input')).toBeChecked();
    await expect(w.ctrl(4516, settings).locator('input')).toBeDisabled();
    await w.shot('update-service-changed');
    // Finish: the update service's run has no final page.
    await expect(w.ctrl(NEXT, w.main)).toHaveAttribute('aria-label', 'Finish');
    await w.press(NEXT);
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    expect(updateSettings(w.domain)).toEqual({ auto: 'NO', type: 'NOISY' });
    await expect(page.locator('#ended')).toBeVisible();
    await w.shot('ended');
  } finally {
    await w.close();
  }
});

test('validation: DESK1 rejected, LEGACY1 an upgrade, FRESH1 accepted; the summary plans FRESH1', async ({ page }) => {
  const w = new Wizard(page, 'validation');
  try {
    // DESK1's owner lets the domain's administrators in, so it can be discovered.
    fs.rmSync(path.join(w.domain.nodeDir('DESK1'), 'security.conf'), { force: true });
    await toValidation(w, 'FRESH1, LEGACY1, DESK1', 3);
    const v = await validated(w, { FRESH1: 'Accepted', LEGACY1: 'Rejected', DESK1: 'Rejected' });
    const rows = w.ctrl(4402, v).locator('.row');
    const legacy = rows.filter({ has: page.locator('.cell').first().getByText('LEGACY1', { exact: true }) });
    await expect(legacy.locator('.cell').nth(2)).toHaveText('Upgrade');
    // The last rejected computer ends selected, its details below the list.
    await expect(w.ctrl(4436, v).locator('textarea, input').first()).toHaveValue(/\S/);
    await w.shot('validation-details');

    // Next asks about the rejected computers; Yes leaves them out of the plans.
    await w.press(NEXT);
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box.locator('.body')).toContainText('Some computers were rejected');
    await w.shot('rejected-question');
    await box.getByRole('button', { name: 'Yes' }).click();
    await summary(w);
    const plan = path.join(w.domain.installer, 'FRESH1-install.xml');
    await expect.poll(() => fs.existsSync(plan)).toBe(true);
    expect(fs.statSync(plan).size).toBeGreaterThan(0);
    for (const name of ['LEGACY1', 'DESK1']) expect(fs.existsSync(path.join(w.domain.installer, `${name}-install.xml`))).toBe(false);
    expect(fs.existsSync(path.join(w.domain.installer, 'mirelReport.htm'))).toBe(true);
    await w.shot('summary-planned');
    await w.press(CANCEL);
    await box.getByRole('button', { name: 'Yes' }).click();
    const { result } = await w.result();
    expect(result).toBe('0x00000002');
  } finally {
    await w.close();
  }
});

// LEGACY1 keeps the earlier release 5.0, which the HA solution conflicts with and this media
// cannot uninstall: its details name the upgrade that replaces it, as the runner does.
test('validation of HA on LEGACY1: rejected, its details name the upgrade of 5.0', async ({ page }) => {
  const w = new Wizard(page, 'validation-legacy');
  try {
    await w.start(['INSTALL_MODE=1', 'SOLUTION=2', 'RELEASE=Installer']);
    await walkToValidation(w, 'LEGACY1', 1);
    const v = await validated(w, { LEGACY1: 'Rejected' });
    const details = w.ctrl(4436, v).locator('textarea, input').first();
    await expect(details).toHaveValue(/Mirel Volume Manager 5\.0/);
    await expect(details).toHaveValue(/Mirel Volume Manager 5\.0 cannot be uninstalled with this media: upgrade it on LEGACY1 first \(INSTALL_MODE=3 SOLUTION=1\), then run this again\./);
    await w.shot('legacy-upgrade-named');
    await w.press(CANCEL);
    await page.locator('#overlay .modal[data-box]').getByRole('button', { name: 'Yes' }).click();
    expect((await w.result()).result).toBe('0x00000002');
    // Nothing ran: LEGACY1 keeps 5.0.
    expect(w.products('LEGACY1')).toContain('5.0');
  } finally {
    await w.close();
  }
});

// The sample server STOR1 has Mirel Volume Manager 5.1 with the snapshots option; it runs the
// wizard itself (maintenance changes the local computer only).
const SERVER = 'STOR1';

// A setting of the node's node.conf (before its first section).
function nodeSetting(domain, node, line) {
  const conf = path.join(domain.nodeDir(node), 'node.conf');
  fs.writeFileSync(conf, fs.readFileSync(conf, 'utf8').replace(/^\[/m, `${line}\n\n[`));
}

// Whether the node's registry records the solution option as installed (the maintenance page
// reads the same key when it rediscovers the computer).
function optionInstalled(domain, node, option) {
  const hive = fs.readFileSync(path.join(domain.nodeDir(node), 'registry', 'HKLM.reg'), 'utf8');
  return hive.toLowerCase().includes(`\\solutionoptions\\${option}]`.toLowerCase());
}

// The change in English and in Japanese (whose first Next went to the options page the Japanese
// module lacked): the steps the step list marks, by language.
const CHANGES = [
  { name: '', docs: 'maintenance', steps: ['Maintenance', 'Options', 'Checks', 'Summary', 'Update', 'Finish'] },
  { name: ' in Japanese', docs: '', language: 1041, steps: ['\u30E1\u30F3\u30C6\u30CA\u30F3\u30B9',
    '\u30AA\u30D7\u30B7\u30E7\u30F3', '\u30C1\u30A7\u30C3\u30AF', '\u6982\u8981', '\u66F4\u65B0', '\u5B8C\u4E86'] },
];
for (const change of CHANGES) {
test(`maintenance on STOR1${change.name}: multi-path added, the change lands on the computer, Finish ends with 0`, async ({ page }) => {
  const w = new Wizard(page, `maintenance-change${change.language ? `-${change.language}` : ''}`, SERVER, change.docs);
  const [maintenance, optionsStep, checks, summaryStep, update, finish] = change.steps;
  try {
    if (change.language) japanese(w.domain, SERVER);
    expect(optionInstalled(w.domain, SERVER, 'zelt.soln.opt.mpl')).toBe(false);
    // Packages take a while, as on a real computer: the progress page is there to be seen.
    nodeSetting(w.domain, SERVER, 'fault.package_slow_ms = 200000');
    await w.start(['INSTALL_MODE=2', 'SOLUTION=1', 'RELEASE=Installer']);
    const choice = await w.expectPage(13065, 'maintenance', maintenance);
    await w.ctrl(4469, choice).click();
    await expect(w.ctrl(4469, choice).locator('input')).toBeChecked();
    await w.press(NEXT);
    // The options as installed: snapshots ticked; nothing changed takes no space.
    const options = await w.expectPage(13052, 'options', optionsStep);
    await expect(w.ctrl(4413, options)).toHaveText('Total Space Required: 0.0 MB.');
    const tree = w.ctrl(4514, options);
    const icon = async (label) => {
      const item = tree.locator('.item', { hasText: label });
      await expect(item).toHaveCount(1);
      return tree.locator(`[data-icon="${await item.getAttribute('data-item')}"]`);
    };
    await expect(await icon('Blinkcopy Snapshots')).toHaveAttribute('data-image', '1');
    // The multi-path option's group comes closed: its button opens it.
    const group = tree.locator('.item', { hasText: 'Storage connectivity' });
    const button = tree.locator(`[data-button="${await group.getAttribute('data-item')}"]`);
    await expect(button).toHaveText('+');
    await button.click();
    await expect(button).toHaveText('\u2212');
    const multipath = await icon('Multi-path I/O');
    await expect(multipath).toHaveAttribute('data-image', '0');
    await multipath.click();
    await expect(multipath).toHaveAttribute('data-image', '1');
    await expect(w.ctrl(4413, options)).not.toHaveText('Total Space Required: 0.0 MB.');
    await w.shot('options-multipath');
    await w.press(NEXT);
    await validated(w, { [SERVER]: 'Accepted' }, checks);
    await w.press(NEXT);
    await summary(w, summaryStep);
    await w.press(NEXT);
    // The update runs on the computer; all went through, so the wizard moves on by itself.
    const progress = await w.expectPage(13054, 'progress', update);
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await expect(w.ctrl(4419, progress)).toHaveText('Update completed');
    await w.expectPage(13062, 'finish-summary', finish);
    await w.press(NEXT);
    // A maintenance run reboots the local computer: the finish text says so, Finish asks.
    const final = await w.expectPage(13078, 'final', finish);
    await expect(w.ctrl(4493, final)).toHaveText('Click Finish to complete the installation and to reboot the local computer.');
    await w.press(NEXT);
    const box = await w.expectBox('reboot your local computer', 'reboot-question');
    await box.getByRole('button', { name: 'No' }).click();
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    // The option is on the computer now, beside what it had.
    expect(optionInstalled(w.domain, SERVER, 'zelt.soln.opt.mpl')).toBe(true);
    expect(optionInstalled(w.domain, SERVER, 'zelt.soln.opt.blinkcopy')).toBe(true);
    // The volume manager's package was installed again with the option's feature added.
    const store = fs.readFileSync(path.join(w.domain.nodeDir(SERVER), 'state', 'products.conf'), 'utf8');
    const vm = store.split('[product]').find((p) => p.includes('package = vmbase_x64.msi'));
    expect(vm).toMatch(/^options = .*ADDLOCAL=MultiPath/m);
    expect(w.products(SERVER)).toContain('Mirel Volume Manager');
  } finally {
    await w.close();
  }
});
}

// The silent runner from the domain's staged media, run on the wizard's own computer (the node the
// media is staged on): started, its output gathered until it ends.
function silentRun(w, args) {
  const run = startProgram(path.join(w.domain.installer, 'Mirel'), [...args, 'RELEASE=Installer'], {
    cwd: w.domain.installer,
    env: { MIREL_UI: '', MIREL_SIM_ROOT: w.domain.root, MIREL_SIM_NODE: w.domain.node, MIREL_SIM_TIMESCALE: '0.01', MIREL_PROGRAM_DIR: '' },
  });
  run.address.catch(() => {});  // a console program: it has none
  return run;
}

// A line of the node's node.conf taken out again.
function dropNodeSetting(domain, node, line) {
  const conf = path.join(domain.nodeDir(node), 'node.conf');
  fs.writeFileSync(conf, fs.readFileSync(conf, 'utf8').replace(`${line}\n`, ''));
}

// A package of the node held at its journal (fault.package_hold): resolves the hold's facts
// (point, code, pid) once a run's package got there.
async function heldAt(domain, node) {
  const mark = path.join(domain.root, '.package_hold', node);
  await expect.poll(() => fs.existsSync(mark) && /^pid = \d+$/m.test(fs.readFileSync(mark, 'utf8')), { timeout: 120000 }).toBe(true);
  const facts = {};
  for (const m of fs.readFileSync(mark, 'utf8').matchAll(/^(\w+) = (.*)$/gm)) facts[m[1]] = m[2];
  return { ...facts, mark };
}

const VOD_RECORD = `SOFTWARE\\Calvory\\Mirel\\${RELEASE}\\Solutions\\zelt.soln.vod.server`;
const LANGS = [{ name: '', language: 0 }, { name: ' in Japanese', language: 1041 }];

// NODE1, its solution installed by the runner from its own media, runs the wizard while its own
// silent repair works (held at the volume manager's package): Repair, and Add or Remove with
// multi-path ticked, each reject it with the runner's busy text naming that run, not "not
// installed". Let go, the repair completes and the node is whole, with no multi-path. In English
// and in Japanese (the frame in Japanese, the text as the lexicon has it).
const BUSY_NODE = 'NODE1';
for (const lang of LANGS) {
test(`maintenance beside a silent repair of NODE1${lang.name}: Repair and Add or Remove refused as busy`, async ({ page }) => {
  const w = new Wizard(page, `maintenance-busy${lang.language ? `-${lang.language}` : ''}`, BUSY_NODE, lang.language ? '' : 'busy');
  let repair = null, held = null;
  try {
    // The runner's install on the node itself: the language it records is one the wizard loads.
    const install = silentRun(w, ['INSTALL_MODE=1', 'SOLUTION=1']);
    expect(await install.exit, install.stdout).toBe(0);
    expect(hiveKey(w.domain, BUSY_NODE, 'SOFTWARE\\Calvory\\Mirel').InstallerLanguage).toBe('1033');
    expect(optionInstalled(w.domain, BUSY_NODE, 'zelt.soln.opt.mpl')).toBe(false);
    const hold = 'fault.package_hold.vmbase_x64.msi = journal';
    nodeSetting(w.domain, BUSY_NODE, hold);
    repair = silentRun(w, ['INSTALL_MODE=4', 'SOLUTION=1']);
    held = await heldAt(w.domain, BUSY_NODE);
    const busy = /The computer NODE1 is busy: another installer run \(NODE1, log folder C:\\ProgramData\\Calvory\\Mirel\\log\\[^)]+\) is working on it\. Start this run again when that run has ended\./;

    if (lang.language) japanese(w.domain, BUSY_NODE);
    await w.start(['INSTALL_MODE=2', 'SOLUTION=1', 'RELEASE=Installer']);
    const refused = async (name) => {
      const v = await validated(w, { [BUSY_NODE]: 'Rejected' });
      const row = w.ctrl(4402, v).locator('.row').first();
      await expect(row.locator('.cell').nth(3)).toHaveText('Busy with another run');
      await expect(w.ctrl(4436, v).locator('textarea, input').first()).toHaveValue(busy);
      await expect(w.ctrl(4436, v).locator('textarea, input').first()).not.toHaveValue(/not installed/);
      await w.shot(name);
      await w.docShot(name);
    };
    let choice = await w.expectPage(13065, 'maintenance');
    await w.ctrl(4468, choice).click();
    await w.press(NEXT);
    await refused('repair-busy');
    await w.press(BACK);
    choice = await w.expectPage(13065, 'maintenance');
    await w.ctrl(4469, choice).click();
    await w.press(NEXT);
    const options = await w.expectPage(13052, 'options');
    const tree = w.ctrl(4514, options);
    const group = tree.locator('.item', { hasText: 'Storage connectivity' });
    await tree.locator(`[data-button="${await group.getAttribute('data-item')}"]`).click();
    const item = tree.locator('.item', { hasText: 'Multi-path I/O' });
    const multipath = tree.locator(`[data-icon="${await item.getAttribute('data-item')}"]`);
    await multipath.click();
    await expect(multipath).toHaveAttribute('data-image', '1');
    await w.press(NEXT);
    await refused('change-busy');
    // Refused, the wizard does not go on: cancelled, it ends with the cancel result.
    await w.press(CANCEL);
    await page.locator('#overlay .modal[data-box]').getByRole('button', { name: 'Yes' }).click();
    expect((await w.result()).result).toBe('0x00000002');

    // The repair, let go, completes: the node whole at its version, with no multi-path.
    expect(fs.existsSync(held.mark)).toBe(true);
    dropNodeSetting(w.domain, BUSY_NODE, hold);
    fs.rmSync(held.mark);
    const code = await repair.exit;
    expect(code, repair.stdout).toBe(0);
    expect(repair.stdout).toMatch(/^Mirel: status 0x00000000 /m);
    const products = w.products(BUSY_NODE);
    for (const name of ['Mirel Runtime Libraries', 'Mirel Volume Manager', 'Mirel Administration Console']) {
      expect(products).toMatch(new RegExp(`${name}  5\\.1\\.00012$`, 'm'));
    }
    const record = hiveKey(w.domain, BUSY_NODE, VOD_RECORD);
    expect(record.InstallStatus).toBe('Complete');
    expect(record.Version).toBe('5.1.00012');
    expect(optionInstalled(w.domain, BUSY_NODE, 'zelt.soln.opt.mpl')).toBe(false);
  } catch (e) {
    if (w.run) console.log(w.run.stdout, w.run.stderr);
    throw e;
  } finally {
    // A failed test leaves the repair held: its node half goes with its runner.
    if (repair && repair.child.exitCode === null) {
      if (held) process.kill(Number(held.pid), 'SIGKILL');
      repair.child.kill();
      await repair.exit;
    }
    await w.close();
  }
});
}

// The server's solution uninstalled, then an install of it killed at the console's package (its node half killed, so
// the record stays InProgress with the runtime and the volume manager there): the wizard's Add or Remove with
// nothing changed runs the change, which completes the install, as the runner's change does;
// never the completion page for a run that did not happen. In English and in Japanese.
for (const lang of LANGS) {
test(`Add or Remove with nothing changed after a killed install${lang.name}: the change completes it`, async ({ page }) => {
  const w = new Wizard(page, `maintenance-unfinished${lang.language ? `-${lang.language}` : ''}`, SERVER);
  try {
    const uninstall = silentRun(w, ['INSTALL_MODE=5', 'SOLUTION=1']);
    expect(await uninstall.exit, uninstall.stdout).toBe(0);
    const hold = 'fault.package_hold.mirelconsole.msi = journal';
    nodeSetting(w.domain, SERVER, hold);
    const install = silentRun(w, ['INSTALL_MODE=1', 'SOLUTION=1']);
    const held = await heldAt(w.domain, SERVER);
    process.kill(Number(held.pid), 'SIGKILL');
    expect(await install.exit, install.stdout).toBe(1);
    dropNodeSetting(w.domain, SERVER, hold);
    fs.rmSync(held.mark);
    expect(hiveKey(w.domain, SERVER, VOD_RECORD).InstallStatus).toBe('InProgress');
    expect(w.products(SERVER)).toContain('Mirel Volume Manager');
    expect(w.products(SERVER)).not.toContain('Mirel Administration Console');

    if (lang.language) japanese(w.domain, SERVER);
    await w.start(['INSTALL_MODE=2', 'SOLUTION=1', 'RELEASE=Installer']);
    const choice = await w.expectPage(13065, 'maintenance');
    await w.ctrl(4469, choice).click();
    await w.press(NEXT);
    const options = await w.expectPage(13052, 'options');
    await expect(w.ctrl(4413, options)).toHaveText('Total Space Required: 0.0 MB.');
    await w.press(NEXT);
    // Nothing ticked, the change still has a run to do: it is checked, summed up and run.
    await validated(w, { [SERVER]: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    const progress = await w.expectPage(13054, 'progress');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await expect(w.ctrl(4419, progress)).toHaveText('Update completed');
    await w.expectPage(13062, 'finish-summary');
    await w.press(NEXT);
    await w.expectPage(13078, 'final');
    await w.press(NEXT);
    const box = await w.expectBox('reboot your local computer', 'reboot-question');
    await box.getByRole('button', { name: 'No' }).click();
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    for (const name of ['Mirel Runtime Libraries', 'Mirel Volume Manager', 'Mirel Administration Console']) {
      expect(w.products(SERVER)).toContain(name);
    }
    expect(hiveKey(w.domain, SERVER, VOD_RECORD).InstallStatus).toBe('Complete');
  } finally {
    await w.close();
  }
});
}

test('uninstall on STOR1: the suite removed from the computer, Finish ends with 0', async ({ page }) => {
  const w = new Wizard(page, 'uninstall', SERVER, 'uninstall');
  try {
    expect(w.products(SERVER)).toContain('Mirel Volume Manager');
    nodeSetting(w.domain, SERVER, 'fault.package_slow_ms = 200000');
    await w.start(['INSTALL_MODE=5', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome', 'Welcome');
    await w.press(NEXT);
    // The folder page passes when removing; the local computer is the one listed.
    const p = await w.expectPage(13041, 'computer-selection', 'Computers');
    const rows = w.ctrl(4338, p).locator('.row');
    await expect(rows).toHaveCount(1);
    await expect(rows.nth(0).locator('.cell').nth(0)).toHaveText(SERVER);
    await expect(w.ctrl(4410, p)).toBeHidden();
    await w.press(NEXT);
    await w.expectPage(13052, 'options', 'Options');
    await w.press(NEXT);
    await validated(w, { [SERVER]: 'Accepted' }, 'Checks');
    await w.press(NEXT);
    await summary(w, 'Summary');
    await w.press(NEXT);
    const progress = await w.expectPage(13054, 'progress', 'Progress');
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await expect(w.ctrl(4419, progress)).toHaveText('Uninstall completed.');
    await w.expectPage(13062, 'finish-summary', 'Finish');
    await w.press(NEXT);
    // Only the local computer took part: no remote computer to reboot, so no complete page.
    const final = await w.expectPage(13078, 'final', 'Finish');
    await expect(w.ctrl(4493, final)).toHaveText('Click Finish to complete the uninstall and to reboot the local computer.');
    await w.press(NEXT);
    const box = await w.expectBox('reboot your local computer', 'reboot-question');
    await box.getByRole('button', { name: 'No' }).click();
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    // The suite's products are gone from the computer, and so are its records of the solution;
    // the shared runtime stays (the media marks it as not to be uninstalled).
    const left = w.products(SERVER);
    for (const name of ['Mirel Volume Manager', 'Mirel Administration Console']) expect(left).not.toContain(name);
    expect(left).toContain('Mirel Runtime Libraries');
    expect(optionInstalled(w.domain, SERVER, 'zelt.soln.opt.blinkcopy')).toBe(false);
  } finally {
    await w.close();
  }
});

test('uninstall failing on the local computer: no reboot offered, Setup ends with 1', async ({ page }) => {
  const w = new Wizard(page, 'uninstall-failing');
  try {
    // The runner installs the suite on MASTER; then every package operation there fails, so the
    // removal runs and fails on the local computer.
    const installer = w.domain.installer;
    execFileSync(path.join(installer, 'Mirel'), ['INSTALL_MODE=1', 'SOLUTION=1', 'NODE=MASTER', 'RELEASE=Installer'], {
      cwd: installer,
      env: { ...process.env, MIREL_SIM_ROOT: w.domain.root, MIREL_SIM_NODE: 'MASTER', MIREL_SIM_TIMESCALE: '0.01', MIREL_PROGRAM_DIR: '' },
      stdio: 'ignore',
    });
    expect(w.products('MASTER')).toContain('Mirel Volume Manager');
    nodeSetting(w.domain, 'MASTER', 'fault.package_fail = 1603');
    await w.start(['INSTALL_MODE=5', 'SOLUTION=1', 'RELEASE=Installer', 'VALIDATION=0']);
    await w.expectPage(16020, 'welcome');
    await w.press(NEXT);
    await w.expectPage(13041, 'computer-selection');
    await w.press(NEXT);
    await w.expectPage(13052, 'options');
    await w.press(NEXT);
    await validated(w, { MASTER: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    const progress = await w.expectPage(13054, 'progress');
    await expect(w.ctrl(4419, progress)).toHaveText(
      'Uninstall failed on some computers. Click Next to review Uninstall Report.', { timeout: 120000 });
    await expect(w.ctrl(NEXT, w.main)).not.toHaveClass(/disabled/);
    await w.shot('progress-failed');
    await w.press(NEXT);
    await w.expectPage(13062, 'finish-summary');
    await w.press(NEXT);
    // The final page says no word of a reboot, and Finish asks about the failure instead.
    const final = await w.expectPage(13078, 'final');
    await expect(w.ctrl(4493, final)).toHaveText('Click Finish to complete the uninstall.');
    await w.press(NEXT);
    const box = await w.expectBox('The uninstall failed on your local computer.', 'failure-question');
    await expect(box.getByRole('button')).toHaveText(['OK', 'Cancel']);
    // Cancel keeps the page (the report is a Back away): Escape gives it, as the box has one;
    // OK ends the wizard.
    await page.keyboard.press('Escape');
    await expect(page.locator('#overlay')).toBeHidden();
    await expect.poll(() => w.run.stderr).toMatch(/box: [^\n]*The uninstall failed on your local computer\.[^\n]* -> 2\n/);
    await expect(final).toBeVisible();
    await w.press(NEXT);
    await w.expectBox('The uninstall failed on your local computer.', 'failure-question-again');
    await box.getByRole('button', { name: 'OK' }).click();
    const { code, result } = await w.result();
    expect(result).toBe('0x00000643');
    expect(code).toBe(1);
    expect(fs.existsSync(path.join(w.domain.nodeDir('MASTER'), 'state', 'power.conf'))).toBe(false);
    // The failed removal changed nothing: the suite stays on MASTER.
    expect(w.products('MASTER')).toContain('Mirel Volume Manager');
  } finally {
    await w.close();
  }
});

test('cancel answered Yes in the overlay ends the wizard with the cancel result', async ({ page }) => {
  const w = new Wizard(page, 'cancel');
  try {
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.shot('first-page');
    await w.press(CANCEL);
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box).toBeVisible();
    await expect(box.locator('.body')).toHaveText('Are you sure you want to cancel Mirel installation?');
    await w.shot('cancel-question');
    await box.getByRole('button', { name: 'No' }).click();
    await expect(page.locator('#overlay')).toBeHidden();
    await expect(w.main).toBeVisible();
    await w.press(CANCEL);
    await box.getByRole('button', { name: 'Yes' }).click();
    const { code, result } = await w.result();
    expect(result).toBe('0x00000002');
    expect(code).toBe(1);
    await expect(page.locator('#ended')).toBeVisible();
    await w.shot('ended');
  } finally {
    await w.close();
  }
});

test('the skin\'s logo link opens its address in a new tab and starts no process', async ({ page, context }) => {
  // Nothing leaves the machine: the address is answered here.
  await context.route('https://www.calvory.example/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Calvory</title><p>home</p>' }));
  const w = new Wizard(page, 'skin-link');
  try {
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome');
    // The logo lies on the left panel's picture: it is what a person sees and clicks there.
    const logo = w.ctrl(LOGO, w.main);
    await expect(logo).toBeVisible();
    const tab = page.waitForEvent('popup');
    await logo.click();
    const opened = await tab;
    await opened.waitForURL('https://www.calvory.example/');
    await expect(opened.locator('p')).toHaveText('home');
    await w.shot('logo-opened');
    // Handed to the front end only: no program ran for it.
    const shell = fs.readFileSync(path.join(w.domain.nodeDir('MASTER'), 'state', 'shell.conf'), 'utf8');
    expect(shell).toContain('target = https://www.calvory.example/');
    expect(shell).toMatch(/action = front end/);
    expect(shell).not.toMatch(/action = choose program/);
    await expect(page.locator('#children')).toBeHidden();
    await expect(w.main).toBeVisible();
    await w.press(CANCEL);
    await page.locator('#overlay .modal[data-box]').getByRole('button', { name: 'Yes' }).click();
    expect((await w.result()).result).toBe('0x00000002');
    expect(w.run.stderr).toContain('document: https://www.calvory.example/');
  } finally {
    await w.close();
  }
});

// The control the model's focus is on, as the page marks it (its dotted frame), when it is shown;
// null when the focus is on no window a person sees.
async function focusedCtrl(page) {
  return page.evaluate(() => {
    const el = [...document.querySelectorAll('#screen .win.focused')].find((e) => e.checkVisibility());
    return el ? el.dataset.ctrl : null;
  });
}

// Tab (or Shift+Tab) until the focus is on the control, one key at a time as a person sees it move.
async function tabTo(w, ctrl, back = false) {
  for (let i = 0; i < 40; i++) {
    const now = await focusedCtrl(w.page);
    if (now === String(ctrl)) return;
    await w.page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    await expect.poll(() => focusedCtrl(w.page)).not.toBe(now);
  }
  throw new Error(`Tab never reached control ${ctrl}`);
}

// A key pressed where the focus is; then the page of the template shown.
async function keyTo(w, key, template) {
  expect(await focusedCtrl(w.page)).not.toBeNull();
  await w.page.keyboard.press(key);
  await expect(w.wizardPage(template)).toBeVisible({ timeout: 120000 });
}

// The box or dialog over the page, which holds the keys as a dialog manager's does.
function overlayBox(page) { return page.locator('#overlay .modal'); }

// Whether the browser's focus is on a control of the box or dialog over the page (its text).
async function focusInOverlay(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    return a && document.getElementById('overlay').contains(a) ? (a.textContent || a.tagName) : null;
  });
}

// Escape on a box or dialog that a dialog manager closes so: it goes, and the focus frame is back
// on the control that opened it.
async function escapeCloses(w, opener, logged) {
  await expect(overlayBox(w.page)).toBeVisible();
  await w.page.keyboard.press('Escape');
  await expect(w.page.locator('#overlay')).toBeHidden();
  await expect.poll(() => w.run.stderr).toMatch(logged);
  await expect.poll(() => focusedCtrl(w.page)).toBe(String(opener));
}

// Arrows down a tree until the item is selected, opening the closed groups named on the way
// (ArrowRight).
async function arrowToItem(w, tree, label, open = []) {
  const selectedText = async () => {
    const s = tree.locator('.item.selected');
    return (await s.count()) ? (await s.innerText()).trim() : '';
  };
  for (let i = 0; i < 40; i++) {
    const now = await selectedText();
    if (now === label) return;
    const button = now ? tree.locator(`[data-button="${await tree.locator('.item.selected').getAttribute('data-item')}"]`) : null;
    if (open.includes(now) && (await button.count()) && (await button.innerText()) === '+') {
      await w.page.keyboard.press('ArrowRight');
      await expect(button).toHaveText('\u2212');
    } else {
      await w.page.keyboard.press('ArrowDown');
      await expect.poll(selectedText).not.toBe(now);
    }
  }
  throw new Error(`the arrows never reached ${label}`);
}

// Space on the selected option ticks it and moves the space figure at once: the figure a change
// of the selection would show (what a click shows) and not the one before.
async function spaceTicks(w, page, tree, label) {
  const item = tree.locator('.item', { hasText: label });
  const icon = tree.locator(`[data-icon="${await item.getAttribute('data-item')}"]`);
  await expect(icon).toHaveAttribute('data-image', '0');
  const space = w.ctrl(4413, page);
  const before = (await space.innerText()).trim();
  await w.page.keyboard.press('Space');
  await expect(icon).toHaveAttribute('data-image', '1');
  await expect(space).not.toHaveText(before);
  const ticked = (await space.innerText()).trim();
  expect(ticked).toMatch(/^Total Space Required: \d+\.\d MB\.$/);
  await w.page.keyboard.press('ArrowUp');
  await expect(tree.locator('.item.selected')).not.toHaveText(label);
  await expect(space).toHaveText(ticked);
  return ticked;
}

// A row of a check-box list ticked or unticked by Space, as a click on its box does.
async function spaceToggles(w, row, from, to) {
  await expect(row.locator('img.state')).toHaveAttribute('data-state', from);
  await w.page.keyboard.press('Space');
  await expect(row.locator('img.state')).toHaveAttribute('data-state', to);
}

test('install by keyboard only: Tab, Space and Enter from the welcome page to Finish', async ({ page }) => {
  const w = new Wizard(page, 'keyboard');
  try {
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome', undefined, false);
    // The wizard starts on Next.
    expect(await focusedCtrl(page)).toBe(String(NEXT));
    // The copyright box (OK alone) opens with its OK focused; Escape closes it through OK and
    // the focus is back on the link that opened it.
    await tabTo(w, MISC);
    await page.keyboard.press('Space');
    await expect(overlayBox(page).locator('.body')).toContainText('Copyright');
    expect(await focusInOverlay(page)).toBe('OK');
    await w.shot('copyright-box');
    await escapeCloses(w, MISC, /box: [^\n]*Copyright[^\n]* -> 1\n/);
    await tabTo(w, NEXT);
    await keyTo(w, 'Space', 16014);

    // The agreement: Tab to "I accept", Space ticks it; its text keeps clear of the focus frame
    // and the license is drawn at the page's size.
    const license = await w.expectPage(16014, 'agreement', undefined, false);
    // The print dialog opens on OK; Escape cancels it.
    await tabTo(w, MISC);
    await page.keyboard.press('Space');
    await expect(overlayBox(page)).toHaveAttribute('data-dialog', /\d+/);
    expect(await focusInOverlay(page)).toBe('OK');
    await w.shot('print-dialog');
    await escapeCloses(w, MISC, /dialog: print: [^\n]* -> cancelled/);
    await tabTo(w, 3877);
    await page.keyboard.press('Space');
    await expect(w.ctrl(3877, license).locator('input')).toBeChecked();
    await expect(w.ctrl(NEXT, w.main)).not.toHaveClass(/disabled/);
    await w.shot('agreement-accepted');
    const ring = await w.ctrl(3877, license).evaluate((el) => {
      const box = el.querySelector('input').getBoundingClientRect();
      const text = el.querySelector('.single, .text');
      const style = getComputedStyle(el.querySelector('input'));
      return { boxRight: box.right, ring: style.outlineStyle, textLeft: text.getBoundingClientRect().left,
        textOutline: getComputedStyle(text).outlineStyle };
    });
    expect(ring.ring).toBe('none');
    expect(ring.textOutline).toBe('dotted');
    expect(ring.textLeft).toBeGreaterThan(ring.boxRight);
    // The license's web view, once its frame has loaded.
    const licenseText = page.frameLocator('iframe[src*="/webview/"]').first().locator('p').first();
    await expect(licenseText).toBeVisible();
    const pageSize = await w.ctrl(3877, license).evaluate((el) => getComputedStyle(el).fontSize);
    expect(await licenseText.evaluate((el) => getComputedStyle(el).fontSize)).toBe(pageSize);
    // Enter on a radio presses the default button: Next.
    await keyTo(w, 'Enter', 13041);

    // The computer box: Tab selects its "MASTER", so typing replaces it; Space on Add.
    const computers = await w.expectPage(13041, 'computer-selection', undefined, false);
    const box = w.ctrl(4409, computers).locator('input');
    await expect(box).toHaveValue('MASTER');
    await tabTo(w, 4409);
    await expect(box).toBeFocused();
    await expect.poll(() => box.evaluate((e) => [e.selectionStart, e.selectionEnd])).toEqual([0, 6]);
    await page.keyboard.type('NODE1, FRESH1');
    await expect(box).toHaveValue('NODE1, FRESH1');
    await tabTo(w, 4339);
    await expect(box).not.toBeFocused();
    await page.keyboard.press('Space');
    const rows = w.ctrl(4338, computers).locator('.row');
    await expect(rows).toHaveCount(2);
    await expect(rows.nth(0).locator('.cell').nth(0)).toHaveText('FRESH1');
    await expect(rows.nth(1).locator('.cell').nth(0)).toHaveText('NODE1');
    await w.shot('computers-added');
    // Browse: the Select Computers dialog; Escape closes it and the focus is back on Browse.
    await tabTo(w, 4340);
    await page.keyboard.press('Space');
    const select = page.locator('.win.top[data-template="1137"]');
    await expect(select).toBeVisible();
    await w.shot('select-computers');
    await page.keyboard.press('Escape');
    await expect(select).toHaveCount(0);
    await expect.poll(() => focusedCtrl(page)).toBe('4340');
    // The cancel question (Yes or No): Tab and Shift+Tab go round its buttons and never behind
    // it; Escape leaves it up; No by Enter keeps the wizard, the focus back on Cancel.
    await tabTo(w, CANCEL);
    await page.keyboard.press('Space');
    await expect(overlayBox(page).locator('.body')).toHaveText('Are you sure you want to cancel Mirel installation?');
    expect(await focusInOverlay(page)).toBe('Yes');
    const seen = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      seen.push(await focusInOverlay(page));
    }
    expect(seen).toEqual(['No', 'Yes', 'No', 'Yes', 'No']);
    await page.keyboard.press('Escape');
    await expect(overlayBox(page)).toBeVisible();
    await w.shot('cancel-question-keys');
    await page.keyboard.press('Enter');
    await expect(page.locator('#overlay')).toBeHidden();
    await expect.poll(() => focusedCtrl(page)).toBe(String(CANCEL));
    await expect.poll(() => w.run.stderr).toMatch(/box: [^\n]*cancel Mirel installation\? -> 7/);
    await tabTo(w, NEXT);
    await keyTo(w, 'Space', 13052);

    // The options: into the tree, down to the replication option; Space ticks it and the space
    // figure follows at once. Space on a computer of the list unticks and ticks it again.
    const options = await w.expectPage(13052, 'options', undefined, false);
    await tabTo(w, 4514);
    const tree = w.ctrl(4514, options);
    await arrowToItem(w, tree, 'Network Replication');
    await expect(w.ctrl(3627, options).locator('textarea, input').first()).toHaveValue(/\S/);
    await spaceTicks(w, options, tree, 'Network Replication');
    await w.shot('options-space-tick');
    await tabTo(w, 4544);
    await page.keyboard.press('ArrowDown');
    const chosen = w.ctrl(4544, options).locator('.row');
    await expect(chosen.nth(0)).toHaveClass(/selected/);
    await spaceToggles(w, chosen.nth(0), '2', '1');
    await spaceToggles(w, chosen.nth(0), '1', '2');
    // Enter moves on; the focus follows to a window of the validation page a person sees, and
    // the keys go on working there.
    await keyTo(w, 'Enter', 13042);
    const validation = await w.expectPage(13042, 'validation', undefined, false);
    await expect(w.ctrl(4395, validation)).toHaveText('Validation complete', { timeout: 60000 });
    expect(await focusedCtrl(page)).not.toBeNull();
    await w.shot('validated');
    await keyTo(w, 'Enter', 13053);

    // The summary, then the installation on both computers; the wizard moves on by itself.
    await w.expectPage(13053, 'summary', undefined, false);
    await tabTo(w, NEXT);
    await keyTo(w, 'Space', 13054);
    await expect(w.wizardPage(13062)).toBeVisible({ timeout: 120000 });
    await w.expectPage(13062, 'finish-summary', undefined, false);
    await keyTo(w, 'Enter', 13055);

    // The complete page: both computers ticked; FRESH1 unticked by ArrowDown and Space; Space on
    // Reboot restarts NODE1 alone and the focus goes on to a control a person sees.
    const complete = await w.expectPage(13055, 'complete', undefined, false);
    const done = w.ctrl(4426, complete).locator('.row');
    await expect(done).toHaveCount(2);
    const fresh1 = done.filter({ hasText: 'FRESH1' });
    const node1 = done.filter({ hasText: 'NODE1' });
    await tabTo(w, 4426);
    const selectedRow = async () => {
      const r = w.ctrl(4426, complete).locator('.row.selected');
      return (await r.count()) ? r.innerText() : '';
    };
    for (let i = 0; i < 3 && !(await selectedRow()).includes('FRESH1'); i++) {
      const before = await selectedRow();
      await page.keyboard.press('ArrowDown');
      await expect.poll(selectedRow).not.toBe(before);
    }
    await expect(fresh1).toHaveClass(/selected/);
    await spaceToggles(w, fresh1, '2', '1');
    await tabTo(w, 4424);
    await page.keyboard.press('Space');
    await expect(node1.locator('img.state')).toHaveAttribute('data-state', '4');
    await expect.poll(() => focusedCtrl(page)).not.toBeNull();
    expect(await focusedCtrl(page)).not.toBe('4424');
    await expect(node1.locator('.cell').nth(2)).toHaveText('Online', { timeout: 60000 });
    await expect(w.ctrl(4427, complete)).toHaveText('Rebooting remote computers complete.');
    await expect(fresh1.locator('.cell').nth(2)).toHaveText('');
    await expect(fresh1.locator('img.state')).toHaveAttribute('data-state', '1');
    await w.shot('rebooted');
    // A reboot was started: Next goes on without asking about FRESH1.
    await tabTo(w, NEXT);
    await keyTo(w, 'Space', 13078);
    await w.expectPage(13078, 'final', undefined, false);
    // View log files: the open-file dialog opens on OK; Escape cancels it.
    await tabTo(w, MISC);
    await page.keyboard.press('Space');
    await expect(overlayBox(page).locator('.files')).toBeVisible();
    expect(await focusInOverlay(page)).toBe('OK');
    await w.shot('view-logs');
    await escapeCloses(w, MISC, /dialog: open file: [^\n]* -> cancelled/);
    await tabTo(w, NEXT);
    await page.keyboard.press('Space');
    const { code, result } = await w.result();
    expect(result).toBe('0x00000000');
    expect(code).toBe(0);
    for (const node of ['NODE1', 'FRESH1']) expect(w.products(node)).toContain('Mirel Volume Manager');
    expect(fs.readFileSync(path.join(w.domain.nodeDir('NODE1'), 'state', 'power.conf'), 'utf8')).toContain('action = restart');
    for (const node of ['FRESH1', 'MASTER']) expect(fs.existsSync(path.join(w.domain.nodeDir(node), 'state', 'power.conf'))).toBe(false);
  } finally {
    await w.close();
  }
});

// A click on a box's text, its caption, the shade around it or the status line above the shade
// leaves the focus on the button the person moved to, as a desktop dialog does: Enter answers No
// there and the wizard stays. With the focus left alone, Enter takes the default, Yes.
test('cancel box: a click beside its buttons keeps the focus, Enter answers the one chosen', async ({ page }) => {
  const w = new Wizard(page, 'box-click');
  try {
    await w.start(['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
    await w.expectPage(16020, 'welcome', undefined, false);
    const box = overlayBox(page);
    const places = {
      text: () => box.locator('.body').click(),
      caption: () => box.locator('.caption').click(),
      shade: () => page.mouse.click(4, 4),
      // The status line holds a refused request's error text (or a link to an opened document).
      status: async () => {
        await page.evaluate(() => { document.getElementById('status').textContent = 'the request failed'; });
        await page.locator('#status').click();
      },
    };
    let answered = 0;
    for (const [name, click] of Object.entries(places)) {
      await page.keyboard.press('Escape');
      await expect(box.locator('.body')).toHaveText('Are you sure you want to cancel Mirel installation?');
      expect(await focusInOverlay(page)).toBe('Yes');
      await page.keyboard.press('Tab');
      expect(await focusInOverlay(page)).toBe('No');
      await click();
      expect(await focusInOverlay(page), name).toBe('No');
      await w.shot(`clicked-${name}`);
      await page.keyboard.press('Enter');
      await expect(page.locator('#overlay')).toBeHidden();
      answered += 1;
      await expect.poll(() => (w.run.stderr.match(/box: [^\n]*cancel Mirel installation\? -> 7\n/g) || []).length).toBe(answered);
      await expect(w.wizardPage(16020)).toBeVisible();
    }
    await page.keyboard.press('Escape');
    await expect(box).toBeVisible();
    await page.keyboard.press('Enter');
    expect(await w.result()).toEqual({ code: 1, result: '0x00000002' });
  } finally {
    await w.close();
  }
});

// Maintenance on STOR1 by keyboard: Add or Remove, then Space on the multi-path option moves the
// figure from nothing to what the option takes; Escape and Yes cancel, leaving STOR1 as it was.
test('maintenance by keyboard: Space on multi-path moves the space figure', async ({ page }) => {
  const w = new Wizard(page, 'maintenance-keyboard', SERVER);
  try {
    await w.start(['INSTALL_MODE=2', 'SOLUTION=1', 'RELEASE=Installer']);
    const choice = await w.expectPage(13065, 'maintenance', undefined, false);
    await tabTo(w, 4469);
    await page.keyboard.press('Space');
    await expect(w.ctrl(4469, choice).locator('input')).toBeChecked();
    await tabTo(w, NEXT);
    await keyTo(w, 'Space', 13052);
    const options = await w.expectPage(13052, 'options', undefined, false);
    await expect(w.ctrl(4413, options)).toHaveText('Total Space Required: 0.0 MB.');
    await tabTo(w, 4514);
    const tree = w.ctrl(4514, options);
    await arrowToItem(w, tree, 'Multi-path I/O', ['Storage connectivity']);
    const ticked = await spaceTicks(w, options, tree, 'Multi-path I/O');
    expect(ticked).not.toBe('Total Space Required: 0.0 MB.');
    await w.shot('options-space-tick');
    // Escape is the wizard's Cancel; its question opens on Yes, which Enter presses.
    await page.keyboard.press('Escape');
    await expect(overlayBox(page).locator('.body')).toContainText('cancel');
    expect(await focusInOverlay(page)).toBe('Yes');
    await page.keyboard.press('Enter');
    expect((await w.result()).result).toBe('0x00000002');
    expect(optionInstalled(w.domain, SERVER, 'zelt.soln.opt.mpl')).toBe(false);
  } finally {
    await w.close();
  }
});

// Ctrl+C in the terminal of scripts/wizard while the node halves install: Setup prints its
// result, the script where the domain is and that the node halves go on, which they do; no
// folder of the front end is left in TMPDIR.
test('Ctrl+C of scripts/wizard during the installation: the result, the domain kept, nothing left', async ({ page }) => {
  const build = process.env.MIREL_BUILD_DIR;
  if (!build) throw new Error('MIREL_BUILD_DIR names no build folder (run through ctest)');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-ctrl-c-'));
  const w = new Wizard(page, 'ctrl-c', null);
  try {
    const script = path.join(__dirname, '..', '..', '..', 'scripts', 'wizard');
    w.run = startProgram(script, [build], {
      detached: true,
      env: { TMPDIR: tmp, XDG_RUNTIME_DIR: '', MIREL_SIM_NODE: '', MIREL_UI_PORT: '', MIREL_SIM_TIMESCALE: '0.01' },
    });
    // Opened as the script says: through the launch file, in the temporary folder here.
    const launch = await w.run.launch;
    expect(path.dirname(path.dirname(launch))).toBe(tmp);
    const root = /^Simulated domain: (\S+) \(time scale/m.exec(w.run.stdout)[1];
    w.domain = {
      root,
      installer: path.join(root, 'nodes', 'MASTER', 'drives', 'C', 'Media', 'Installer'),
      nodeDir: (name) => path.join(root, 'nodes', name),
      remove: () => {},
    };
    // The packages wait at a gate until the test has pressed Ctrl+C.
    for (const node of ['NODE1', 'FRESH1']) nodeSetting(w.domain, node, 'fault.package_meet = 3');
    await page.goto(`file://${launch}`);
    await expect(w.main).toBeVisible();
    await walkToValidation(w, 'NODE1, FRESH1', 2);
    await validated(w, { FRESH1: 'Accepted', NODE1: 'Accepted' });
    await w.press(NEXT);
    await summary(w);
    await w.press(NEXT);
    await w.expectPage(13054, 'progress', undefined, false);
    const gate = path.join(root, '.package_meet');
    await expect.poll(() => fs.existsSync(gate) && fs.readdirSync(gate).length, { timeout: 120000 }).toBe(2);

    process.kill(-w.run.child.pid, 'SIGINT');
    expect(await w.run.exit).toBe(1);
    const out = w.run.stdout;
    expect(out).toMatch(/^result 0x000004C7$/m);
    expect(w.run.stderr).toContain('Setup: Ctrl+C ended the wizard before its result.');
    expect(out).toContain('Interrupted: the node halves of an installation under way may go on');
    expect(out).toContain(`Simulated domain kept: ${root}`);
    expect(fs.readdirSync(tmp).filter((n) => /^mirel-(ui|open)-/.test(n))).toEqual([]);
    await expect(page.locator('#ended')).toBeVisible();
    await w.shot('ended');
    // The node halves go on without the wizard, finish the installation and end.
    fs.writeFileSync(path.join(gate, 'TEST'), '\n');
    const nodeHalf = (node) => {
      const file = path.join(w.domain.nodeDir(node), 'state', 'services.conf');
      const section = fs.readFileSync(file, 'utf8').split('[service]').find((t) => /^name = daRuzozuvod$/m.test(t));
      return section ? (/^state = (\d+)$/m.exec(section) || [])[1] : 'gone';
    };
    for (const node of ['NODE1', 'FRESH1']) {
      await expect.poll(() => w.products(node), { timeout: 120000 }).toContain('Mirel Volume Manager');
      await expect.poll(() => nodeHalf(node), { timeout: 120000 }).toMatch(/^(1|gone)$/);
    }
  } finally {
    await w.close();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 });
  }
});
