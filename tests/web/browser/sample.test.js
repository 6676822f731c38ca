// A dialog of the window model, run as a real process in web mode and driven through chromium.
const { test, expect } = require('@playwright/test');
const { startProgram, shot, runDir } = require('./support');

const program = process.env.MIREL_UI_SAMPLE;

test.beforeAll(() => {
  if (!program) throw new Error('MIREL_UI_SAMPLE names no program (run through ctest)');
});

test('the sample dialog: text, rows, a disabled button, a message box, the end', async ({ page, browser }) => {
  const dir = runDir('sample');
  const run = startProgram(program);
  try {
    const address = await run.address;
    await page.goto(address);
    const dialog = page.locator('.win.top[data-kind="dialog"]');
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('> .caption')).toHaveText('Sample dialog');
    const rows = page.locator('[data-ctrl="1002"] .row');
    await expect(rows).toHaveCount(2);
    // Model text is text: no element was made from it.
    await expect(rows.nth(0).locator('.cell').nth(0)).toHaveText('<script>x</script>');
    await expect(rows.nth(0).locator('.cell').nth(1)).toHaveText('<b>not bold</b>');
    await expect(page.locator('[data-ctrl="1002"] b, [data-ctrl="1002"] script')).toHaveCount(0);
    await expect(page.locator('[data-ctrl="1000"]')).toHaveText('Computer name:');
    await shot(page, dir, '01-shown');

    // The start address was for this browser only.
    const other = await browser.newContext();
    const second = await other.newPage();
    const refused = await second.goto(address);
    expect(refused.status()).toBe(403);
    // A page that says what happened and how to get a new address, not raw JSON.
    await expect(second.locator('h1')).toHaveText('This start address was used already.');
    await expect(second.locator('body')).toContainText('it prints a new start address');
    await shot(second, dir, '01a-address-used');
    await other.close();

    await page.locator('[data-ctrl="1001"] input').fill('FRESH1');
    await page.locator('[data-ctrl="1003"] button').click();
    await expect(rows).toHaveCount(3);
    await expect(rows.nth(2).locator('.cell').nth(0)).toHaveText('FRESH1');
    await expect(page.locator('[data-ctrl="1001"] input')).toHaveValue('');
    await shot(page, dir, '02-row-added');

    // A row is selected by a click at its place in the model.
    await rows.nth(1).click();
    await expect(rows.nth(1)).toHaveClass(/selected/);
    await shot(page, dir, '03-row-selected');

    // The disabled button stays disabled and a forced click changes nothing.
    const later = page.locator('[data-ctrl="1004"] button');
    await expect(later).toBeDisabled();
    await page.locator('[data-ctrl="1004"]').dispatchEvent('click');
    await expect(rows).toHaveCount(3);

    // A program it starts serves its own front end, shown here as a link that opens a new tab;
    // the parent's session outlives the child's (each page keeps its own origin's).
    await page.locator('[data-ctrl="1005"] button').click();
    const link = page.locator('#children a');
    await expect(link).toHaveCount(1);
    await expect(link).toHaveAttribute('target', '_blank');
    await expect(link).toHaveText(/^mirel-ui-sample \(\d+\)$/);
    await shot(page, dir, '04-child-link');
    // The link sits above a box's shade: with a box up, a click on it opens its tab and leaves
    // the focus on the button the person moved to, so Enter answers No (not the default, Yes).
    await page.locator('[data-ctrl="1"] button').click();
    const box = page.locator('#overlay .modal[data-box]');
    await expect(box).toBeVisible();
    const focused = () => page.evaluate(() => document.activeElement.textContent);
    expect(await focused()).toBe('Yes');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('No');
    const [tab] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
    const childDialog = tab.locator('.win.top[data-kind="dialog"]');
    await expect(childDialog.locator('> .caption')).toHaveText('Child dialog');
    await shot(tab, dir, '05-child-tab');
    await page.bringToFront();
    expect(await focused()).toBe('No');
    await page.keyboard.press('Enter');
    await expect(page.locator('#overlay')).toBeHidden();
    await expect.poll(() => run.stderr).toContain('box: Sample dialog: Finish the sample? -> 7');
    await expect(dialog).toBeVisible();
    await tab.locator('[data-ctrl="1"] button').click();
    await expect(tab.locator('#ended')).toBeVisible();
    await expect(link).toHaveCount(0);
    await tab.close();

    // Every text is drawn within its box, until a name wider than its column comes: the client
    // counts it and says so in the status line.
    expect(await page.evaluate(() => window.mirelTextOverflow())).toEqual([]);
    const wide = 'W'.repeat(40);
    await page.locator('[data-ctrl="1001"] input').fill(wide);
    await page.locator('[data-ctrl="1003"] button').click();
    await expect(rows).toHaveCount(4);
    expect(await page.evaluate(() => window.mirelTextOverflow())).toEqual([
      expect.objectContaining({ text: wide, where: 'wide' })]);
    await expect(page.locator('#status')).toHaveText('1 text(s) drawn wider than measured');

    // OK asks a message box; No keeps the dialog, Yes ends the program with 0.
    await page.locator('[data-ctrl="1"] button').click();
    await expect(box).toBeVisible();
    await expect(box.locator('.body')).toHaveText('Finish the sample?');
    await shot(page, dir, '06-box');
    await box.getByRole('button', { name: 'No' }).click();
    await expect(page.locator('#overlay')).toBeHidden();
    await expect(dialog).toBeVisible();
    await page.locator('[data-ctrl="1"] button').click();
    await expect(box).toBeVisible();
    await box.getByRole('button', { name: 'Yes' }).click();
    expect(await run.exit).toBe(0);
    expect(run.stdout).toContain('result 0');
    expect(run.stderr).toContain('box: Sample dialog: Finish the sample? -> 6');
    await expect(page.locator('#ended')).toBeVisible();
    await shot(page, dir, '07-ended');
  } finally {
    run.child.kill();
  }
});

// A front end registers its address and launch file only in a private folder its parent names,
// and takes them away when the program ends.
test('registration in the folder the parent names', async ({ page }) => {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  for (const [mode, registered] of [[0o700, true], [0o755, false]]) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-registry-test-'));
    fs.chmodSync(dir, mode);
    const run = startProgram(program, [], { env: { MIREL_UI_REGISTRY: dir } });
    try {
      const address = await run.address;
      const entry = path.join(dir, String(run.child.pid));
      if (registered) {
        expect(fs.readdirSync(dir)).toEqual([String(run.child.pid)]);
        expect(fs.statSync(entry).mode & 0o777).toBe(0o600);
        const e = JSON.parse(fs.readFileSync(entry, 'utf8'));
        // With its launch file, which a parent prints for a person to open.
        expect(e).toEqual({ pid: run.child.pid, program: 'mirel-ui-sample', address,
          launch: expect.stringMatching(/\/mirel-open-[^/]+\/mirel-ui-sample\.html$/) });
        expect(fs.statSync(e.launch).mode & 0o777).toBe(0o600);
      } else {
        expect(fs.readdirSync(dir)).toEqual([]);
      }
      await page.goto(address);
      await page.locator('[data-ctrl="2"] button').click();
      expect(await run.exit).toBe(1);
      expect(fs.readdirSync(dir)).toEqual([]);
      expect(run.stderr.includes('MIREL_UI_REGISTRY is not a private folder')).toBe(!registered);
    } finally {
      run.child.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

// A child's link is the exact start address it registered, at a name of its own; an entry whose
// address is not of the form the platform makes (another user may write into no such folder, but
// the parent trusts nothing it reads) shows no link.
test('a child\'s link: its own registered address, and only one of the platform\'s form', async ({ page }) => {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const { spawn } = require('child_process');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-links-test-'));
  const run = startProgram(program, [], { env: { TMPDIR: tmp } });
  const sleepers = [];
  try {
    const address = await run.address;
    await page.goto(address);
    await page.locator('[data-ctrl="1005"] button').click();
    const links = page.locator('#children a');
    await expect(links).toHaveCount(1);
    const [folder] = fs.readdirSync(tmp).filter((n) => n.startsWith('mirel-ui-')).map((n) => path.join(tmp, n));
    const [entry] = fs.readdirSync(folder).map((n) => JSON.parse(fs.readFileSync(path.join(folder, n), 'utf8')));
    expect(await links.getAttribute('href')).toBe(entry.address);
    expect(new URL(entry.address).origin).not.toBe(new URL(address).origin);

    const label = new URL(address).hostname.split('.')[0];
    const planted = {
      'good form': `http://${'0'.repeat(32)}.localhost:1/?token=ab`,
      'old form': `http://127.0.0.1:${new URL(address).port}/?token=ab`,
      localhost: `http://localhost:${new URL(address).port}/?token=ab`,
      script: `javascript:alert(1)//http://${label}.localhost:1/?token=ab`,
      'upper case': `http://${label.toUpperCase()}.localhost:1/?token=ab`,
      'longer name': `http://${label}.localhost.example:1/?token=ab`,
      'short label': `http://${label.slice(1)}.localhost:1/?token=ab`,
      'more query': `http://${label}.localhost:1/?token=ab&next=http://example.test/`,
    };
    // Each entry is a live process's (the parent drops the others).
    for (const [program, address] of Object.entries(planted)) {
      const sleeper = spawn('sleep', ['600'], { stdio: 'ignore' });
      sleepers.push(sleeper);
      const file = path.join(folder, String(sleeper.pid));
      fs.writeFileSync(`${file}.new`, JSON.stringify({ pid: sleeper.pid, program, address }), { mode: 0o600 });
      fs.renameSync(`${file}.new`, file);
    }
    await expect(links).toHaveCount(2);
    await expect(links.filter({ hasText: /^good form \(\d+\)$/ })).toHaveCount(1);

    const child = links.filter({ hasText: /^mirel-ui-sample / });
    const [tab] = await Promise.all([page.context().waitForEvent('page'), child.click()]);
    await expect(tab.locator('.win.top[data-kind="dialog"] > .caption')).toHaveText('Child dialog');
    expect(tab.url()).toBe(`${new URL(entry.address).origin}/`);
    await tab.locator('[data-ctrl="1"] button').click();
    await expect(tab.locator('#ended')).toBeVisible();
    await expect(child).toHaveCount(0);
    await page.locator('[data-ctrl="2"] button').click();
    expect(await run.exit).toBe(1);
  } finally {
    run.child.kill();
    for (const s of sleepers) s.kill();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
