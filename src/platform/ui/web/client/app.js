// The web front end's client: renders the window model's snapshots and posts a person's input.
// It holds no logic of the program: every decision is the model's. Texts are set as text, never as
// markup; geometry is the model's (text too wide for its window is clipped).
'use strict';

// The session is this page's secret: the page of the start address carries it, and the page keeps
// it in its origin's storage (the origin is the run's own name under localhost, which no page
// of another origin can read; a reload and a second tab of this browser find it) and sends it in
// a header of every request. A cookie would go to every port.
const SESSION_HEADER = 'X-Mirel-Session';
const stored = (() => {
  const given = (name) => document.querySelector(`meta[name="${name}"]`)?.content;
  try {
    if (given('mirel-session')) {
      localStorage.setItem('mirel-session', given('mirel-session'));
      localStorage.setItem('mirel-view', given('mirel-view'));
      history.replaceState(null, '', '/');  // a reload asks the page, not the start address
    }
    return { session: localStorage.getItem('mirel-session'), view: localStorage.getItem('mirel-view') };
  } catch (e) {  // no storage: this page alone holds it
    return { session: given('mirel-session') || null, view: given('mirel-view') || null };
  }
})();
const session = stored.session;
function forgetSession() {
  try {
    if (localStorage.getItem('mirel-session') === session) {
      localStorage.removeItem('mirel-session');
      localStorage.removeItem('mirel-view');
    }
  } catch (e) { /* nothing kept */ }
}

// A request of the client: with the session.
function call(path, init = {}) {
  return fetch(path, { ...init, headers: { ...(init.headers || {}), [SESSION_HEADER]: session || '' } });
}
// An address the browser loads by itself (a frame, a tab): the view key reads it.
function viewed(path) {
  return `${path}${path.includes('?') ? '&' : '?'}view=${encodeURIComponent(stored.view || '')}`;
}
// An image fetched with the session, shown from the browser's memory (kept per address).
const fetchedImages = new Map();  // address -> Promise of an object URL
function showImage(img, path) {
  let url = fetchedImages.get(path);
  if (!url) {
    url = call(path).then((r) => (r.ok ? r.blob() : Promise.reject(r))).then((b) => URL.createObjectURL(b));
    url.catch(() => fetchedImages.delete(path));
    fetchedImages.set(path, url);
  }
  url.then((u) => { img.src = u; }).catch(() => {});
}

const screenEl = document.getElementById('screen');
const overlayEl = document.getElementById('overlay');
const statusEl = document.getElementById('status');
let model = { version: 0, windows: [], boxes: [], dialogs: [] };
let lastInput = { id: 0, at: 0 };
const images = new Map();  // bitmap id -> Image

// Style bits the client reads.
const WS_BORDER = 0x00800000, BS_TYPEMASK = 0xF, BS_MULTILINE = 0x2000, SS_TYPEMASK = 0x1F, ES_MULTILINE = 0x4,
  ES_PASSWORD = 0x20, ES_READONLY = 0x800, SS_CENTER = 0x1, SS_RIGHT = 0x2;
const DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_SINGLELINE = 0x20,
  DT_NOCLIP = 0x100;

// Posts go one at a time: sent side by side they can reach the model out of order (a typed
// text after the click that should read it).
let posting = Promise.resolve();
function post(path, body) {
  const send = () => call(path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }).then((r) => r.ok || r.json().then((e) => { statusEl.textContent = e.error || ''; }))
    .catch(() => {});
  posting = posting.then(send);
  return posting;
}

function input(win, body) {
  body.window = win.id;
  return post('/input', body);
}

function stripPrefixes(text) {
  return text.replace(/&(&?)/g, (m, amp) => amp);
}

// Every face is drawn in the font the model's metrics come from (the model measures every face
// alike); characters it lacks (Japanese) come from the browser's fonts, one em wide as measured.
function fontCss(f) {
  return `${f.italic ? 'italic ' : ''}${f.bold ? 'bold ' : ''}${Math.max(1, f.size)}px ` +
    '"Mirel Sans", sans-serif';
}

// Texts drawn wider than the model measured them (cut, or squeezed), counted by each render for
// a person to see in the status line and for the browser tests to read (mirelTextOverflow()).
// Each drawn window keeps its own (painted on its canvas, measured in its DOM); the screen's are
// those of the windows drawn now.
window.mirelTextOverflow = () => {
  if (toMeasure.length) measureOverflow();
  return screenOverflow();
};
function overflowed(found, text, width, room, where) {
  if (found.some((o) => o.text === text && o.where === where)) return;
  found.push({ text, width: Math.round(width * 100) / 100, room, where });
}

function place(el, r) {
  el.style.left = `${r[0]}px`;
  el.style.top = `${r[1]}px`;
  el.style.width = `${Math.max(0, r[2] - r[0])}px`;
  el.style.height = `${Math.max(0, r[3] - r[1])}px`;
}

function image(id, redraw) {
  let img = images.get(id);
  if (!img) {
    img = new Image();
    img.onload = () => redraw();
    showImage(img, `/bitmap/${id}`);
    images.set(id, img);
  }
  return img;
}

// ---- display lists on a canvas -----------------------------------------------------------------

function replay(ctx, ops, redraw, found) {
  for (const op of ops) {
    const [l, t, r, b] = op.r;
    ctx.save();
    if (op.clip) {
      ctx.beginPath();
      for (const c of op.clip) ctx.rect(c[0], c[1], c[2] - c[0], c[3] - c[1]);
      ctx.clip();
    }
    switch (op.k) {
      case 'fill': ctx.fillStyle = op.c; ctx.fillRect(l, t, r - l, b - t); break;
      case 'frame': ctx.strokeStyle = op.c; ctx.strokeRect(l + 0.5, t + 0.5, r - l - 1, b - t - 1); break;
      case 'focus':
        ctx.setLineDash([1, 1]); ctx.strokeStyle = '#000';
        ctx.strokeRect(l + 0.5, t + 0.5, r - l - 1, b - t - 1); break;
      case 'edge': {
        const raised = (op.edge & 0x5) !== 0;
        ctx.strokeStyle = raised ? '#ffffff' : '#808080';
        ctx.beginPath(); ctx.moveTo(l + 0.5, b - 0.5); ctx.lineTo(l + 0.5, t + 0.5); ctx.lineTo(r - 0.5, t + 0.5); ctx.stroke();
        ctx.strokeStyle = raised ? '#404040' : '#ffffff';
        ctx.beginPath(); ctx.moveTo(r - 0.5, t + 0.5); ctx.lineTo(r - 0.5, b - 0.5); ctx.lineTo(l + 0.5, b - 0.5); ctx.stroke();
        break;
      }
      case 'text': {
        if (!(op.format & DT_NOCLIP)) { ctx.beginPath(); ctx.rect(l, t, r - l, b - t); ctx.clip(); }
        ctx.font = fontCss(op.font);
        const line = op.font.line;
        let y = t;
        if (op.format & DT_VCENTER) y = t + Math.floor((b - t - op.h) / 2);
        else if (op.format & DT_BOTTOM) y = b - op.h;
        ctx.textBaseline = 'top';
        op.lines.forEach((text, i) => {
          // The browser's font may run wider than the model measured: a line never takes more
          // than the model's width, or a text shaped to it (a link's region) loses its ends.
          const measured = ctx.measureText(text).width;
          const modelWidth = op.lw ? op.lw[i] : measured;
          if (measured > modelWidth + 0.01) overflowed(found, text, measured, modelWidth, 'painted');
          const w = Math.min(measured, modelWidth);
          let x = l;
          if (op.format & DT_CENTER) x = l + (r - l - w) / 2;
          else if (op.format & DT_RIGHT) x = r - w;
          if (op.bg) { ctx.fillStyle = op.bg; ctx.fillRect(x, y + i * line, w, line); }
          ctx.fillStyle = op.c;
          if (measured > w) ctx.fillText(text, x, y + i * line, w);
          else ctx.fillText(text, x, y + i * line);
        });
        break;
      }
      case 'blit': {
        const [sl, st, sr, sb] = op.s;
        if (op.bmp) {
          const img = image(op.bmp, redraw);
          if (img.complete && img.naturalWidth) {
            ctx.drawImage(img, sl, st, sr - sl, sb - st, l, t, r - l, b - t);
          }
        }
        if (op.drawn) {
          ctx.beginPath(); ctx.rect(l, t, r - l, b - t); ctx.clip();
          ctx.translate(l, t);
          if (sr > sl && sb > st) ctx.scale((r - l) / (sr - sl), (b - t) / (sb - st));
          ctx.translate(-sl, -st);
          replay(ctx, op.drawn, redraw, found);
        }
        break;
      }
      case 'icon':
        if (op.icon) {
          const img = image(op.icon, redraw);
          if (img.complete && img.naturalWidth) ctx.drawImage(img, l, t);
        }
        break;
      default: break;
    }
    ctx.restore();
  }
}

// A window drawn anew paints on its former canvas when it keeps its size: a new canvas costs the
// browser a new bitmap. Only the newest painting may draw on it (an image that loads later
// redraws the one that asked for it).
function paintCanvas(parent, win, w, h, found, reuse) {
  const width = Math.max(1, w), height = Math.max(1, h);
  const fits = reuse && reuse.width === width && reuse.height === height;
  const canvas = fits ? reuse : document.createElement('canvas');
  if (!fits) {
    canvas.className = 'paint';
    canvas.width = width;
    canvas.height = height;
  }
  const mine = {};
  canvas.painting = mine;
  const draw = () => {
    if (canvas.painting !== mine) return;
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    replay(ctx, win.ops, draw, found);
  };
  draw();
  parent.appendChild(canvas);
  return canvas;
}

// ---- windows -----------------------------------------------------------------------------------

// Where a mouse event lies in the window's own coordinates.
function pointIn(win, el, ev) {
  const box = el.getBoundingClientRect();
  const w = win.rect[2] - win.rect[0], h = win.rect[3] - win.rect[1];
  return {
    x: Math.min(w - 1, Math.max(0, Math.floor(ev.clientX - box.left))),
    y: Math.min(h - 1, Math.max(0, Math.floor(ev.clientY - box.top))),
  };
}

function clickable(el, win) {
  el.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (ev.target.tagName !== 'INPUT' && ev.target.tagName !== 'TEXTAREA') ev.preventDefault();
    input(win, { type: ev.detail === 2 ? 'dblclick' : 'click', ...pointIn(win, el, ev) });
  });
}

// A window's own element (its frame, caption, canvas and content, without its children's):
// entry.el, the client its children go in and the client's own nodes that come before them.
function buildWindow(win, top, entry, reuse) {
  const el = document.createElement('div');
  const w = win.rect[2] - win.rect[0], h = win.rect[3] - win.rect[1];
  el.className = `win ${win.kind}${top ? ' top' : ''}${win.enabled ? '' : ' disabled'}${win.focus ? ' focused' : ''}`;
  el.dataset.id = win.id;
  el.dataset.ctrl = win.ctrl;
  el.dataset.kind = win.kind;
  el.dataset.cls = win.cls;
  if (win.template) el.dataset.template = String(win.template);
  place(el, win.rect);
  el.hidden = !win.visible;
  if (win.region) {
    // The union of the region's rectangles (in window coordinates): nothing shows, and no click
    // lands, outside it.
    const parts = win.region.map(([l, t, r, b]) => `M${l} ${t}H${r}V${b}H${l}Z`).join('');
    el.style.clipPath = `path('${parts || 'M0 0Z'}')`;
  }
  el.style.font = fontCss(win.font);
  if (win.fg) el.style.color = win.fg;
  if (win.bg) el.style.background = win.bg;
  else if (win.transparent) el.style.background = 'transparent';
  if (top) el.style.zIndex = String(1000 - top);
  const [il, it, ir, ib] = win.insets;
  if (top && win.caption) {
    const cap = document.createElement('div');
    cap.className = 'caption';
    cap.style.height = `${Math.max(0, it - il)}px`;
    cap.style.top = `${il}px`;
    cap.textContent = win.text;
    el.appendChild(cap);
  } else if (!top && (win.style & WS_BORDER)) {
    el.style.boxShadow = 'inset 0 0 0 1px #7f9db9';
  }
  const client = document.createElement('div');
  client.className = 'client';
  place(client, [il, it, w - ir, h - ib]);
  el.appendChild(client);
  const cw = Math.max(0, w - il - ir), ch = Math.max(0, h - it - ib);
  if (win.ops) entry.canvas = paintCanvas(client, win, cw, ch, entry.painted, reuse);
  content(win, el, client, cw, ch, entry);
  entry.el = el;
  entry.client = client;
  entry.ownNodes = Array.from(client.childNodes);
}

// The skin's pictures (picture statics that take no clicks, as the model's hit test passes
// through them) are backgrounds: drawn beneath the controls placed over them.
function stacked(children) {
  const order = children.slice().reverse();
  return order.filter(isBackdrop).concat(order.filter((c) => !isBackdrop(c)));
}

const SS_NOTIFY = 0x100, SS_ICON = 0x3, SS_BITMAP = 0xE, SS_ENHMETAFILE = 0xF;
function isBackdrop(win) {
  const type = win.style & SS_TYPEMASK;
  return win.kind === 'static' && !(win.style & SS_NOTIFY) &&
    (type === SS_BITMAP || type === SS_ICON || type === SS_ENHMETAFILE);
}

function textDiv(text, cls) {
  const d = document.createElement('div');
  d.className = cls;
  d.textContent = text;
  return d;
}

function content(win, el, client, cw, ch, entry) {
  switch (win.kind) {
    case 'button': {
      const type = win.style & BS_TYPEMASK;
      if (type === 0xB) {  // owner-drawn: its canvas, its caption for assistive tools
        el.setAttribute('role', 'button');
        el.setAttribute('aria-label', stripPrefixes(win.text));
        clickable(el, win);
        break;
      }
      if (type === 0x7) {
        el.className += ' group';
        client.appendChild(textDiv(stripPrefixes(win.text), 'legend'));
        break;
      }
      if (type === 0x2 || type === 0x3 || type === 0x4 || type === 0x5 || type === 0x6 || type === 0x9) {
        el.className += ' check';
        const box = document.createElement('input');
        box.type = type === 0x4 || type === 0x9 ? 'radio' : 'checkbox';
        box.checked = win.check === 1;
        box.indeterminate = win.check === 2;
        box.disabled = !win.enabled;
        box.tabIndex = -1;
        // A kept element shows the model's state, not what a click on it changed.
        entry.sync = () => { box.checked = win.check === 1; box.indeterminate = win.check === 2; };
        client.style.display = 'flex';
        client.style.alignItems = 'center';
        client.appendChild(box);
        // A multi-line button's text wraps within its width, as the model's does.
        client.appendChild(textDiv(stripPrefixes(win.text), win.style & BS_MULTILINE ? 'text' : 'single'));
        clickable(el, win);
        break;
      }
      if (win.image) {
        const img = document.createElement('img');
        showImage(img, `/bitmap/${win.image}`);
        img.alt = '';
        client.appendChild(img);
        clickable(el, win);
        break;
      }
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = stripPrefixes(win.text);
      b.disabled = !win.enabled;
      if (type === 0x1) el.className += ' default';
      client.appendChild(b);
      clickable(el, win);
      break;
    }
    case 'static': {
      const type = win.style & SS_TYPEMASK;
      if (type === 0xD) { clickable(el, win); break; }
      if (win.image) {
        const img = document.createElement('img');
        showImage(img, `/bitmap/${win.image}`);
        img.alt = '';
        client.appendChild(img);
      } else if (type === 0x10 || type === 0x11 || type === 0x12) {
        client.style.borderTop = '1px solid #808080';
        client.style.borderBottom = '1px solid #fff';
        client.style.height = type === 0x10 ? '0' : client.style.height;
      } else if (type <= SS_RIGHT || type === 0xB || type === 0xC) {
        const t = textDiv(win.style & 0x80 ? win.text : stripPrefixes(win.text),
          type === 0xB || type === 0xC ? 'text single' : 'text');
        if (type === SS_CENTER) t.style.textAlign = 'center';
        if (type === SS_RIGHT) t.style.textAlign = 'right';
        t.style.height = '100%';
        client.appendChild(t);
      }
      clickable(el, win);
      break;
    }
    case 'edit': {
      if (win.ops) { clickable(el, win); break; }  // painted with its links: its canvas
      const multi = (win.style & ES_MULTILINE) !== 0;
      const box = document.createElement(multi ? 'textarea' : 'input');
      if (!multi) box.type = win.style & ES_PASSWORD ? 'password' : 'text';
      box.value = win.text;
      box.readOnly = (win.style & ES_READONLY) !== 0;
      box.disabled = !win.enabled;
      box.spellcheck = false;
      entry.sync = () => { if (box.value !== win.text) box.value = win.text; };
      box.addEventListener('input', () => {
        lastInput = { id: win.id, at: Date.now() };
        input(win, { type: 'text', text: box.value });
      });
      box.addEventListener('focus', () => {
        lastInput = { id: win.id, at: Date.now() };
        if (!win.focus) input(win, { type: 'focus' });
      });
      box.addEventListener('select', () => {
        input(win, { type: 'select', start: box.selectionStart, end: box.selectionEnd });
      });
      client.appendChild(box);
      break;
    }
    case 'combo': {
      const sel = document.createElement('select');
      win.items.forEach((text, i) => {
        const o = document.createElement('option');
        o.value = String(i);
        o.textContent = text;
        sel.appendChild(o);
      });
      sel.selectedIndex = win.selected;
      sel.disabled = !win.enabled;
      entry.sync = () => { sel.selectedIndex = win.selected; };
      sel.addEventListener('change', () => {
        const row = sel.selectedIndex;
        sel.selectedIndex = win.selected;  // the model decides
        input(win, { type: 'combo', row });
      });
      client.appendChild(sel);
      break;
    }
    case 'list': {
      let x = 0;
      const widths = win.columns.map((c) => c.width);
      if (win.columns.length && !(win.style & 0x4000)) {
        const header = document.createElement('div');
        header.className = 'header';
        for (const c of win.columns) {
          const cell = textDiv(c.text, '');
          cell.style.width = `${c.width}px`;
          header.appendChild(cell);
          x += c.width;
        }
        client.appendChild(header);
      }
      // Owner-drawn rows are on the canvas as the program drew them.
      if (win.ops) { clickable(el, win); break; }
      win.rows.forEach((row, i) => {
        if (!row.rect) return;
        const r = document.createElement('div');
        r.className = `row${row.selected ? ' selected' : ''}`;
        r.dataset.row = i;
        place(r, row.rect);
        if (win.stateImages && row.state) {
          const img = document.createElement('img');
          img.className = 'state';
          img.alt = '';
          img.dataset.state = row.state;
          if (row.overlay) img.dataset.overlay = row.overlay;
          showImage(img, `/imagelist/${win.stateImages}/${row.state - 1}`);
          r.appendChild(img);
        } else if (win.checkboxes) {
          const box = textDiv(row.checked ? '\u2713' : '', 'box');
          box.dataset.checked = row.checked ? '1' : '0';
          r.appendChild(box);
        }
        row.cells.forEach((text, k) => {
          const cell = textDiv(text, 'cell');
          const boxed = win.checkboxes || (win.stateImages && row.state);
          if (widths[k] !== undefined) cell.style.width = `${widths[k] - (k === 0 && boxed ? 17 : 0)}px`;
          r.appendChild(cell);
        });
        client.appendChild(r);
      });
      clickable(el, win);
      break;
    }
    case 'tree': {
      win.items.forEach((item, i) => {
        if (!item.label) return;
        const it = document.createElement('div');
        it.className = `item${item.selected ? ' selected' : ''}`;
        it.dataset.item = i;
        if (item.button) {
          const b = textDiv(item.expanded ? '\u2212' : '+', 'box');
          b.dataset.button = i;
          b.style.position = 'absolute';
          place(b, item.button);
          client.appendChild(b);
        }
        if (item.icon) {
          const ic = textDiv(win.images ? '' : String(item.image), win.images ? 'icon' : 'box');
          ic.dataset.image = item.image;
          ic.dataset.icon = i;
          ic.style.position = 'absolute';
          place(ic, item.icon);
          if (win.images) {
            const img = document.createElement('img');
            img.alt = '';
            showImage(img, `/imagelist/${win.images}/${item.image}`);
            ic.appendChild(img);
          }
          client.appendChild(ic);
        }
        const label = textDiv(item.text, 'label');
        if (item.bold) label.style.fontWeight = 'bold';
        it.appendChild(label);
        place(it, item.label);
        client.appendChild(it);
      });
      clickable(el, win);
      break;
    }
    case 'progress': {
      el.className += ' progress';
      const bar = document.createElement('div');
      bar.className = 'bar';
      const [lo, hi] = win.range;
      bar.style.width = `${hi > lo ? Math.round((100 * (win.pos - lo)) / (hi - lo)) : 0}%`;
      client.appendChild(bar);
      break;
    }
    case 'web': {
      const frame = document.createElement('iframe');
      frame.sandbox = '';
      frame.src = viewed(`/webview/${win.id}?c=${encodeURIComponent(win.content)}`);
      client.appendChild(frame);
      break;
    }
    case 'tooltip': el.hidden = true; break;
    default: clickable(el, win); break;
  }
}

// ---- boxes and dialogs -------------------------------------------------------------------------

function modal(caption) {
  const m = document.createElement('div');
  m.className = 'modal';
  m.setAttribute('role', 'dialog');
  const cap = textDiv(caption, 'caption');
  m.appendChild(cap);
  return m;
}

// The box or dialog shown over the page: built once for its id, so it stays as the person left
// it (the button they moved to, the folder, a typed path) while the model changes below it. A
// modal window holds the keys as a dialog manager does: the default button has the focus as it
// opens, Tab and Shift+Tab go round its own controls, Escape closes it through Cancel (or a box's
// lone OK), Enter elsewhere than on a button presses the default one.
let overlayView = null;

function renderOverlay() {
  const box = model.boxes[0];
  const dialog = model.dialogs[0];
  const key = box ? `box ${box.id}` : dialog ? `dialog ${dialog.id}` : '';
  overlayEl.hidden = !key;
  // The page below takes neither the focus nor a click while a modal window is up.
  screenEl.inert = !!key;
  if (!key) overlayView = null;
  else if (!overlayView || overlayView.key !== key) overlayView = { key, el: box ? boxView(box) : fileDialog(dialog) };
  placeChildren(overlayEl, overlayView ? [overlayView.el] : []);
  const el = overlayView && overlayView.el;
  if (el && !el.opened) {
    el.opened = true;
    const first = el.firstFocus();
    if (first) first.focus({ preventScroll: true });
  }
}

function boxView(box) {
  const m = modal(box.caption);
  m.dataset.box = box.id;
  m.appendChild(textDiv(box.text, 'body'));
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  // One answer at a time: a key held or pressed twice sends it once (again when refused).
  let answered = false;
  const answer = (a) => {
    if (answered) return;
    answered = true;
    post('/answer', { box: box.id, answer: a }).then((ok) => { if (ok !== true) answered = false; });
  };
  let byDefault = null;
  for (const b of box.buttons) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.textContent = b.text;
    btn.addEventListener('click', () => answer(b.answer));
    buttons.appendChild(btn);
    if (b.answer === box.default) byDefault = btn;
  }
  m.appendChild(buttons);
  m.firstFocus = () => byDefault || buttons.firstChild;
  m.escape = () => { if (box.escape) answer(box.escape); };
  m.enter = () => answer(box.default);
  return m;
}

// The focusable controls of a modal window a person can use now, in order.
function modalStops(m) {
  return [...m.querySelectorAll('button, input, select')].filter((e) => !e.disabled && e.checkVisibility());
}

function overlayKey(ev) {
  const m = overlayView && overlayView.el;
  if (!m || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const active = document.activeElement;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    m.escape();
  } else if (ev.key === 'Tab') {
    ev.preventDefault();
    const stops = modalStops(m);
    if (!stops.length) return;
    const i = stops.indexOf(active);
    const n = stops.length;
    const next = i < 0 ? (ev.shiftKey ? n - 1 : 0) : (i + (ev.shiftKey ? n - 1 : 1)) % n;
    stops[next].focus({ preventScroll: true });
  } else if (ev.key === 'Enter' && !(active && active.tagName === 'BUTTON' && m.contains(active))) {
    ev.preventDefault();
    m.enter();
  }
}

// A press anywhere but on a modal window's own controls (its text, its caption, the shade around
// it, and the child programs' links and the status line drawn above the shade) leaves the focus
// where it was, as a desktop dialog's does, so Enter still answers the button the person moved
// to; a link still opens on its click. The modal window's controls and a file list (where a
// dialog manager's focus would go to the list) take it as usual. The page that refuses a browser
// has no overlay: the listener is the document's.
document.addEventListener('mousedown', (ev) => {
  if (!overlayEl || overlayEl.hidden) return;
  if (overlayEl.contains(ev.target)) {
    const control = ev.target.closest('button, input, select');
    if ((control && !control.disabled) || ev.target.closest('.files')) return;
  }
  ev.preventDefault();
});

// The patterns of a filter's pairs ("Text files (*.txt)|*.txt|"): [{ text, patterns }].
function filterPairs(filter) {
  const parts = (filter || '').split('|');
  const pairs = [];
  for (let i = 0; i + 1 < parts.length; i += 2) {
    if (!parts[i] && !parts[i + 1]) continue;
    const patterns = parts[i + 1].split(';').map((p) => p.trim()).filter(Boolean).map((p) => new RegExp(
      `^${p.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.')}$`, 'i'));
    pairs.push({ text: parts[i], patterns });
  }
  return pairs;
}

function joinPath(folder, name) { return folder.endsWith('\\') ? folder + name : `${folder}\\${name}`; }
function parentPath(path) {
  const cut = path.replace(/\\+$/, '').lastIndexOf('\\');
  return cut <= 2 ? path.slice(0, 3) : path.slice(0, cut);
}

// The open, save and folder dialogs: the current node's drives, the folders and files of the one
// shown (as the program's front end lists them) and the path that is answered.
function fileDialog(dialog) {
  const titles = { open: 'Open', save: 'Save As', folder: 'Browse for Folder', print: 'Print' };
  const m = modal(dialog.title || titles[dialog.kind] || dialog.kind);
  m.dataset.dialog = dialog.id;
  const path = document.createElement('input');
  path.className = 'path';
  path.value = dialog.initial;
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  const ok = document.createElement('button');
  ok.textContent = 'OK';
  // A folder browser that tests its selection enables OK only for a folder it accepts.
  let asked = 0;
  const checkPath = () => {
    if (!dialog.checks) return;
    const mine = ++asked;
    // A focus on OK as it goes off stays in the dialog: on the path, where Enter presses OK.
    if (document.activeElement === ok) path.focus({ preventScroll: true });
    ok.disabled = true;
    call('/choosable', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ dialog: dialog.id, path: path.value }),
    }).then((r) => r.json()).then((a) => { if (mine === asked) ok.disabled = !a.ok; })
      .catch(() => {});
  };
  path.addEventListener('input', checkPath);
  // One answer at a time: a key held or pressed twice sends it once (again when refused).
  let answered = false;
  const send = (body) => {
    if (answered) return false;
    answered = true;
    post('/answer', { dialog: dialog.id, ...body }).then((done) => { if (done !== true) answered = false; });
    return true;
  };
  const answer = () => {
    // A document's print is the browser's own: its dialog prints what the page shows.
    if (!send({ ok: true, path: path.value || ' ' })) return;
    if (dialog.kind === 'print') window.print();
  };
  ok.addEventListener('click', answer);
  const cancel = document.createElement('button');
  cancel.textContent = 'Cancel';
  cancel.addEventListener('click', () => send({ ok: false }));
  buttons.append(ok, cancel);
  m.firstFocus = () => (ok.disabled ? path : ok);
  m.escape = () => cancel.click();
  m.enter = () => { if (!ok.disabled) ok.click(); };
  if (dialog.kind === 'print') {
    m.appendChild(buttons);
    return m;
  }
  const drives = document.createElement('div');
  drives.className = 'drives';
  const where = textDiv('', 'folder');
  const list = document.createElement('div');
  list.className = 'files';
  const pairs = dialog.kind === 'folder' ? [] : filterPairs(dialog.filter);
  const types = document.createElement('select');
  types.className = 'types';
  pairs.forEach((p, i) => {
    const o = document.createElement('option');
    o.value = String(i);
    o.textContent = p.text;
    types.appendChild(o);
  });
  let shown = null;
  const show = (folder, entries) => {
    shown = { folder, entries };
    where.textContent = folder;
    if (dialog.kind === 'folder') path.value = folder;
    checkPath();
    const pair = pairs[types.selectedIndex];
    const rows = [];
    const row = (text, cls, act, dbl) => {
      const r = textDiv(text, `entry ${cls}`);
      r.addEventListener('click', act);
      if (dbl) r.addEventListener('dblclick', dbl);
      rows.push(r);
      return r;
    };
    if (folder.length > 3) row('..', 'up', () => open(parentPath(folder)));
    for (const e of entries) {
      if (e.folder) {
        row(e.name, 'dir', () => open(joinPath(folder, e.name))).dataset.name = e.name;
      } else if (dialog.kind !== 'folder' && (!pair || !pair.patterns.length || pair.patterns.some((re) => re.test(e.name)))) {
        const r = row(e.name, 'file', () => {
          path.value = joinPath(folder, e.name);
          for (const o of list.children) o.classList.toggle('selected', o === r);
        }, answer);
        r.dataset.name = e.name;
      }
    }
    list.replaceChildren(...rows);
  };
  const open = (folder, fallback) => call(`/folder?dialog=${dialog.id}&path=${encodeURIComponent(folder)}`)
    .then((r) => (r.ok ? r.json() : Promise.reject(r)))
    .then((d) => show(d.path, d.entries))
    .catch(() => { if (fallback) open(fallback); else statusEl.textContent = `${folder} cannot be read`; });
  types.addEventListener('change', () => { if (shown) show(shown.folder, shown.entries); });
  for (const d of dialog.drives) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = d;
    b.addEventListener('click', () => open(d));
    drives.appendChild(b);
  }
  m.append(drives, where, list, path);
  if (pairs.length) m.appendChild(types);
  m.appendChild(buttons);
  const initial = dialog.initial || '';
  const start = /^[A-Za-z]:\\/.test(initial) ? (dialog.kind === 'folder' || initial.endsWith('\\') ? initial : parentPath(initial)) : '';
  const first = dialog.drives[0];
  if (start) open(start, first);
  else if (first) open(first);
  return m;
}

// ---- the whole -------------------------------------------------------------------------------

// The window with the model's focus, when a person can see it and act on it (it and every
// window it lies in shown and enabled); null otherwise.
function focusedWindow(wins, usable = true) {
  for (const w of wins) {
    const ok = usable && w.visible && w.enabled;
    if (w.focus) return ok ? w : null;
    const f = focusedWindow(w.children, ok);
    if (f !== undefined) return f;
  }
  return undefined;
}

// Windows of programs this one started, each served by its own front end: links to a new tab,
// each to the exact start address the child registered, of the form the platform makes.
const CHILD_ADDRESS = /^http:\/\/[0-9a-f]{32}\.localhost:[1-9][0-9]{0,4}\/\?token=[0-9a-f]+$/;
function renderChildren() {
  const nav = document.getElementById('children');
  const links = (model.children || []).filter((c) => CHILD_ADDRESS.test(c.address)).map((c) => {
    const a = document.createElement('a');
    a.href = c.address;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = `${c.program} (${c.pid})`;
    a.dataset.pid = String(c.pid);
    return a;
  });
  nav.replaceChildren(...links);
  nav.hidden = links.length === 0;
}

// The DOM's texts: a text that runs past the box that clips it (the model's rectangle of its
// control, label or cell) is drawn wider than the model laid it out; a static's text that runs
// below its box lost lines. Only the windows drawn anew (or shown or hidden by a parent) are
// measured, each for its own texts: a window clips its own, so a kept one's still hold. Measuring
// forces a layout, so it waits until the frame is drawn (or until the count is asked for).
let toMeasure = [];
let measureDue = false;
function measureSoon() {
  if (measureDue) return;
  measureDue = true;
  const run = () => { if (measureDue) measureOverflow(); };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, 200);  // a hidden page draws no frames
}
const ownTexts = (root) => (node) => (node.nodeType === Node.TEXT_NODE ? NodeFilter.FILTER_ACCEPT
  : node !== root && node.dataset.id !== undefined ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP);
function measureOverflow() {
  measureDue = false;
  const range = document.createRange();
  for (const entry of toMeasure) {
    if (drawn.get(entry.id) !== entry) continue;  // drawn anew or gone since
    entry.measured = [];
    if (!entry.shown) continue;
    const walker = document.createTreeWalker(entry.el, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT,
      ownTexts(entry.el));
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (!text.trim()) continue;
      const el = node.parentElement;
      if (!el || el.closest('[hidden]')) continue;
      // The drawn characters: line breaks and blanks at either end draw nothing.
      range.setStart(node, text.length - text.trimStart().length);
      range.setEnd(node, text.trimEnd().length);
      const r = range.getBoundingClientRect();
      if (!r.width && !r.height) continue;
      let clip = el;
      while (clip && clip !== screenEl && getComputedStyle(clip).overflowX === 'visible') clip = clip.parentElement;
      if (!clip || clip === screenEl) continue;
      const box = clip.getBoundingClientRect();
      const right = box.left + clip.clientLeft + clip.clientWidth;
      if (r.right > right + 0.5) overflowed(entry.measured, text, r.width, Math.round(right - r.left), 'wide');
      if (el.classList.contains('text') && !el.classList.contains('single') &&
          r.bottom > box.top + clip.clientTop + clip.clientHeight + 0.5) {
        overflowed(entry.measured, text, r.height, clip.clientHeight, 'tall');
      }
    }
  }
  toMeasure = [];
  const overflow = screenOverflow();
  if (overflow.length) statusEl.textContent = `${overflow.length} text(s) drawn wider than measured`;
}

// Each window drawn, by id: what it was built from (its own fields and place, not its children),
// its element, and its overflowing texts. A window whose own fields are unchanged keeps its
// element, its handlers (which read only those fields) and its texts' measures; its children are
// drawn the same way and put back in their order.
let drawn = new Map();

function screenOverflow() {
  const all = [];
  for (const where of ['painted', 'measured']) {
    for (const entry of drawn.values()) {
      for (const o of entry[where]) if (!all.some((a) => a.text === o.text && a.where === o.where)) all.push(o);
    }
  }
  return all;
}

// Makes parent's children the nodes given, in order, moving only those out of place (a moved
// element loses its focus, a moved frame loads its document again). The ones that go are taken
// out first, so a window drawn anew in its place moves none of its siblings.
function placeChildren(parent, nodes) {
  const have = parent.childNodes;
  if (have.length === nodes.length && nodes.every((n, i) => have[i] === n)) return;
  const keep = new Set(nodes);
  for (let c = parent.firstChild; c;) {
    const after = c.nextSibling;
    if (!keep.has(c)) parent.removeChild(c);
    c = after;
  }
  nodes.forEach((n, i) => { if (have[i] !== n) parent.insertBefore(n, have[i] || null); });
}

function drawWindow(win, top, parentShown, next) {
  const shown = parentShown && win.visible && win.kind !== 'tooltip';
  // The server's version of the window's own fields (its children aside) tells a change.
  const own = `${top} ${win.ov}`;
  let entry = drawn.get(win.id);
  if (!entry || entry.own !== own || next.has(win.id)) {
    const reuse = entry && !next.has(win.id) ? entry.canvas : null;
    entry = { id: win.id, own, el: null, client: null, ownNodes: [], painted: [], measured: [], shown, sync: null, canvas: null };
    buildWindow(win, top, entry, reuse);
    toMeasure.push(entry);
  } else {
    if (entry.sync) entry.sync();
    if (entry.shown !== shown) toMeasure.push(entry);
    entry.shown = shown;
  }
  if (!next.has(win.id)) next.set(win.id, entry);
  const kids = stacked(win.children).map((c) => drawWindow(c, 0, shown, next));
  placeChildren(entry.client, entry.ownNodes.concat(kids));
  return entry.el;
}

function render() {
  renderChildren();
  const active = document.activeElement;
  const activeId = active && active.closest ? (active.closest('[data-id]') || {}).dataset : null;
  const keepId = activeId ? Number(activeId.id) : 0;
  const keep = keepId && (active.tagName === 'INPUT' || active.tagName === 'TEXTAREA') &&
    lastInput.id === keepId && Date.now() - lastInput.at < 1000 ? active.value : null;
  const selection = active && 'selectionStart' in active ? [active.selectionStart, active.selectionEnd] : null;
  const next = new Map();
  const tops = model.windows.map((w, i) => drawWindow(w, i + 1, true, next));
  placeChildren(screenEl, tops);
  drawn = next;
  const front = model.windows.find((w) => w.visible);
  document.title = front ? stripPrefixes(front.text) || 'Mirel' : 'Mirel';
  if (toMeasure.length) measureSoon();
  renderOverlay();
  focusDue = null;
  if (!overlayEl.hidden) return;
  const f = focusedWindow(model.windows);
  const target = f && screenEl.querySelector(`[data-id="${f.id}"] input, [data-id="${f.id}"] textarea, [data-id="${f.id}"] select`);
  if (target) {
    const same = keepId === f.id;  // the box the person is in, drawn anew
    if (keep !== null && same) target.value = keep;
    // focus() lays the page out first: a box the person is in gets it at once (keys typed
    // meanwhile would go nowhere), one on a page drawn anew once the frame is drawn. A box the
    // model moved the focus to shows the model's selection (all of it, after Tab).
    if (document.activeElement !== target) {
      if (same) target.focus({ preventScroll: true });
      else focusSoon(target, f.sel);
    }
    if (selection && same && target.setSelectionRange) {
      try { target.setSelectionRange(selection[0], selection[1]); } catch (e) { /* not a text box */ }
    }
  } else if (active && active !== document.body && screenEl.contains(active) &&
             !(keepId && lastInput.id === keepId && Date.now() - lastInput.at < 1000)) {
    // The focus went to a window with no box of the browser's (a button, a list): a box left
    // behind must not keep taking the typing (one the person just went into is theirs).
    active.blur();
  }
}

let focusDue = null;
function focusSoon(target, sel) {
  focusDue = target;
  requestAnimationFrame(() => {
    if (focusDue !== target) return;  // drawn again since: that render decided
    focusDue = null;
    if (!target.isConnected || document.activeElement === target) return;
    target.focus({ preventScroll: true });
    if (sel && target.setSelectionRange) {
      try { target.setSelectionRange(sel[0], sel[1]); } catch (e) { /* not a text box */ }
    }
  });
}

const KEYS = {
  Enter: 0x0D, Escape: 0x1B, Tab: 0x09, ' ': 0x20,
  ArrowLeft: 0x25, ArrowUp: 0x26, ArrowRight: 0x27, ArrowDown: 0x28,
};
// Keys a text box or a list of the browser's own keeps (typing, moving its caret or its choice).
const BOX_KEYS = new Set([' ', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown']);

function editingInBox() {
  const a = document.activeElement;
  return !!a && (a.tagName === 'TEXTAREA' || a.tagName === 'SELECT' ||
    (a.tagName === 'INPUT' && a.type !== 'checkbox' && a.type !== 'radio'));
}

// The dialog keys go to the model's focus; while that is on a window no one sees (or that is
// off), to the front window, whose dialog puts the focus on a window that is shown.
document.addEventListener('keydown', (ev) => {
  if (!overlayEl.hidden) {
    overlayKey(ev);
    return;
  }
  if (!(ev.key in KEYS) || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (BOX_KEYS.has(ev.key) && editingInBox()) return;
  ev.preventDefault();
  const f = focusedWindow(model.windows) || model.windows.find((w) => w.visible && w.enabled);
  if (!f) return;
  input(f, { type: 'key', vk: KEYS[ev.key], shift: ev.shiftKey });
});
// The browser's own press of a focused button or box on Space's release: the model had the key.
document.addEventListener('keyup', (ev) => {
  if (overlayEl.hidden && ev.key === ' ' && !editingInBox()) ev.preventDefault();
});

function ended(text) {
  screenEl.replaceChildren();
  overlayEl.hidden = true;
  const d = textDiv(text, 'ended');
  d.id = 'ended';
  document.body.appendChild(d);
}

// Documents the program opened (the shell's "open"): each new one goes to a new tab. A browser
// that blocks the tab gets a link in the status line instead.
let lastOpened = null;
// A document of the program is read with the view key; a web address is the web's.
const documentAddress = (d) => (d.url.startsWith('/document/') ? viewed(d.url) : d.url);
function openDocuments() {
  const opened = model.opened || [];
  const newest = opened.reduce((m, d) => Math.max(m, d.id), 0);
  if (lastOpened === null) { lastOpened = newest; return; }  // opened before this page loaded
  for (const d of opened) {
    if (d.id <= lastOpened) continue;
    const tab = window.open('about:blank', '_blank');
    if (tab) {
      tab.opener = null;
      tab.location.href = new URL(documentAddress(d), window.location.href).href;
    } else {
      const a = document.createElement('a');
      a.href = documentAddress(d);
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.textContent = `Open ${d.target}`;
      statusEl.replaceChildren(a);
    }
  }
  lastOpened = Math.max(lastOpened, newest);
}

// A poll's answer holds only the windows changed since the version asked from: an unchanged one
// (with all its children) comes as { id, keep } and the one held stands for it. Null when one is
// not held (the next poll then asks for the whole model).
function merged(next) {
  const held = new Map();
  const index = (w) => { held.set(w.id, w); for (const c of w.children) index(c); };
  let whole = true;
  const resolve = (w) => {
    if (w.keep) {
      if (!held.size) model.windows.forEach(index);
      const h = held.get(w.id);
      if (!h) whole = false;
      return h;
    }
    w.children = w.children.map(resolve);
    return w;
  };
  next.windows = next.windows.map(resolve);
  return whole ? next : null;
}

async function poll() {
  // The texts are laid out in the model's font: none is drawn before it is there.
  try {
    await Promise.all([document.fonts.load('12px "Mirel Sans"'), document.fonts.load('bold 12px "Mirel Sans"')]);
  } catch (e) { /* drawn with the fallback, and counted where it runs wider */ }
  let whole = true;  // the next poll asks for the whole model
  for (let failures = 0; failures < 3;) {
    let r;
    try {
      r = await call(`/model?since=${whole ? 0 : model.version}`);
    } catch (e) {
      failures++;
      await new Promise((ok) => setTimeout(ok, 500));
      continue;
    }
    if (r.status === 403) {
      forgetSession();
      return ended(session ? 'This page\'s session is not the program\'s: it was opened by an earlier run, or ' +
        'in another browser. Open the start address the program printed.'
        : 'This page holds no session of the program. Open the start address the program printed: ' +
        'it works once, in the first browser that opens it.');
    }
    if (r.status === 503) return ended('The program has ended.');
    if (!r.ok) { failures++; continue; }
    failures = 0;
    const answer = await r.json();
    const next = merged(answer);
    whole = !next;
    if (next && next.version !== model.version) {
      model = next;
      statusEl.textContent = '';
      render();
      openDocuments();
      document.body.dataset.version = String(model.version);
    }
  }
  ended('The program has ended.');
}

// The page of a used start address: the browser that claimed it goes back to its page.
if (document.body.id === 'refused') {
  if (session) location.replace('/');
} else {
  poll();
}
