// Answer times of the wizard in the browser, on the browser's kept-alive connections: a page
// transition (Next pressed to the next page drawn) along an install on four computers, and a
// click on a progress row (pressed to the row drawn selected) while the engine installs on them.
// Each time is taken in the page, from the pointer's press to the DOM change the client makes
// when the model's answer arrives, so it holds the input post, the model's change, the long
// poll's answer and the drawing. Prints the median and the worst beside the goal, and what the
// server says of each answer (MIREL_UI_TIMING): input to change published, GUI thread CPU.
const fs = require('fs');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { execFileSync, spawn } = require('child_process');
const { startSetup, makeDomain } = require('../../tests/web/browser/support');

const GOAL_MS = 20;
// Among the readers every answer, not only the median, is held to a second: the run fails past it.
const READERS_BOUND_MS = 1000;
const NEXT = 3668;
const RUNS = Number(process.env.MIREL_BENCH_RUNS || 3);
// The sample domain's computers that take a fresh install (LEGACY1 and DESK1 are rejected, the
// others hold the suite), and one added with mirel-sim add-node.
const ADDED = 'NODE3';
const NODES = ['FRESH1', 'NODE1', 'NODE2', ADDED];
// MIREL_BENCH_READERS names web_reader_bench: its 1,100 connections that pipeline requests for
// the font and never read stand against Setup's front end for the whole run (bench/web/run
// <build> <runs> readers, which also holds the run to 1,024 descriptors).
const READERS = process.env.MIREL_BENCH_READERS;
// Each package of a node takes this long (simulated ms; the domain's clock at 0.01), so the
// engine runs long enough for the row clicks.
const SLOW_MS = 800000;

const ctrl = (page, id, within) => (within || page).locator(`[data-ctrl="${id}"]`).first();

// Arms an observer in the page that resolves at the first DOM change after which `until` holds,
// and a listener for the next pointer press; then clicks, and returns the time between the two.
// until: { selector } (an element drawn and visible) or { ctrl, row } (the model has that row of the list
// selected; an owner-drawn list is a canvas, its rows are in the model only).
async function timed(page, click, until, setup) {
  const mark = setup ? setup.stderr.length : 0;
  await page.evaluate((u) => {
    // The client's steps, timed once per page load: the input's post, the model's arrival and
    // the drawing (render() and fetch() are the client's globals, app.js).
    if (!window.__hooked) {
      window.__hooked = true;
      window.__steps = [];
      const step = (what, t0) => window.__steps.push({ what, t0, t1: performance.now() });
      const draw = render;
      window.render = function () { const t0 = performance.now(); draw(); step('render', t0); };
      const measure = measureOverflow;
      window.measureOverflow = function () { const t0 = performance.now(); measure(); step('measure', t0); };
      const get = window.fetch;
      window.fetch = function (url, ...rest) {
        const t0 = performance.now();
        const what = String(url).startsWith('/model') ? 'model' : String(url).startsWith('/input') ? 'input' : 'other';
        return get.call(this, url, ...rest).then(async (r) => {
          step(what, t0);
          return r;
        });
      };
    }
    window.__steps = [];
    performance.clearResourceTimings();
    performance.setResourceTimingBufferSize(100000);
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
  const { browser, client } = await page.evaluate(async () => {
    // A click whose answer never shows (the list moved under the pointer, the run ended) is
    // counted as lost, not waited for until the test's time runs out.
    const drawn = await Promise.race([window.__drawn, new Promise((ok) => setTimeout(() => ok(null), 30000))]);
    if (drawn === null) return { browser: null, client: null };
    const p = window.__pressed;
    const first = (what) => window.__steps.find((s) => s.what === what && s.t1 >= p);
    const input = first('input'), model = first('model');
    const arrived = performance.getEntriesByType('resource')
      .filter((e) => e.name.includes('/model') && e.responseStart >= p).sort((a, b) => a.responseStart - b.responseStart)[0];
    const renders = window.__steps.filter((s) => s.what === 'render' && s.t1 >= p && s.t1 <= drawn + 1);
    const render = renders[renders.length - 1];
    const measures = window.__steps.filter((s) => s.what === 'measure' && s.t1 >= p && s.t1 <= drawn + 1);
    const measure = measures[measures.length - 1];
    return {
      browser: drawn - p,
      client: {
        posted: input ? input.t0 - p : null,         // press to the input's post
        inputAnswered: input ? input.t1 - p : null,  // press to the post's answer
        modelBytes: arrived ? arrived.responseStart - p : null,  // its first byte at the browser
        model: model ? model.t1 - p : null,          // press to the model's answer
        render: render ? render.t1 - render.t0 : null,  // the drawing of it
        measure: measure ? measure.t1 - measure.t0 : null,  // of which the overflow count
        renders: renders.length,  // drawings from the press to the one awaited
      },
    };
  });
  if (browser === null) return null;
  return { browser, client, server: setup ? await serverSide(setup, mark) : null };
}

// What the server said of the first answer to an input after `mark` (MIREL_UI_TIMING=1): the
// time from the input's arrival to the change published, the GUI thread's CPU for it, and the
// snapshot's share.
const ANSWER = /\[ui\] answer (\w+): ([\d.]+) ms from the input to the change published; GUI thread CPU ([\d.]+) ms before the snapshot, snapshot ([\d.]+) ms \(CPU ([\d.]+) ms\)/;
async function serverSide(setup, mark) {
  for (let i = 0; i < 200; i++) {
    const m = ANSWER.exec(setup.stderr.slice(mark));
    if (m) return { wall: Number(m[2]), cpu: Number(m[3]) + Number(m[5]), snapshot: Number(m[4]) };
    await new Promise((r) => setTimeout(r, 10));
  }
  return null;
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

function stats(values) {
  const s = values.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  if (!s.length) return null;
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { n: s.length, median, worst: s[s.length - 1] };
}

// In the browser (press to drawn, the goal's figure), then inside the server: input to change
// published (wall) and the GUI thread's CPU for it.
function summary(name, samples) {
  const b = stats(samples.map((x) => x.browser));
  if (!b) return console.log(`${name}: no samples`);
  const w = stats(samples.map((x) => x.server && x.server.wall));
  const c = stats(samples.map((x) => x.server && x.server.cpu));
  const f = (v) => `${v.toFixed(1)} ms`;
  const lines = [`${name}: ${b.n} samples`,
    `  in the browser (press to drawn): median ${f(b.median)}, worst ${f(b.worst)}` +
      `   goal: median <= ${GOAL_MS} ms: ${b.median <= GOAL_MS ? 'met' : 'MISSED'}`];
  if (w) lines.push(`  in the server, input to change published: median ${f(w.median)}, worst ${f(w.worst)}`);
  if (c) lines.push(`  in the server, GUI thread CPU (page work + snapshot): median ${f(c.median)}, worst ${f(c.worst)}`);
  for (const [key, what] of [['posted', 'press to input posted'], ['inputAnswered', 'press to input answered'],
    ['modelBytes', 'press to the model answer\'s first byte'], ['model', 'press to model answer in the page'], ['render', 'client drawing'], ['measure', 'of which counting overflowing texts'],
    ['renders', 'drawings from press to drawn (count)']]) {
    const v = stats(samples.map((x) => x.client && x.client[key]));
    const g = key === 'renders' ? (n) => String(n) : f;
    if (v) lines.push(`  in the browser, ${what}: median ${g(v.median)}, worst ${g(v.worst)}`);
  }
  console.log(lines.join('\n'));
}

function load() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

test(`wizard answer times: page transitions and progress-row clicks, install on ${NODES.length} computers`, async ({ page }) => {
  test.setTimeout(RUNS * 600000);  // a run takes minutes on a loaded machine
  const transitions = [];
  const rowClicks = [];
  const lost = [];  // samples whose answer never showed
  const loadBefore = load();
  for (let run = 0; run < RUNS; run++) {
    const domain = makeDomain('MASTER');
    let setup, readers;
    try {
      execFileSync(process.env.MIREL_SIM_TOOL, ['add-node', domain.root, ADDED], { stdio: 'ignore' });
      for (const n of NODES) {
        const conf = path.join(domain.nodeDir(n), 'node.conf');
        const text = fs.readFileSync(conf, 'utf8');
        const at = text.indexOf('\n[');
        fs.writeFileSync(conf, `${text.slice(0, at)}\nfault.package_slow_ms = ${SLOW_MS}\n${text.slice(at)}`);
      }
      setup = startSetup(domain, ['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer'], { MIREL_UI_TIMING: '1' });
      const address = await setup.address;
      await page.goto(address);
      if (READERS) {
        // Two processes of 550: each stays within the 1,024 descriptors the run is held to.
        // They reach 127.0.0.1 and name the run's host.
        const { port, host } = new URL(address);
        readers = [0, 1].map(() => spawn(READERS, ['--readers', port, host, '550'],
          { stdio: ['pipe', 'pipe', 'inherit'] }));
        await Promise.all(readers.map((r) => new Promise((ready, failed) => {
          r.said = '';
          r.stdout.on('data', (d) => { r.said += d; if (r.said.includes('ready')) ready(); });
          r.on('exit', () => failed(new Error('the readers ended')));
        })));
      }
      const main = page.locator('.win.top[data-template="1088"]');
      await expect(main).toBeVisible();
      const shown = (t) => `.win[data-template="${t}"]`;
      // Next is pressed with the mouse at the button's middle, as a person clicks: a locator's
      // click() runs Playwright's own checks in the page after the press, which hold the page's
      // thread for about 6 ms and delay the answer's callbacks by as much.
      const next = async (to) => {
        const button = ctrl(page, NEXT, main);
        await expect(button).not.toHaveClass(/\bdisabled\b/);
        const box = await button.boundingBox();
        const t = await timed(page, () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2),
          { selector: shown(to) }, setup);
        if (t) transitions.push({ to, ...t });
        else lost.push(`transition to ${to}`);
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
            const t = await timed(page, () => page.mouse.click(at.x, at.y), { ctrl: 4420, row: i }, setup);
            if (t) rowClicks.push(t);
            else lost.push(`row ${i} click`);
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
      if (readers) {
        let opened = 0;
        for (const r of readers) {
          const ended = new Promise((ok) => r.on('exit', ok));
          r.stdin.end();
          await ended;
          opened += Number((/opened (\d+)/.exec(r.said) || [0, 0])[1]);
        }
        console.log(`readers: ${opened} connections opened in all`);
      }
      if (setup) {
        setup.child.kill();
        await setup.exit;
        // MIREL_BENCH_LOG names a file that gets the program's standard error (its timing lines).
        if (process.env.MIREL_BENCH_LOG) fs.appendFileSync(process.env.MIREL_BENCH_LOG, setup.stderr);
      }
      // Node halves may still be closing their logs: a folder left behind is no failure.
      try { domain.remove(); } catch (e) { console.log(`left behind: ${e.message}`); }
    }
  }
  console.log(`\n${RUNS} run(s), build ${process.env.MIREL_BUILD_TYPE || '?'}, ${require('os').cpus().length} cores,` +
    ` load average ${loadBefore} before, ${load()} after (answer times grow with the load)`);
  summary('page transition (Next to the next page drawn)', transitions);
  for (const to of [...new Set(transitions.map((t) => t.to))]) {
    const these = transitions.filter((t) => t.to === to);
    const w = stats(these.map((t) => t.server && t.server.wall));
    const c = stats(these.map((t) => t.server && t.server.cpu));
    const b = stats(these.map((t) => t.browser));
    console.log(`    to page ${to}: browser median ${b.median.toFixed(1)} ms` +
      (w ? `, server median ${w.median.toFixed(1)} ms (GUI thread CPU ${c.median.toFixed(1)} ms)` : ''));
  }
  summary(`progress-row click while the engine installs on ${NODES.length} computers`, rowClicks);
  if (lost.length) console.log(`lost (no answer drawn within 30 s): ${lost.join(', ')}`);
  if (READERS) {
    const over = [...transitions.map((t) => ({ what: `transition to ${t.to}`, ms: t.browser })),
      ...rowClicks.map((t) => ({ what: 'row click', ms: t.browser }))]
      .filter((t) => !(t.ms <= READERS_BOUND_MS)).map((t) => `${t.what}: ${t.ms} ms`);
    console.log(`bound among the readers: every answer within ${READERS_BOUND_MS} ms: ` +
      (over.length ? 'MISSED' : 'met'));
    expect(over, 'answers past the bound').toEqual([]);
  }
});
