// Drives the running window as a user would, through the web engine's DevTools protocol (what the
// page shows and holds) and real X input (clicks and keys), and checks Navrillo's native view on
// screenshots of the display. Every colour of the native view is one that nothing else on screen
// has, so its pixels are found by colour. Every wait is bounded; a failed check names its step.
// Then every control of the native views is walked (walk.py), in files mode and in a server's
// Files tab on a real sshd; a failed control is told by name and view, all of them at the end.
//   node --experimental-websocket drive.mjs PORT DISPLAY SHOTS_DIR CONFIG_HOME
// With WALK_APP (the window's pid and bus files, the walk's findings), WALK_SCRATCH (the folders
// the panes start in) and WALK_DESKTOP_LOG (what the desktop stand-ins were asked to start).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { devtoolsPage } from '../devtools.mjs';

const [port, display, shots, configHome] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const env = { ...process.env, DISPLAY: display };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WAIT_MS = 60000; // the longest any one step may take on a loaded machine
const NATIVE = Array(13).fill('ff00ff').join(',');

let step = 'start';
const say = (text) => console.log(`[${step}] ${text}`);

// ------------------------------------------------------------------ the screen
function shoot(name) {
  const file = path.join(shots, `${name}.png`);
  execFileSync('import', ['-window', 'root', file], { env });
  const [width, height] = execFileSync('convert', [file, '-format', '%w %h', 'info:']).toString().split(' ').map(Number);
  const raw = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
  return { file, width, height, raw };
}

const pixel = (img, x, y) => {
  const i = (y * img.width + x) * 3;
  return [img.raw[i], img.raw[i + 1], img.raw[i + 2]];
};
const isNative = ([r, g, b]) => r > 200 && g < 60 && b > 200;

// The bounding box and count of the native view's pixels.
function nativePixels(img) {
  let count = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = 0; y < img.height; y++)
    for (let x = 0; x < img.width; x++)
      if (isNative(pixel(img, x, y))) {
        count++;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
  return { count, box: count ? { x: x0, y: y0, w: x1 + 1 - x0, h: y1 + 1 - y0 } : null };
}

// A page rectangle (CSS pixels) in screen pixels: the window sits at the screen's top left corner
// and the web view fills it.
const onScreen = (r, zoom) => ({ x: Math.round(r.x * zoom), y: Math.round(r.y * zoom), w: Math.round(r.w * zoom), h: Math.round(r.h * zoom) });
const text = (r) => `${r.w}x${r.h} at (${r.x}, ${r.y})`;

// Null when the native view covers exactly the rectangle (its bounding box, and all but a few of
// the pixels along its inner edge), else what is wrong.
function coversExactly(img, rect) {
  const { box } = nativePixels(img);
  if (!box) return 'no native pixels on screen';
  if (box.x !== rect.x || box.y !== rect.y || box.w !== rect.w || box.h !== rect.h)
    return `the native view is ${text(box)}, the page asked for ${text(rect)}`;
  let missing = 0;
  for (let dx = 0; dx < rect.w; dx++)
    for (const y of [rect.y, rect.y + rect.h - 1]) if (!isNative(pixel(img, rect.x + dx, y))) missing++;
  for (let dy = 0; dy < rect.h; dy++)
    for (const x of [rect.x, rect.x + rect.w - 1]) if (!isNative(pixel(img, x, rect.y + dy))) missing++;
  const edge = 2 * (rect.w + rect.h);
  return missing > edge / 50 ? `${missing} of the rectangle's ${edge} edge pixels are not the native view's` : null;
}

function noNative(img) {
  const { count, box } = nativePixels(img);
  return count ? `${count} native pixels are still on screen, ${text(box)}` : null;
}

// Screenshots until `fault` finds none, within the bound; `before` runs ahead of each one.
async function screenUntil(name, fault, { before } = {}) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    if (before) await before();
    const img = shoot(name);
    const last = fault(img);
    if (!last) return img;
    if (Date.now() > end) throw new Error(`${step}: ${last} (${img.file})`);
    await sleep(300);
  }
}

// Screenshots until the native view covers exactly the element's present rectangle (the page may
// still be moving it into place), in the check's colours when `colours` is set. Gives the rectangle.
async function coversElement(name, selector, { colours = false } = {}) {
  let rect;
  await screenUntil(name, (img) => coversExactly(img, rect), {
    before: async () => {
      if (colours) await nativeColours();
      rect = onScreen(await rectOf(selector), zoom);
    },
  });
  return rect;
}

// ------------------------------------------------------------------ real X input
const xinput = (...args) => execFileSync('python3', [path.join(here, 'xinput.py'), ...args], { env });
const key = (combo) => xinput('key', combo);

// ------------------------------------------------------------------ the page
let page;
let zoom = 1;
async function connect() {
  page = await devtoolsPage(port, { waitMs: WAIT_MS });
  // After a reload the old document may still be there for a moment: only a new one counts.
  await until(() => !window.__reloading && !!window.__BREVANE_BRIDGE__ && !!document.body, 'the bridge');
  zoom = await page.evaluate(() => window.devicePixelRatio);
  // Every key the page sees, for the checks that it saw none.
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`), true);
  });
}

// The page loaded anew, and the link to it with it.
async function reload() {
  await page.evaluate(() => {
    window.__reloading = true;
    location.reload();
  });
  page.close();
  await connect();
}

async function until(fn, what, arg) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const value = await page.evaluate(fn, arg).catch(() => false);
    if (value) return value;
    if (Date.now() > end) throw new Error(`${step}: timed out waiting for ${what}`);
    await sleep(150);
  }
}

async function invoke(name, args = {}) {
  const answer = await page.evaluate(
    ({ name, args }) =>
      window.__BREVANE_BRIDGE__.invoke(name, JSON.stringify(args)).then(
        (v) => ({ ok: v }),
        (e) => ({ err: String(e) }),
      ),
    { name, args },
  );
  if (answer.err !== undefined) return { error: answer.err };
  return { value: typeof answer.ok === 'string' && answer.ok !== '' ? JSON.parse(answer.ok) : answer.ok };
}
async function must(name, args) {
  const r = await invoke(name, args);
  if (r.error !== undefined) throw new Error(`${step}: ${name}: ${r.error}`);
  return r.value;
}

const rectOf = (selector) =>
  until(
    (s) => {
      const el = document.querySelector(s);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
    },
    selector,
    selector,
  );

async function clickOn(selector) {
  const r = onScreen(await rectOf(selector), zoom);
  xinput('click', String(r.x + Math.floor(r.w / 2)), String(r.y + Math.floor(r.h / 2)));
}

// The file manager's tabs as it keeps them in its settings file (a side never saved has one tab).
function tabCount() {
  const file = path.join(configHome, 'com.morvenly.brevane', 'navrillo-defaults.json');
  let values = {};
  try {
    values = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    /* not written yet */
  }
  const side = (name) => (Array.isArray(values[`brevane.files.${name}`]) ? values[`brevane.files.${name}`].length || 1 : 1);
  return side('leftTabPaths') + side('rightTabPaths');
}
async function tabsBecome(n) {
  const end = Date.now() + WAIT_MS;
  while (tabCount() !== n) {
    if (Date.now() > end) throw new Error(`${step}: the file manager has ${tabCount()} tabs, not ${n}`);
    await sleep(150);
  }
}

// The page's own theme reaches the view once the page has attached it, and may land after a
// screenshot already showed the check's colours: every check of the view's place sends them again
// before its screenshot, so the page's colours arriving late cannot hide a view that is there.
const nativeColours = () => must('nvl_theme', { colors: NATIVE, dark: true, contrast: false });

// ------------------------------------------------------------------ the run
async function signIn() {
  step = 'sign in';
  await connect();
  if ((await must('nvl_supported')) !== true) throw new Error('the window reports no Navrillo');
  await must('register', {
    input: { username: 'admin', password: 'correct horse 1', displayName: 'Ada', email: 'ada@example.com', org: { name: 'Acme', contactEmail: 'ops@acme.test' } },
  });
  const auth = await must('add_auth', { input: { name: 'login', kind: 'password', hint: 'nobody', secret: 'x' } });
  await must('add_server', {
    input: {
      name: 'alpha', host: '127.0.0.1', tags: [], group: null, os: 'linux', source: 'manual', isSandbox: false,
      access: [{ protocol: 'ssh', port: 9, authId: auth.id }], metricSource: 'ssh', pollIntervalSec: 60,
    },
  });
  // The page as the user sees it once signed in.
  await reload();
  await until(() => !!document.querySelector('.bv-topbar') && !!document.querySelector('[aria-label="Search servers"]'), 'the servers page');
}

// Server mode as the page places it: the server card's files button opens the native overlay over
// the main area; the account menu over it takes the view away, and closing the menu brings it back
// at the same place; closing the files leaves nothing native on screen.
async function serverMode() {
  step = 'server mode';
  // The list view shows each server's actions, its files among them.
  await clickOn('button[aria-label="List view"]');
  await clickOn('button[title^="Browse this server\'s files"]');
  const surface = await coversElement('server-files', '.bv-native-files-surface', { colours: true });
  say(`the server files cover ${text(surface)}`);

  step = 'server mode, menu over it';
  await clickOn('button[aria-label="Account"]');
  await drawnOver('server-files-menu', '.bv-account-menu', 'the account menu');
  // A click beside the menu closes it, as a user closes a menu.
  await clickOn('.bv-topbar-crumb');
  // At the surface's present place: the page may have laid itself out anew meanwhile.
  await coversElement('server-files-menu-closed', '.bv-native-files-surface', { colours: true });
  say('the account menu hid the view and closing it showed the view again at its place');

  step = 'server mode, close';
  await clickOn('.bv-native-files-head button');
  await until(() => !document.querySelector('.bv-native-files-surface'), 'the files overlay to close');
  await screenUntil('server-files-closed', noNative);
  say('closing the files removed the view');
}


// ------------------------------------------------------------------ every control, walked
// walk.py finds the native views' controls through AT-SPI and clicks each (see its opening
// comment); its findings come back one JSON line a control. They are kept in $WALK_APP.walked, so
// that a walk that ended the window goes on after the window has started again (exit code 3 asks
// the run script for that) and the failures of every run are told at the end.
const walkState = `${process.env.WALK_APP}.walked`;
const walked = fs.existsSync(walkState) ? JSON.parse(fs.readFileSync(walkState, 'utf8')) : [];
const resuming = walked.length > 0;
class WindowEnded extends Error {}

function walkPy(args, seconds) {
  const pid = fs.readFileSync(`${process.env.WALK_APP}.pid`, 'utf8').trim();
  const bus = fs.readFileSync(`${process.env.WALK_APP}.bus`, 'utf8').trim();
  return new Promise((resolve) => {
    const child = spawn('/usr/bin/python3', ['-B', '-W', 'ignore', path.join(here, 'walk.py'), args[0], pid, ...args.slice(1)], {
      env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    // A hang guard only: the walk keeps its own time.
    const guard = setTimeout(() => child.kill('SIGKILL'), (seconds + 90) * 1000);
    child.on('close', (code) => {
      clearTimeout(guard);
      const lines = out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
      resolve({ code, lines, err: err.trim().split('\n').slice(-6).join('\n') });
    });
  });
}

function record(lines) {
  for (const l of lines) {
    walked.push(l);
    if (!['ok', 'began', 'complete'].includes(l.outcome)) console.log(`[walk] ${l.outcome}: "${l.control}" (${l.role}) in ${l.view}: ${l.detail}`);
  }
  fs.writeFileSync(walkState, JSON.stringify(walked));
}

// What every walk.py command is told: where things are kept, and the points that lead it into the
// native view over `surface` (the page's title, then `focus`, a place of the view's file list
// without rows, as fractions of the surface).
async function walkSettings(surface, focus) {
  const area = onScreen(await rectOf(surface), zoom);
  const crumb = onScreen(await rectOf('.bv-topbar-crumb'), zoom);
  return {
    scratch: process.env.WALK_SCRATCH,
    desktop_log: process.env.WALK_DESKTOP_LOG,
    shots,
    screen: [1400, 900],
    away: [crumb.x + Math.floor(crumb.w / 2), crumb.y + Math.floor(crumb.h / 2)],
    at: [area.x + Math.round(area.w * focus[0]), area.y + Math.round(area.h * focus[1])],
  };
}

// Walks one view; `settings` as walk.py takes them. The page must show the view already.
async function walkView(view, settings) {
  step = `walk, ${view}`;
  const done = walked.filter((l) => l.view === view && l.outcome !== 'unwalked').map((l) => l.where);
  // The view's time counts from its first walk, across the window's starts.
  let began = walked.find((l) => l.view === view && l.outcome === 'began');
  if (!began) {
    began = { view, outcome: 'began', at: Date.now(), control: '', role: '', where: '', detail: '' };
    record([began]);
  }
  const seconds = Math.max(20, Math.round(settings.seconds - (Date.now() - began.at) / 1000));
  const cfg = {
    ...(await walkSettings(settings.surface, settings.focus)),
    keys: settings.keys ?? [],
    done,
    depth: 3,
    seconds,
    fresh: settings.fresh ?? [],
  };
  const run = await walkPy(['walk', view, JSON.stringify(cfg)], seconds);
  record(run.lines);
  if (run.lines.some((l) => l.outcome === 'fatal' && l.detail === 'the process ended')) throw new WindowEnded();
  if (run.code !== 0) throw new Error(`${step}: the walk failed: ${run.err}`);
  say(`${run.lines.length} controls: ${run.lines.filter((l) => l.outcome === 'ok').length} acted`);
}

// Files to act on in the scratch folders the panes start in.
function fillScratch() {
  const left = path.join(process.env.WALK_SCRATCH, 'left');
  const right = path.join(process.env.WALK_SCRATCH, 'right');
  fs.mkdirSync(path.join(left, 'Folder A', 'inner'), { recursive: true });
  fs.writeFileSync(path.join(left, 'Folder A', 'inner', 'deep.txt'), 'inner\n');
  fs.writeFileSync(path.join(left, 'notes.txt'), 'plain text\n');
  fs.writeFileSync(path.join(left, 'readme.md'), '# Title\n\nBody\n');
  fs.writeFileSync(path.join(left, 'blob.bin'), Buffer.alloc(200000, 7));
  // A 1x1 PNG.
  fs.writeFileSync(
    path.join(left, 'picture.png'),
    Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC', 'base64'),
  );
  fs.writeFileSync(path.join(right, 'other.txt'), 'right side\n');
}

// What the walk writes on the server before a refresh starts with this; the drive removes it.
const FRESH = 'navrillo-walk-new-';
const finished = (view) => walked.some((l) => l.view === view && l.outcome === 'complete');
const complete = (view) => record([{ view, outcome: 'complete', control: '', role: '', where: '', detail: '' }]);

// Files mode: the ribbon and each popover it opens, the sidebar, tabs, the pane toolbar and its
// menus, the preview and inspectors of the file the walk selects (Down), and what they open.
async function walkFiles() {
  if (finished('files')) return;
  await clickOn('[data-section="files"]');
  await until(() => !!document.querySelector('.bv-navrillo-surface'), 'the Navrillo page to attach');
  await sleep(1500);
  await walkView('files', {
    surface: '.bv-main',
    focus: [0.6, 0.92],
    keys: ['Down'],
    seconds: 150,
    // The sidebar's refresh looks again for cloud folders: a WebDAV drive mounted through GVFS
    // (a folder in the window's runtime folder, as GVFS shows one) just before shows as a new place.
    fresh: [1, 2].map((n) => `${path.dirname(configHome)}/run/gvfs/dav:host=127.0.0.1,user=walk${n}/`),
  });
  complete('files');
}

// The ribbon's figures while the page shows it: CPU moves under a busy loop within 6 s. The network
// figure leaves out the loopback interface and test traffic may only go to 127.0.0.1, so no test
// can move it: within 6 s of its popover opening it must read a rate that agrees with
// /proc/net/dev's non-loopback counters over the same time (0 on an idle machine is correct).
async function ribbonFigures() {
  if (finished('ribbon')) return;
  step = 'walk, ribbon figures';
  await clickOn('[data-section="files"]');
  await until(() => !!document.querySelector('.bv-navrillo-surface'), 'the Navrillo page to attach');
  const run = await walkPy(['figures', JSON.stringify(await walkSettings('.bv-main', [0.6, 0.92]))], 30);
  record(run.lines);
  if (run.code !== 0) throw new Error(`${step}: ${run.err}`);
  complete('ribbon');
}

// A server's Files tab against a real sshd on 127.0.0.1: its toolbar, both panes and what they open.
async function walkServerFiles() {
  if (finished('server files')) return;
  step = 'walk, server files';
  // The browser tests' sshd on 127.0.0.1 and its test account (their helpers need the web
  // front-end's packages, so only this step loads them).
  const { SSH_PASSWORD, SSH_USER, startSshd } = await import('../app_helpers.mjs');
  const sshd = await startSshd();
  try {
    const auth = await must('add_auth', { input: { name: 'fixture login', kind: 'password', hint: SSH_USER, secret: SSH_PASSWORD } });
    await must('add_server', {
      input: {
        name: 'fixture', host: '127.0.0.1', tags: [], group: null, os: 'linux', source: 'manual', isSandbox: false,
        access: [{ protocol: 'ssh', port: sshd.port, authId: auth.id }], metricSource: 'ssh', pollIntervalSec: 60,
      },
    });
    // Leaving the files section takes the file manager away; the servers page lists the new server.
    await clickOn('[data-section="servers"]');
    await screenUntil('walk-servers', noNative);
    await clickOn('button[aria-label="List view"]');
    const button = await until(() => {
      for (const b of document.querySelectorAll('button[title^="Browse this server"]')) {
        let row = b;
        for (let i = 0; i < 8 && row && !/\bfixture\b/.test(row.innerText ?? ''); i++) row = row.parentElement;
        if (row && /\bfixture\b/.test(row.innerText) && !/\balpha\b/.test(row.innerText)) {
          const r = b.getBoundingClientRect();
          return { x: r.left, y: r.top, w: r.width, h: r.height };
        }
      }
      return null;
    }, 'the files button of the fixture server');
    const r = onScreen(button, zoom);
    xinput('click', String(r.x + Math.floor(r.w / 2)), String(r.y + Math.floor(r.h / 2)));
    await rectOf('.bv-native-files-surface');
    // Connected: the server's side lists the test account's home.
    await sleep(4000);
    shoot('walk-server-files');
    await walkView('server files', {
      surface: '.bv-native-files-surface',
      focus: [0.25, 0.6],
      seconds: 45,
      // The server's side lists the account's home: its refresh shows a file written just before.
      fresh: [1, 2].map((n) => path.join(sshd.home, `${FRESH}${process.pid}-${n}.txt`)),
    });
    complete('server files');
  } finally {
    for (const f of fs.readdirSync(sshd.home)) if (f.startsWith(FRESH)) fs.rmSync(path.join(sshd.home, f), { force: true });
    await sshd.stop();
  }
}

// Every failure of the walk at once, each with its control and view.
function walkVerdict() {
  // Every control and what became of it, beside the screenshots.
  fs.writeFileSync(path.join(shots, 'walk.json'), JSON.stringify(walked.filter((l) => l.control), null, 1));
  const bad = walked.filter((l) => l.outcome === 'fatal' || l.outcome === 'dead');
  const inert = walked.filter((l) => l.outcome === 'inert');
  const acted = walked.filter((l) => l.outcome === 'ok').length;
  // Coverage, for a person to read: controls the view's time did not reach, or that what opens
  // them did not show again, are counted, not failed.
  const unwalked = walked.filter((l) => l.outcome === 'unwalked' || l.outcome === 'unreached').length;
  console.log(`[walk] ${acted} controls acted, ${bad.length} failed, ${unwalked} not reached, ${inert.length} left alone on purpose:`);
  for (const l of inert) console.log(`[walk]   inert: "${l.control}" in ${l.view}: ${l.detail}`);
  if (bad.length)
    throw new Error(
      `walk: ${bad.length} controls failed:\n${bad.map((l) => `  ${l.outcome}: "${l.control}" (${l.role}) in ${l.view}: ${l.detail}`).join('\n')}`,
    );
}

async function walkAll() {
  fillScratch();
  await walkFiles();
  await ribbonFigures();
  await walkServerFiles();
  walkVerdict();
}

async function signInAgain() {
  step = 'sign in again';
  await connect();
  await must('login', { username: 'admin', password: 'correct horse 1' });
  await reload();
  await until(() => !!document.querySelector('.bv-topbar'), 'the signed-in page');
}

// The rectangle where the page draws something of its own (a dialog, a menu): its pixels there are
// the page's, none the native view's.
function pageDrawn(img, r, what) {
  let native = 0;
  for (let y = r.y; y < r.y + r.h; y++) for (let x = r.x; x < r.x + r.w; x++) if (isNative(pixel(img, x, y))) native++;
  return native ? `${native} pixels of ${what} are the native view's` : null;
}

// Keyboard routing, with the files view placed beside the servers page's search field: keys typed
// into the field are the page's (Ctrl+A selects the field's text, Ctrl+T opens no tab), keys after a
// click into the native view are the file manager's (Ctrl+T opens a tab, Ctrl+A selects the files)
// and never reach the page.
async function keys() {
  step = 'keys, files mode placed';
  const field = await rectOf('[aria-label="Search servers"]');
  const main = await rectOf('.bv-main');
  // Below the page's toolbar, clear of the field.
  const placed = { x: Math.round(main.x + 40), y: Math.round(field.y + field.h + 120), w: 600, h: 360 };
  await must('nvl_attach', placed);
  const rect = onScreen(placed, zoom);
  await screenUntil('keys-placed', (img) => coversExactly(img, rect), { before: nativeColours });

  step = 'keys, focus in the page field';
  const tabs = tabCount();
  await clickOn('[aria-label="Search servers"]');
  await until(() => document.activeElement?.getAttribute('aria-label') === 'Search servers', 'the field to take the focus');
  xinput('type', 'alpha');
  await until(() => document.activeElement?.value === 'alpha', 'the typed text');
  key('ctrl+a');
  await until(() => {
    const f = document.activeElement;
    return f.selectionStart === 0 && f.selectionEnd === f.value.length;
  }, 'Ctrl+A to select the field\'s text');
  key('ctrl+t');
  // Keys arrive in order: once the next one has reached the field, Ctrl+T has been dealt with.
  xinput('type', 'z');
  await until(() => document.activeElement?.value === 'z', 'the key after Ctrl+T');
  if (tabCount() !== tabs) throw new Error(`${step}: Ctrl+T in the page's field opened a native tab`);
  const seen = await page.evaluate(() => window.__keys.join(' '));
  if (!seen.includes('ctrl+a') || !seen.includes('ctrl+t')) throw new Error(`${step}: the page saw only: ${seen}`);
  say('Ctrl+A selected the field\'s text and Ctrl+T opened no native tab');

  step = 'keys, focus in the native view';
  await page.evaluate(() => (window.__keys = []));
  // The file list's empty area, low in the view.
  xinput('click', String(rect.x + Math.round(rect.w * 0.6)), String(rect.y + rect.h - 30));
  await until(() => !document.hasFocus(), 'the page to lose the keyboard to the native view');
  key('ctrl+t');
  await tabsBecome(tabs + 1);
  key('ctrl+a');
  key('ctrl+t');
  await tabsBecome(tabs + 2);
  shoot('keys-native');
  const reached = await page.evaluate(() => ({ keys: window.__keys.join(' '), value: document.querySelector('[aria-label="Search servers"]').value }));
  if (reached.keys !== '') throw new Error(`${step}: keys for the native view reached the page: ${reached.keys}`);
  if (reached.value !== 'z') throw new Error(`${step}: the page's field changed to ${JSON.stringify(reached.value)}`);
  say('Ctrl+T opened native tabs, and the page saw none of the keys');

  step = 'keys, detach';
  await must('nvl_detach');
  await screenUntil('keys-detached', noNative);
  say('nvl_detach left no native pixels');
}

// Files mode as the page places it: the Navrillo page attaches the whole file manager over the main
// area, a dialog opened over it takes the view away and closing the dialog brings it back at the
// same place; leaving the page detaches it; signing out from the account menu leaves nothing.
async function filesMode() {
  step = 'files mode';
  await clickOn('[data-section="files"]');
  await until(() => !!document.querySelector('.bv-navrillo-surface'), 'the Navrillo page to attach');
  const main = await coversElement('files', '.bv-main', { colours: true });
  say(`the file manager covers the main area, ${text(main)}`);

  step = 'files mode, dialog over it';
  await clickOn('button[aria-label="About Brevane"]');
  await drawnOver('files-dialog', '.bv-modal', 'the About dialog');
  key('Escape');
  await until(() => !document.querySelector('.bv-modal'), 'the dialog to close');
  await coversElement('files-dialog-closed', '.bv-main', { colours: true });
  say('the About dialog showed over the main area and the view came back at its place');

  step = 'files mode, leave the page';
  await clickOn('[data-section="servers"]');
  await screenUntil('files-left', noNative);
  await clickOn('[data-section="files"]');
  await coversElement('files-again', '.bv-main', { colours: true });
  say('leaving the page detached the view and coming back attached it again');

  step = 'files mode, sign out';
  await clickOn('button[aria-label="Account"]');
  await clickOn('.bv-account-menu .bv-menu-entry.danger');
  await until(() => !document.querySelector('.bv-topbar'), 'the sign-in screen');
  // Nothing native may come back: a place the page asks for now is refused, and the screen stays
  // clear after that answer.
  const refused = await invoke('nvl_attach', { x: main.x, y: main.y, w: main.w, h: main.h });
  if (refused.error === undefined) throw new Error(`${step}: nvl_attach was accepted after sign-out`);
  await screenUntil('signed-out', noNative);
  say(`sign-out left nothing native (a new attach: ${refused.error})`);

  step = 'files mode after sign-out';
  await must('login', { username: 'admin', password: 'correct horse 1' });
  await reload();
  await clickOn('[data-section="files"]');
  await coversElement('files-after-sign-in', '.bv-main', { colours: true });
  say('signed in again, the file manager shows afresh');

  // The page's theme switch restyles the view in the page's colours: light, then dark again, seen
  // in the middle of the file list (screenshots to look at).
  step = 'files mode, page theme';
  const area = onScreen(await rectOf('.bv-main'), zoom);
  const middle = (img) => pixel(img, area.x + Math.round(area.w * 0.6), area.y + Math.round(area.h * 0.75));
  const light = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b > 160;
  await clickOn('.bv-theme-toggle button[aria-label="Light"]');
  await screenUntil('files-light', (img) => noNative(img) ?? (light(middle(img)) ? null : `the file list is still dark, ${middle(img)}`));
  await clickOn('.bv-theme-toggle button[aria-label="Dark"]');
  await screenUntil('files-dark', (img) => (light(middle(img)) ? `the file list is still light, ${middle(img)}` : null));
  say('the theme switch restyled the view in the page\'s colours');
}

// What the page draws over the view is on screen, in its own colour: most of a column just inside
// its left edge (clear of the rounded corners) is the element's background colour.
function ownColour(img, r, css, what) {
  const want = (css.match(/\d+/g) ?? []).slice(0, 3).map(Number);
  let same = 0, all = 0;
  for (let y = r.y + 16; y < r.y + r.h - 16; y += 3) {
    all++;
    const p = pixel(img, r.x + 3, y);
    if (p.every((v, i) => Math.abs(v - want[i]) <= 10)) same++;
  }
  return same < all * 0.8 ? `${what} is not on screen: its colour (${css}) shows at ${same} of ${all} points` : null;
}

// The element is drawn over the main area, none of it in the native view's colour.
async function drawnOver(name, selector, what) {
  const r = onScreen(await rectOf(selector), zoom);
  const css = await page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);
  await screenUntil(name, (img) => noNative(img) ?? pageDrawn(img, r, what) ?? ownColour(img, r, css, what));
}

try {
  if (resuming) {
    await signInAgain();
  } else {
    await signIn();
    await serverMode();
    await keys();
    await filesMode();
  }
  await walkAll();
  console.log('ok');
} catch (e) {
  if (e instanceof WindowEnded) {
    console.log(`[${step}] the window ended; the walk goes on once it has started again`);
    process.exit(3);
  }
  console.log(`FAILED ${e.message}`);
  process.exitCode = 1;
  // What the window showed when the step gave up.
  try {
    shoot('failed');
    console.log(`the page ${await page.evaluate(() => (document.hasFocus() ? 'has' : 'lacks'))} the focus and saw the keys: ${await page.evaluate(() => window.__keys.join(' '))}`);
    console.log(`the page: ${(await page.evaluate(() => document.body.innerText)).replace(/\s+/g, ' ').slice(0, 600)}`);
  } catch {
    /* the window is gone */
  }
} finally {
  page?.close();
}
// Whatever the helpers left open (the sshd helpers' handles, a socket closing), the drive is over.
process.exit(process.exitCode ?? 0);
