// The shell's "open" of a web address: the front end opens it in a new tab of the browser.
const { test, expect } = require('@playwright/test');
const { startProgram, shot, runDir } = require('./support');

const program = process.env.MIREL_UI_SAMPLE;

test('a web address the program opens comes up in a new tab', async ({ page, context }) => {
  if (!program) throw new Error('MIREL_UI_SAMPLE names no program (run through ctest)');
  const dir = runDir('open');
  // Nothing leaves the machine: the address is answered here.
  await context.route('https://www.calvory.example/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Help</title><p>help</p>' }));
  const run = startProgram(program);
  try {
    await page.goto(await run.address);
    const dialog = page.locator('.win.top[data-kind="dialog"]');
    await expect(dialog).toBeVisible();
    const tab = page.waitForEvent('popup');
    await page.locator('[data-ctrl="1006"] button').click();
    const help = await tab;
    // The tab opens blank, loses its opener, then goes to the address.
    await help.waitForURL('https://www.calvory.example/help');
    await expect(help.locator('p')).toHaveText('help');
    await shot(page, dir, '01-opened');
    await page.locator('[data-ctrl="2"] button').click();
    expect(await run.exit).toBe(1);
    expect(run.stderr).toContain('document: https://www.calvory.example/help');
  } finally {
    run.child.kill();
  }
});
