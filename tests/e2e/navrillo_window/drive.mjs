// Drives the running window as a user would, through the web engine's DevTools protocol (what the
// page shows and holds) and real X input (clicks and keys), and checks Navrillo's native view on
// screenshots of the display. Every colour of the native view is one that nothing else on screen
// has, so its pixels are found by colour. Every wait is bounded; a failed check names its step.
//   node --experimental-websocket drive.mjs PORT DISPLAY SHOTS_DIR CONFIG_HOME
import { execFileSync } from 'node:child_process';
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
  await signIn();
  await serverMode();
  await keys();
  await filesMode();
  console.log('ok');
} catch (e) {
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
