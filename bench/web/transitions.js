// The wizard's page transitions over HTTP as its client makes them, without a browser: the time
// from Next posted to the first model answer that holds the next page, along an install's first
// pages (welcome, agreement, computers, options, validation, summary), on kept-alive connections
// (one for the long poll, one for the posts, as the page keeps them).
//
//   node bench/web/transitions.js <build folder> [runs]
//
// The build folder gives mirel-sim and the staged media. MIREL_BENCH_WRAP (a command and its
// arguments, split at blanks) runs Setup under it, for a profile: valgrind --tool=callgrind ...
// Prints each transition's median, the median and worst of all, and the machine's load.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const build = path.resolve(process.argv[2] || '');
const RUNS = Number(process.argv[3] || 5);
if (!process.argv[2] || !(RUNS > 0)) {
  console.error('usage: node bench/web/transitions.js <build folder> [runs]');
  process.exit(2);
}
process.env.MIREL_SIM_TOOL = path.join(build, 'bin', 'mirel-sim');
process.env.MIREL_MEDIA = path.join(build, 'media');
const { startProgram, makeDomain } = require('../../tests/web/browser/support');

const NEXT = 3668;
const TOP = 1088;  // the wizard's frame
const NODES = 'NODE1, FRESH1';
// Under a profiler every answer is slower by far.
const WAIT_MS = process.env.MIREL_BENCH_WRAP ? 600000 : 60000;

const now = () => Number(process.hrtime.bigint()) / 1e6;

// One client of one Setup: a session, the long poll's model, posts one at a time. It connects to
// 127.0.0.1 and names the run's host (the system's resolver need not know it).
class Client {
  constructor(address) {
    const u = new URL(address);
    this.port = Number(u.port);
    this.host = u.host;
    this.pollAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    this.postAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    this.model = { version: 0, windows: [] };
    this.waiters = [];
    this.stopped = false;
  }

  request(agent, method, target, body) {
    return new Promise((resolve, reject) => {
      const headers = { Host: this.host, 'X-Mirel-Session': this.session || '' };
      if (this.cookie) headers.Cookie = this.cookie;
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const req = http.request({ host: '127.0.0.1', port: this.port, path: target, method, agent, headers },
        (res) => {
          const parts = [];
          res.on('data', (d) => parts.push(d));
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
            body: Buffer.concat(parts).toString('utf8'), at: now() }));
        });
      req.on('error', reject);
      if (body !== undefined) req.write(JSON.stringify(body));
      req.end();
    });
  }

  async claim(address) {
    const u = new URL(address);
    const r = await this.request(this.postAgent, 'GET', u.pathname + u.search);
    const m = /name="mirel-session" content="([0-9a-f]+)"/.exec(r.body);
    if (m) this.session = m[1];
    // (Builds before the session header kept it in a cookie, set with a redirect.)
    else if (r.status === 303 && r.headers['set-cookie']) this.cookie = r.headers['set-cookie'][0].split(';')[0];
    else throw new Error(`no session in the start page (${r.status})`);
  }

  // An answer holds the windows changed since the version asked from; a kept one stands for the
  // one held (as the page's client merges them).
  merge(next) {
    const held = new Map();
    const index = (w) => { held.set(w.id, w); for (const c of w.children || []) index(c); };
    this.model.windows.forEach(index);
    let whole = true;
    const resolve = (w) => {
      if (w.keep) {
        const h = held.get(w.id);
        if (!h) whole = false;
        return h;
      }
      w.children = (w.children || []).map(resolve);
      return w;
    };
    next.windows = next.windows.map(resolve);
    return whole ? next : null;
  }

  async pollLoop() {
    let whole = true;
    while (!this.stopped) {
      let r;
      try {
        r = await this.request(this.pollAgent, 'GET', `/model?since=${whole ? 0 : this.model.version}`);
      } catch (e) {
        if (!this.stopped) this.fail(e);
        return;
      }
      if (r.status !== 200) {
        if (!this.stopped) this.fail(new Error(`poll answered ${r.status}: ${r.body}`));
        return;
      }
      const next = this.merge(JSON.parse(r.body));
      whole = !next;
      if (!next) continue;
      this.model = next;
      this.waiters = this.waiters.filter((w) => {
        if (!w.holds(this.model)) return true;
        w.resolve(r.at);
        return false;
      });
    }
  }

  fail(e) {
    for (const w of this.waiters) w.reject(e);
    this.waiters = [];
  }

  // Resolves with the arrival time of the first answer after which holds(model) is true.
  until(holds, what) {
    if (holds(this.model)) return Promise.resolve(now());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer shows ${what} within ${WAIT_MS} ms`)), WAIT_MS);
      this.waiters.push({
        holds,
        resolve: (t) => { clearTimeout(timer); resolve(t); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
    });
  }

  async input(win, body) {
    const r = await this.request(this.postAgent, 'POST', '/input', { window: win.id, ...body });
    if (r.status !== 200) throw new Error(`input ${JSON.stringify(body)} answered ${r.status}: ${r.body}`);
    return r.at;
  }

  click(win) {
    return this.input(win, { type: 'click', x: Math.floor((win.rect[2] - win.rect[0]) / 2),
      y: Math.floor((win.rect[3] - win.rect[1]) / 2) });
  }

  stop() {
    this.stopped = true;
    this.pollAgent.destroy();
    this.postAgent.destroy();
  }
}

function find(wins, pred) {
  for (const w of wins || []) {
    if (pred(w)) return w;
    const c = find(w.children, pred);
    if (c) return c;
  }
  return null;
}
const page = (m, template) => find(m.windows, (w) => w.template === template && w.visible);
const ctrlIn = (m, template, ctrl) => {
  const p = page(m, template);
  return p && find(p.children, (w) => w.ctrl === ctrl && w.visible && w.enabled);
};

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function walk(client, samples) {
  const at = (template) => client.until((m) => page(m, template), `page ${template}`);
  const control = async (template, ctrl) => {
    await client.until((m) => ctrlIn(m, template, ctrl), `control ${ctrl} of page ${template}`);
    return ctrlIn(client.model, template, ctrl);
  };
  // Next pressed on `from`; the time to the first answer holding `to`.
  const next = async (from, to) => {
    await at(from);
    const button = await control(TOP, NEXT);
    const t0 = now();
    const [answered, shown] = await Promise.all([client.click(button), at(to)]);
    samples.push({ to, ms: shown - t0, posted: answered - t0 });
  };
  await next(16020, 16014);  // welcome to the agreement
  await client.click(await control(16014, 3877));  // accept
  await client.until((m) => { const b = ctrlIn(m, 16014, 3877); return b && b.check === 1; }, 'the agreement accepted');
  await next(16014, 13041);  // to the computers
  await client.input(await control(13041, 4409), { type: 'text', text: NODES });
  await client.click(await control(13041, 4339));  // add
  await client.until((m) => { const l = ctrlIn(m, 13041, 4338); return l && l.rows && l.rows.length === 2; }, 'two computers listed');
  await next(13041, 13052);  // to the options
  await next(13052, 13042);  // to the validation
  await client.until((m) => { const s = ctrlIn(m, 13042, 4395); return s && s.text === 'Validation complete'; }, 'the validation complete');
  await next(13042, 13053);  // to the summary
}

async function run(samples) {
  const domain = makeDomain('MASTER');
  const wrap = (process.env.MIREL_BENCH_WRAP || '').split(/\s+/).filter(Boolean);
  const setupPath = path.join(domain.installer, 'Setup');
  const args = ['--ui', 'web', 'INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer'];
  const setup = startProgram(wrap.length ? wrap[0] : setupPath, wrap.length ? [...wrap.slice(1), setupPath, ...args] : args, {
    cwd: domain.installer,
    env: { MIREL_SIM_ROOT: domain.root, MIREL_SIM_NODE: domain.node, MIREL_SIM_TIMESCALE: '0.01', MIREL_PROGRAM_DIR: '' },
  });
  let client;
  try {
    const address = await setup.address;
    client = new Client(address);
    await client.claim(address);
    client.pollLoop();
    await walk(client, samples);
  } finally {
    if (client) client.stop();
    setup.child.kill('SIGINT');
    await setup.exit;
    // MIREL_BENCH_LOG names a file that gets the program's standard error (with MIREL_UI_TIMING=1,
    // where each answer's time went).
    if (process.env.MIREL_BENCH_LOG) fs.appendFileSync(process.env.MIREL_BENCH_LOG, setup.stderr);
    try { domain.remove(); } catch (e) { console.log(`left behind: ${e.message}`); }
  }
}

async function main() {
  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const before = load();
  const samples = [];
  for (let i = 0; i < RUNS; i++) await run(samples);
  const f = (v) => `${v.toFixed(2)} ms`;
  console.log(`transitions: ${build}, ${RUNS} run(s), load ${before} before, ${load()} after`);
  for (const to of [...new Set(samples.map((s) => s.to))]) {
    const these = samples.filter((s) => s.to === to);
    console.log(`  to page ${to}: median ${f(median(these.map((s) => s.ms)))} (input answered ${f(median(these.map((s) => s.posted)))})`);
  }
  const all = samples.map((s) => s.ms);
  console.log(`  all ${all.length}: median ${f(median(all))}, worst ${f(Math.max(...all))};` +
    ` input answered: median ${f(median(samples.map((s) => s.posted)))}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
