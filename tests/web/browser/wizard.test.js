// The installer wizard as a person runs it: Setup from the staged media on a copy of the sample
// domain, driven through chromium, a screenshot after every step.
const fs = require('fs');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { startSetup, makeDomain, shot, runDir } = require('./support');

// The skinned main window's buttons and its title lines.
const NEXT = 3668, BACK = 1043, CANCEL = 3671, MISC = 1042, TITLE = 3681;

// One wizard run: the domain, the Setup process, the browser page and the run's screenshots.
class Wizard {
  constructor(page, name, node = 'MASTER') {
    this.page = page;
    this.dir = runDir(path.join('wizard', name));
    this.domain = makeDomain(node);
    this.steps = 0;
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

  async press(button) { await this.ctrl(button, this.main).click(); }

  async expectPage(template, name) {
    const p = this.wizardPage(template);
    await expect(p).toBeVisible();
    await this.shot(name);
    return p;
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
    this.domain.remove();
  }
}

test('cancel answered Yes in the overlay ends the wizard with the cancel result', async ({ page }) => {
  const w = new Wizard(page, 'cancel');
  try {
    await w.start(['INSTALL_MODE=1', 'RELEASE=Installer']);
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
