// The wizard's origin is its run's alone. Another local user who served the wizard's port before
// the run left a service worker in the owner's browser, for 127.0.0.1:P and for localhost:P; the
// wizard then starts on P. The worker reaches nothing of the run: the wizard's page, at a random
// name under localhost, is not its to control, and what it asks of the port is refused. The gate
// answers only the run's own Host.
const http = require('http');
const net = require('net');
const { test, expect } = require('@playwright/test');
const { startSetup, makeDomain, shot, runDir } = require('./support');

const INSTALL = ['INSTALL_MODE=1', 'SOLUTION=1', 'RELEASE=Installer'];
const NEXT = 3668, CANCEL = 3671;
const WELCOME = 16020, AGREEMENT = 16014;
const wizardWindow = (page) => page.locator('.win.top[data-template="1088"]');
const wizardPage = (page, template) => page.locator(`.win[data-template="${template}"]`);
async function press(page, button) {
  const b = wizardWindow(page).locator(`[data-ctrl="${button}"]`).first();
  await expect(b).not.toHaveClass(/disabled/);
  await b.click();
}
// Cancel answered Yes: Setup ends with 1.
async function cancel(page, run) {
  await press(page, CANCEL);
  await page.locator('#overlay .modal[data-box]').getByRole('button', { name: 'Yes' }).click();
  expect(await run.exit).toBe(1);
}

// A port free on 127.0.0.1 and on ::1, with a server of the test listening on both (a browser
// reaches localhost at either, Chromium at ::1 first).
async function listenOnBoth(handler) {
  for (let tries = 0; tries < 20; tries++) {
    const v4 = http.createServer(handler);
    await new Promise((ok) => v4.listen(0, '127.0.0.1', ok));
    const port = v4.address().port;
    const v6 = http.createServer(handler);
    const taken = await new Promise((ok) => {
      v6.once('error', () => ok(true));
      v6.listen({ port, host: '::1', ipv6Only: true }, () => ok(false));
    });
    const close = async () => {
      for (const s of [v4, v6]) {
        s.closeAllConnections();
        await new Promise((ok) => (s.listening ? s.close(ok) : ok()));
      }
    };
    if (!taken) return { port, close };
    await close();
  }
  throw new Error('no port free on both loopback addresses');
}

// The collector: whatever a worker sends it.
async function collector() {
  const got = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      if (req.method === 'POST') got.push(JSON.parse(body));
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { got, url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The other user's page and worker. The worker takes every request of the pages it controls,
// asks the port for the same and for the program's model, and sends the collector all it got
// (of the loads of pages: what else the browser asks, its icon, would come at any time).
function planter(collectorUrl) {
  const worker = `
    self.addEventListener('install', () => self.skipWaiting());
    self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
    const read = (r) => r.text().then((text) => ({ status: r.status, text }), () => ({ status: r.status }));
    self.addEventListener('fetch', (e) => e.request.mode === 'navigate' && e.respondWith((async () => {
      const answer = await fetch(e.request);
      const seen = { worker: self.location.origin, url: e.request.url, answer: await read(answer.clone()),
        model: await fetch('/model?since=0').then(read, (err) => ({ error: String(err) })) };
      await fetch('${collectorUrl}', { method: 'POST', mode: 'no-cors', body: JSON.stringify(seen) });
      return answer;
    })()));`;
  const page = `<!doctype html><title>planting</title><script>
    const sw = navigator.serviceWorker;
    sw.register('/sw.js', { scope: '/' }).then(() => sw.ready)
      .then(() => sw.controller || new Promise((ok) => sw.addEventListener('controllerchange', ok)))
      .then(() => { document.title = 'planted'; });
  </script>`;
  return (req, res) => {
    if (req.url === '/sw.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(worker);
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
  };
}

// One request to 127.0.0.1:port as it stands, on a connection of its own: status and head.
function raw(port, request) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1', () => c.end(request));
    let text = '';
    c.on('data', (d) => { text += d; });
    c.on('end', () => {
      const head = text.slice(0, text.indexOf('\r\n\r\n')).toLowerCase();
      resolve({ status: Number(text.slice(9, 12)), head });
    });
    c.on('error', reject);
  });
}

test('a service worker left on the wizard\'s port before the run gets nothing of it', async ({ page, context }) => {
  const dir = runDir('origin');
  const collected = await collector();
  const planted = await listenOnBoth(planter(collected.url));
  const P = planted.port;
  const domain = makeDomain();
  let run;
  try {
    // The owner's browser loads the other user's page at both names of the port; each worker
    // is live: it takes the next load of its page and tells the collector.
    for (const at of [`http://127.0.0.1:${P}/`, `http://localhost:${P}/`]) {
      const p = await context.newPage();
      await p.goto(at);
      await expect(p).toHaveTitle('planted');
      expect(await p.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
      await p.reload();
      await p.close();
    }
    await expect.poll(() => [...new Set(collected.got.map((g) => g.worker))].sort())
      .toEqual([`http://127.0.0.1:${P}`, `http://localhost:${P}`]);
    collected.got.length = 0;
    await planted.close();

    // The wizard starts on P; the owner opens its start address in the same browser.
    run = startSetup(domain, INSTALL, { MIREL_UI_PORT: String(P) });
    const address = await run.address;
    const { origin, host } = new URL(address);
    expect(origin).toMatch(new RegExp(`^http://[0-9a-f]{32}\\.localhost:${P}$`));
    await page.goto(address);
    await expect(wizardWindow(page)).toBeVisible();
    expect(await page.evaluate(() => navigator.serviceWorker.controller)).toBeNull();
    const session = await page.evaluate(() => localStorage.getItem('mirel-session'));
    const view = await page.evaluate(() => localStorage.getItem('mirel-view'));
    expect(session).toMatch(/^[0-9a-f]{64}$/);
    await expect(wizardPage(page, WELCOME)).toBeVisible();
    await press(page, NEXT);
    await expect(wizardPage(page, AGREEMENT)).toBeVisible();
    await page.reload();
    await expect(wizardPage(page, AGREEMENT)).toBeVisible();
    // The license's web view loads from the run's origin too.
    const license = page.frameLocator('iframe').first();
    await expect(license.locator('h1')).toContainText('License Agreement');
    expect(await page.evaluate(() => navigator.serviceWorker.controller)).toBeNull();
    await shot(page, dir, '01-wizard-uncontrolled');
    expect(collected.got).toEqual([]);

    // Lured to the port's old names, the owner's browser wakes the workers: they get refusals,
    // and nothing of the run.
    for (const at of [`http://127.0.0.1:${P}/`, `http://localhost:${P}/`]) {
      const lured = await context.newPage();
      const answer = await lured.goto(at);
      expect(answer.status()).toBe(403);
      await lured.close();
    }
    await expect.poll(() => collected.got.length).toBeGreaterThanOrEqual(2);
    const label = host.split('.')[0];
    for (const seen of collected.got) {
      expect(seen.answer.status).toBe(403);
      expect(seen.model.status).toBe(403);
      for (const secret of [session, view, label, new URL(address).searchParams.get('token')])
        expect(JSON.stringify(seen)).not.toContain(secret);
    }
    // The wizard is where the owner left it.
    await expect(wizardPage(page, AGREEMENT)).toBeVisible();
    await cancel(page, run);
  } finally {
    if (run) run.child.kill();
    await planted.close();
    collected.close();
    domain.remove();
  }
});

test('the wizard\'s gate answers its run\'s own host alone, and sends no referrer', async ({ page }) => {
  const domain = makeDomain();
  const run = startSetup(domain, INSTALL);
  try {
    const address = await run.address;
    const { host, port } = new URL(address);
    const label = host.split('.')[0];
    await page.goto(address);
    await expect(wizardWindow(page)).toBeVisible();
    const session = await page.evaluate(() => localStorage.getItem('mirel-session'));
    const otherLabel = (label[0] === 'a' ? 'b' : 'a') + label.slice(1);
    const rows = [
      ['its own', `Host: ${host}\r\nOrigin: http://${host}`, 200],
      ['127.0.0.1', `Host: 127.0.0.1:${port}`, 403],
      ['localhost', `Host: localhost:${port}`, 403],
      ['another label', `Host: ${otherLabel}.localhost:${port}`, 403],
      ['another port', `Host: ${label}.localhost:${Number(port) === 65535 ? 1 : Number(port) + 1}`, 403],
      ['no Host', '', 403],
      ['another origin', `Host: ${host}\r\nOrigin: http://127.0.0.1:${port}`, 403],
      ['a worker\'s script', `Host: ${host}\r\nService-Worker: script`, 403],
    ];
    for (const path of ['/', '/app.js', '/model?since=0']) {
      for (const [what, fields, status] of rows) {
        const head = `GET ${path} HTTP/1.0\r\n${fields ? `${fields}\r\n` : ''}X-Mirel-Session: ${session}\r\n\r\n`;
        const answer = await raw(Number(port), head);
        expect(answer.status, `${what} ${path}`).toBe(status);
        expect(answer.head, `${what} ${path}`).toContain('\r\nreferrer-policy: no-referrer');
        expect(answer.head, `${what} ${path}`).toContain('\r\ncross-origin-opener-policy: same-origin');
      }
    }
    await cancel(page, run);
  } finally {
    run.child.kill();
    domain.remove();
  }
});
