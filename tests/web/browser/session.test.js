// Another user of the same computer serves a page on another port of 127.0.0.1, which may be the
// same site as the front end's. What that page makes the owner's browser send gives it nothing of
// the program, even knowing the front end's name, and what it tosses into the browser does not cut
// the owner off.
const http = require('http');
const { test, expect } = require('@playwright/test');
const { startProgram, shot, runDir } = require('./support');

const program = process.env.MIREL_UI_SAMPLE;

// The other user's server: its page sets cookies of the front end's names for the host, makes
// the browser ask the front end (at its own name, as if the other user knew it, and at
// 127.0.0.1) for the model and post input to it in every way a page can, and tells its own server
// whatever the browser holds for it. Every request it gets is kept.
async function otherServer(origin, port) {
  const page = `<!doctype html><title>other</title><script>
    document.cookie = 'mirel_session_${port}=tossed; path=/';
    document.cookie = 'X-Mirel-Session=tossed; path=/';
    const click = JSON.stringify({ type: 'click', window: 1, x: 5, y: 5 });
    const tries = ['${origin}', 'http://127.0.0.1:${port}'].flatMap((target) => [
      fetch(target + '/model?since=0', { mode: 'no-cors', credentials: 'include' }),
      fetch(target + '/input', { method: 'POST', mode: 'no-cors', credentials: 'include',
        headers: { 'Content-Type': 'text/plain' }, body: click }),
      new Promise((done) => { const i = new Image(); i.onload = i.onerror = done; i.src = target + '/model?since=0'; }),
    ]).concat([fetch('/report', { method: 'POST', credentials: 'include', body: document.cookie })]);
    Promise.allSettled(tries).then(() => { document.title = 'done'; });
  </script>`;
  const got = [];
  const server = http.createServer((req, res) => {
    got.push({ url: req.url, headers: req.headers });
    if (req.url !== '/') return res.writeHead(204).end();
    res.writeHead(200, {
      'Content-Type': 'text/html',
      'Set-Cookie': [`mirel_session_${port}=bogus; Path=/model`, `mirel_session_${port}=bogus; Path=/`],
    });
    res.end(page);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { server, got, address: `http://127.0.0.1:${server.address().port}/` };
}

// A request to the front end with the headers another server got from the browser, at 127.0.0.1
// with the front end's own name.
function replay(host, port, path, headers, body) {
  const sent = { ...headers, host };
  delete sent['content-length'];
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: body ? 'POST' : 'GET', headers: sent },
      (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end(body);
  });
}

test('another port of the host gets nothing and cannot cut the owner off', async ({ page, context }) => {
  if (!program) throw new Error('MIREL_UI_SAMPLE names no program (run through ctest)');
  const dir = runDir('session');
  const run = startProgram(program);
  let other;
  try {
    const address = await run.address;
    const { origin, host } = new URL(address);
    const port = Number(new URL(address).port);
    await page.goto(address);
    const rows = page.locator('[data-ctrl="1002"] .row');
    await expect(rows).toHaveCount(2);
    // The start address is gone from the address bar; the page keeps the session itself.
    expect(page.url()).toBe(`${origin}/`);
    const add = async (name, at = page) => {
      await at.locator('[data-ctrl="1001"] input').fill(name);
      await at.locator('[data-ctrl="1003"] button').click();
    };
    const addButton = await page.locator('[data-ctrl="1003"]').getAttribute('data-id');

    // The owner follows a link to the other user's page, in the same browser.
    other = await otherServer(origin, port);
    const theirs = await context.newPage();
    await theirs.goto(other.address);
    await expect(theirs).toHaveTitle('done');
    await theirs.close();
    // Nothing the browser sent to the other server is the session, and nothing it sent gets
    // the model or takes input; nor did the page's own requests to the front end.
    expect(other.got.length).toBeGreaterThan(1);
    const click = JSON.stringify({ type: 'click', window: Number(addButton), x: 5, y: 5 });
    for (const { headers } of other.got) {
      expect(JSON.stringify(headers)).not.toContain(await page.evaluate(() => localStorage.getItem('mirel-session')));
      expect(await replay(host, port, '/model?since=0', headers)).toBe(403);
      expect(await replay(host, port, '/input', { ...headers, 'content-type': 'application/json' }, click)).toBe(403);
    }
    await expect(rows).toHaveCount(2);

    // The cookies tossed into the browser change nothing for the owner: input, a reload and a
    // second tab all go on.
    await add('AFTER1');
    await expect(rows).toHaveCount(3);
    await page.reload();
    await expect(rows).toHaveCount(3);
    await add('AFTER2');
    await expect(rows).toHaveCount(4);
    // The start address opened again in this browser leads back to its page.
    await page.goto(address);
    await page.waitForURL(`${origin}/`);
    await expect(rows).toHaveCount(4);
    const second = await context.newPage();
    await second.goto(`${origin}/`);
    const secondRows = second.locator('[data-ctrl="1002"] .row');
    await expect(secondRows).toHaveCount(4);
    await add('AFTER3', second);
    await expect(rows).toHaveCount(5);
    await expect(secondRows).toHaveCount(5);
    await shot(page, dir, '02-owner-goes-on');

    // A browser that never had the session is told so on the page itself.
    const stranger = await (await page.context().browser().newContext()).newPage();
    await stranger.goto(`${origin}/`);
    await expect(stranger.locator('#ended')).toContainText('holds no session');
    await stranger.context().close();

    await page.locator('[data-ctrl="2"] button').click();
    expect(await run.exit).toBe(1);
  } finally {
    run.child.kill();
    if (other) other.server.close();
  }
});

// The page of the run's own name keeps the session in that origin's storage: within one run a
// reload and a second tab of the same browser go on, each shown apart.
const rowsOf = (page) => page.locator('[data-ctrl="1002"] .row');
async function addRow(page, name) {
  await page.locator('[data-ctrl="1001"] input').fill(name);
  await page.locator('[data-ctrl="1003"] button').click();
}

test('a reload of the page goes on with its run', async ({ page }) => {
  const run = startProgram(program);
  try {
    const address = await run.address;
    const { origin } = new URL(address);
    expect(origin).toMatch(/^http:\/\/[0-9a-f]{32}\.localhost:[0-9]+$/);
    await page.goto(address);
    await addRow(page, 'BEFORE');
    await expect(rowsOf(page)).toHaveCount(3);
    await page.reload();
    expect(page.url()).toBe(`${origin}/`);
    await expect(rowsOf(page)).toHaveCount(3);
    await addRow(page, 'AFTER');
    await expect(rowsOf(page)).toHaveCount(4);
    await page.locator('[data-ctrl="2"] button').click();
    expect(await run.exit).toBe(1);
  } finally {
    run.child.kill();
  }
});

test('a second tab goes on with its run, and the next run has a name of its own', async ({ page, context }) => {
  const first = startProgram(program);
  let next;
  try {
    const address = await first.address;
    const { origin } = new URL(address);
    await page.goto(address);
    await expect(rowsOf(page)).toHaveCount(2);
    const second = await context.newPage();
    await second.goto(`${origin}/`);
    await addRow(second, 'TAB2');
    await expect(rowsOf(page)).toHaveCount(3);
    await expect(rowsOf(second)).toHaveCount(3);
    await page.locator('[data-ctrl="2"] button').click();
    expect(await first.exit).toBe(1);
    await expect(second.locator('#ended')).toBeVisible();

    // The program started again on the same port: a new name, whose page starts afresh and
    // finds nothing the last run's origin kept.
    next = startProgram(program, [], { env: { MIREL_UI_PORT: new URL(address).port } });
    const nextAddress = await next.address;
    expect(new URL(nextAddress).port).toBe(new URL(address).port);
    expect(new URL(nextAddress).origin).not.toBe(origin);
    await second.goto(`${new URL(nextAddress).origin}/`);
    await expect(second.locator('#ended')).toContainText('holds no session');
    await page.goto(nextAddress);
    await expect(rowsOf(page)).toHaveCount(2);
    await page.locator('[data-ctrl="2"] button').click();
    expect(await next.exit).toBe(1);
  } finally {
    first.child.kill();
    if (next) next.child.kill();
  }
});

// A page of another origin that knows the front end's name and opens its page in a tab of the
// owner's browser keeps no handle on that tab (the page's opener policy): it cannot navigate it
// elsewhere, and the tab goes on with the run.
test('a page of another origin that opened the page\'s tab gets no handle on it', async ({ page, context }) => {
  const run = startProgram(program);
  const got = [];
  const other = http.createServer((req, res) => {
    got.push(req.url);
    if (req.url.startsWith('/opener')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end(`<!doctype html><title>opener</title><button id="open"
        onclick="window.tab = window.open(new URLSearchParams(location.search).get('to'))">open</button>`);
    }
    res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((ok) => other.listen(0, '127.0.0.1', ok));
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;
  try {
    const address = await run.address;
    const { origin } = new URL(address);
    await page.goto(address);
    await expect(rowsOf(page)).toHaveCount(2);
    const opener = await context.newPage();
    await opener.goto(`${otherOrigin}/opener?to=${encodeURIComponent(`${origin}/`)}`);
    const [tab] = await Promise.all([context.waitForEvent('page'), opener.click('#open')]);
    await expect(rowsOf(tab)).toHaveCount(2);
    expect(await opener.evaluate(() => window.tab.closed)).toBe(true);
    await opener.evaluate((to) => { try { window.tab.location = to; } catch (e) { /* no handle */ } },
      `${otherOrigin}/moved`);
    // The opener's own next load comes after whatever its try sent.
    await opener.goto(`${otherOrigin}/after`);
    expect(got).not.toContain('/moved');
    expect(tab.url()).toBe(`${origin}/`);
    await addRow(tab, 'STILL');
    await expect(rowsOf(page)).toHaveCount(3);
    await page.locator('[data-ctrl="2"] button').click();
    expect(await run.exit).toBe(1);
  } finally {
    run.child.kill();
    other.closeAllConnections();
    other.close();
  }
});
