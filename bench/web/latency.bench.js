// Answer times of the wizard in the browser, on the browser's kept-alive connections: a page
// transition (Next pressed to the next page drawn) along an install on three computers, and a
// click on a progress row (pressed to the row drawn selected) while the engine installs on them.
// Each time is taken in the page, from the pointer's press to the DOM change the client makes
// when the model's answer arrives, so it holds the input post, the model's change, the long
// poll's answer and the drawing. Prints the median and the worst beside the goal.
const fs = require('fs');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('child_process');
const { startSetup, makeDomain } = require('../../tests/web/browser/support');

const GOAL_MS = 20;
const NEXT = 3668;
const RUNS = Number(process.env.MIREL_BENCH_RUNS || 3);
// The sample domain's computers that take a fresh install (LEGACY1 and DESK1 are rejected, the
// others hold the suite).
const NODES = ['FRESH1', 'NODE1', 'NODE2'];
// Each package of a node takes this long (simulated ms; the domain's clock at 0.01), so the
// engine runs long enough for the row clicks.
const SLOW_MS = 800000;

const ctrl = (page, id, within) => (within || page).locator(`[data-ctrl="${id}"]`).first();

// Arms an observer in the page that resolves at the first DOM change after which `until` holds,
// and a listener for the next pointer press; then clicks, and returns the time between the two.
// until: { selector } (an element drawn and visible) or { ctrl, row } (the model has that row of the list
// selected; an owner-drawn list is a canvas, its rows are in the model only).
async function timed(page, click, until) {
  await page.evaluate((u) => {
    window.__pressed = null;
    document.addEventListener('pointerdown', () => { if (window.__pressed === null) window.__pressed = performance.now(); },
      { capture: true, once: true });
    const find = (wins) => {
      for (const w of wins || []) {
        if (w.ctrl === u.ctrl && w.rows) return w;
        const c = find(w.children);
        if (c) return c;
      }
      return null;
    };
    const holds = () => {
      if (u.selector) {
        const el = document.querySelector(u.selector);
        return !!el && el.checkVisibility();
      }
      const list = find(model.windows);  // the client's model (app.js)
      return !!(list && list.rows[u.row] && list.rows[u.row].selected);
    };
    window.__drawn = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (window.__pressed !== null && holds()) { observer.disconnect(); resolve(performance.now()); }
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    });
  }, until);
  await click();
  return page.evaluate(async () => (await window.__drawn) - window.__pressed);
}

// A row of a list as the model places it, in page coordinates (the client draws every change
// anew, so the list's element is replaced while the engine runs: the mouse clicks the place).
async function rowPoint(page, ctrlId, row) {
  return page.evaluate(({ c, r }) => {
    const find = (wins) => {
      for (const w of wins || []) {
        if (w.ctrl === c && w.rows) return w;
        const f = find(w.children);
        if (f) return f;
      }
      return null;
    };
    const list = find(model.windows);
    const rect = list && list.rows[r] && list.rows[r].rect;
    if (!rect) return null;
    const el = document.querySelector(`[data-ctrl="${c}"]`);
    const client = el.querySelector('.client') || el;
    const b = client.getBoundingClientRect();
    return { x: b.left + rect[0] + 8, y: b.top + (rect[1] + rect[3]) / 2 };  // [left, top, right, bottom]
  }, { c: ctrlId, r: row });
}

function summary(name, times) {
  const s = [...times].sort((a, b) => a - b);
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  const line = `${name}: ${s.length} samples, median ${median.toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms` +
    ` (goal: median <= ${GOAL_MS} ms) ${median <= GOAL_MS ? 'met' : 'MISSED'}`;
  console.log(line);
  return line;
}

test('wizard answer times: page transitions and progress-row clicks, install on three computers', async ({ page }) => {
  const transitions = [];
  const rowClicks = [];
  for (let run = 0; run < RUNS; run++) {
    const domain = makeDomain('MASTER');
    let setup;
    try {
      for (const n of NODES) {
        const conf = path.join(domain.nodeDir(n), 'node.conf');
        const text = fs.readFileSync(conf, 'utf8');
        const at = text.indexOf('\n[');
        fs.writeFileSync(conf, `${text.slice(0, at)}\nfault.package_slow_ms = ${SLOW_MS}\n${text.slice(at)}`);
      }
      setup = startSetup(domain, ['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer']);
      await page.goto(await setup.address);
      const main = page.locator('.win.top[data-template="1088"]');
      await expect(main).toBeVisible();
      const shown = (t) => `.win[data-template="${t}"]`;
      const next = async (to) => {
        transitions.push(await timed(page, () => ctrl(page, NEXT, main).click(), { selector: shown(to) }));
        await expect(page.locator(shown(to))).toBeVisible();
        return page.locator(shown(to));
      };
      await expect(page.locator(shown(16020))).toBeVisible();
      const license = await next(16014);
      await ctrl(page, 3877, license).click();
      await expect(ctrl(page, 3877, license).locator('input')).toBeChecked();
      const computers = await next(13041);
      await ctrl(page, 4409, computers).locator('input').fill(NODES.join(', '));
      await ctrl(page, 4339, computers).locator('button').click();
      await expect(ctrl(page, 4338, computers).locator('.row')).toHaveCount(NODES.length);
      await next(13052);
      const validation = await next(13042);
      await expect(ctrl(page, 4395, validation)).toHaveText('Validation complete');
      const rows = ctrl(page, 4402, validation).locator('.row');
      await expect(rows).toHaveCount(NODES.length);
      for (let i = 0; i < NODES.length; i++) await expect(rows.nth(i).locator('.cell').nth(1)).toHaveText('Accepted');
      await next(13053);
      const progress = await next(13054);
      // Row clicks while the engine runs: round after round over the rows.
      const list = ctrl(page, 4420, progress);
      await expect.poll(() => rowPoint(page, 4420, NODES.length - 1)).not.toBeNull();
      const finished = () => page.locator(shown(13062)).isVisible();
      for (let round = 0; round < 5 && !(await finished()); round++) {
        for (let i = 0; i < NODES.length && !(await finished()); i++) {
          const at = await rowPoint(page, 4420, i);
          if (!at) break;
          try {
            rowClicks.push(await timed(page, () => page.mouse.click(at.x, at.y), { ctrl: 4420, row: i }));
          } catch (e) {
            if (await finished()) break;  // the run ended meanwhile
            throw e;
          }
        }
      }
      // Every computer ends with the suite installed: the run was a real one.
      await expect(page.locator(shown(13062))).toBeVisible({ timeout: 300000 });
      for (const n of NODES) {
        const products = execFileSync(process.env.MIREL_SIM_TOOL, ['show-products', domain.root, n], { encoding: 'utf8' });
        expect(products, n).toContain('Volume Manager');
      }
    } finally {
      if (setup) { setup.child.kill(); await setup.exit; }
      // Node halves may still be closing their logs: a folder left behind is no failure.
      try { domain.remove(); } catch (e) { console.log(`left behind: ${e.message}`); }
    }
  }
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`load average ${load}`);
  summary('page transition', transitions);
  summary('progress-row click while the engine installs on 3 computers', rowClicks);
});
