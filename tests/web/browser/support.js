// Helpers of the browser tests: a program of ours run as a real process in web mode, and
// screenshots checked as PNG files that are not blank.
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const os = require('os');
const { spawn, execFileSync } = require('child_process');

// Starts the program with MIREL_UI=web; resolves its start address and its launch file (Setup's
// "launch file" line) from standard output and gathers its output until it ends. options: cwd,
// env (added to the environment), detached (in a process group of its own, which a terminal's
// Ctrl+C reaches whole).
function startProgram(program, args = [], options = {}) {
  const child = spawn(program, args, {
    cwd: options.cwd,
    env: { ...process.env, MIREL_UI: 'web', ...(options.env || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: !!options.detached,
  });
  const run = { child, stdout: '', stderr: '' };
  const line = (pattern, what) => new Promise((resolve, reject) => {
    const look = () => {
      const m = pattern.exec(run.stdout);
      if (m) resolve(m[1]);
    };
    child.stdout.on('data', look);
    child.on('exit', () => reject(new Error(`the program ended before its ${what}:\n${run.stderr}`)));
  });
  child.stdout.on('data', (d) => { run.stdout += d; });
  run.address = line(/^address (\S+)$/m, 'address');
  run.launch = line(/^launch file (.+)$/m, 'launch file');
  run.launch.catch(() => {});  // asked for by the tests that want it
  child.stderr.on('data', (d) => { run.stderr += d; });
  run.exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return run;
}

// The pixels of an 8-bit RGB or RGBA PNG, unfiltered.
function pngPixels(bytes) {
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!bytes.subarray(0, 8).equals(sig)) throw new Error('not a PNG');
  let pos = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < bytes.length) {
    const len = bytes.readUInt32BE(pos);
    const type = bytes.toString('ascii', pos + 4, pos + 8);
    const data = bytes.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error('unexpected PNG depth or interlace');
      channels = { 2: 3, 6: 4 }[data[9]];
      if (!channels) throw new Error('unexpected PNG colour type');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels: out };
}

// Takes a screenshot into the run's folder; checks it is a PNG of more than a few colours.
async function shot(page, dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file });
  const { pixels, channels } = pngPixels(fs.readFileSync(file));
  const colours = new Set();
  for (let i = 0; i < pixels.length && colours.size < 16; i += channels * 7) {
    colours.add(pixels.readUIntBE(i, 3));
  }
  if (colours.size < 4) throw new Error(`${file} is blank (${colours.size} colours)`);
  return file;
}

function runDir(name) {
  const base = process.env.MIREL_WEB_OUTPUT || path.join(__dirname, '..', 'test-output');
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  return path.join(base, name, `${stamp}-${process.pid}`);
}

// A copy of the sample simulated domain with the staged media on a node as C:\Media\Installer
// (MIREL_SIM_TOOL, MIREL_MEDIA from ctest). remove() deletes it.
function makeDomain(node = 'MASTER') {
  const tool = process.env.MIREL_SIM_TOOL;
  const media = process.env.MIREL_MEDIA;
  if (!tool || !media) throw new Error('MIREL_SIM_TOOL and MIREL_MEDIA name no tool or media (run through ctest)');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-wizard-test-'));
  const root = path.join(work, 'domain');
  execFileSync(tool, ['init', root], { stdio: 'ignore' });
  execFileSync(tool, ['stage-media', root, node, media], { stdio: 'ignore' });
  const nodeDir = (name) => path.join(root, 'nodes', name);
  return {
    root,
    node,
    installer: path.join(nodeDir(node), 'drives', 'C', 'Media', 'Installer'),
    nodeDir,
    // A node half that ended with the run may still be closing its log as the folder goes.
    remove: () => fs.rmSync(work, { recursive: true, force: true, maxRetries: 5 }),
  };
}

// Setup from the domain's staged media, as the domain's node, in web mode.
function startSetup(domain, args, env = {}) {
  return startProgram(path.join(domain.installer, 'Setup'), ['--ui', 'web', ...args], {
    cwd: domain.installer,
    env: {
      MIREL_SIM_ROOT: domain.root,
      MIREL_SIM_NODE: domain.node,
      MIREL_SIM_TIMESCALE: '0.01',
      MIREL_PROGRAM_DIR: '',
      ...env,
    },
  });
}

// What the browser draws is what the model laid out: no text wider than the model measured it
// (the client counts them as it renders) and no control the model hides shown.
async function expectDrawnAsLaidOut(page) {
  const { expect } = require('@playwright/test');
  expect(await page.evaluate(() => window.mirelTextOverflow())).toEqual([]);
  const shown = await page.evaluate(() => [...document.querySelectorAll('#screen [hidden]')]
    .filter((el) => el.checkVisibility()).map((el) => `${el.dataset.kind} ${el.dataset.ctrl}`));
  expect(shown).toEqual([]);
}

module.exports = { startProgram, startSetup, makeDomain, shot, runDir, pngPixels, expectDrawnAsLaidOut };
