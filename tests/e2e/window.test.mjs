// The real window: build/app/brevane under its own Xvfb, with a temporary HOME and data
// directory. The page comes from the embedded assets and its calls cross the QWebChannel bridge; one
// test drives the page over the web engine's DevTools endpoint through registration, sign-out and the
// remembered sign-in across a restart of the window.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {
  assert, assertEqual, buildDir, mkScreenshotDir, runAll, screenshotDir, stopChild, test, withTimeout,
} from './harness.mjs';
import { devtoolsPage } from './devtools.mjs';
import { addVncDesk, startSshd } from './app_helpers.mjs';

// Xvfb on a free display (-displayfd), stopped by the caller.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await withTimeout(
    new Promise((resolve, reject) => {
      let text = '';
      child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(':' + text.trim());
      });
      child.once('exit', () => reject(new Error('Xvfb ended before it gave a display')));
    }),
    15000,
    'Xvfb',
  );
  return { child, display };
}

// Collects the app's stderr lines and lets a test wait for one.
function lineWatcher(stream) {
  const lines = [];
  const waiters = [];
  const rl = readline.createInterface({ input: stream });
  rl.on('line', (line) => {
    lines.push(line);
    for (const w of waiters.slice()) {
      const m = line.match(w.re);
      if (m) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(m);
      }
    }
  });
  return {
    lines,
    wait(re, ms, what) {
      const seen = lines.map((l) => l.match(re)).find(Boolean);
      if (seen) return Promise.resolve(seen);
      return withTimeout(new Promise((resolve) => waiters.push({ re, resolve })), ms, what);
    },
  };
}

function appEnv(home, dataDir, display) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    BREVANE_DATA_DIR: dataDir,
    DISPLAY: display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    BREVANE_TEST_RUN: '1',
    // The keychain stand-in behind sign-in talks to the Secret Service on the session bus (./run).
    ...(process.env.DBUS_SESSION_BUS_ADDRESS ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
  };
}

function exitOf(child) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

test('the window shows the embedded page and a page call reaches the core', async () => {
  const { home, dataDir } = windowHome();
  let xvfb;
  let app;
  let second;
  try {
    xvfb = await startXvfb();
    const env = appEnv(home, dataDir, xvfb.display);
    const exe = path.join(buildDir, 'app', 'brevane');
    app = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const log = lineWatcher(app.stderr);
    const failure = exitOf(app).then((code) => {
      throw new Error(`brevane ended early with ${code}:\n${log.lines.join('\n')}`);
    });
    const race = (p) => Promise.race([p, failure]);

    await race(log.wait(/^brevane: page loaded brevane:\/\/app\/index\.html$/, 60000, 'the page to load'));
    // The core's background work waits for the first screen.
    await race(log.wait(/^brevane: background work started$/, 60000, 'the background work to start'));
    const at = (re) => log.lines.findIndex((l) => re.test(l));
    assert(at(/^brevane: page loaded /) < at(/^brevane: background work started$/), `background work after the page:\n${log.lines.join('\n')}`);
    const probe = await race(log.wait(/^page: bridge probe: app_version (".*")/, 30000, 'the bridge probe'));
    const version = JSON.parse(probe[1]);
    assert(/^\d+\.\d+\.\d+/.test(version), `version text ${version}`);
    const text = await race(log.wait(/^brevane: page text: (.+)$/, 30000, 'the page text'));
    assert(text[1].trim().length > 0, 'the page shows text');
    assertEqual(fs.statSync(dataDir).mode & 0o777, 0o700, 'data directory mode');

    // A second start on the same data directory says so and leaves.
    second = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const secondLog = lineWatcher(second.stderr);
    const code = await withTimeout(exitOf(second), 30000, 'the second instance to exit');
    assert(code !== 0, 'the second instance exits non-zero');
    assert(
      secondLog.lines.some((l) => l.includes('Brevane is already running with the data directory')),
      `second instance says why: ${secondLog.lines.join(' | ')}`,
    );

    mkScreenshotDir();
    const shot = path.join(screenshotDir, 'foundation-window.png');
    const r = spawnSync('import', ['-display', xvfb.display, '-window', 'root', shot], { timeout: 20000 });
    assertEqual(r.status, 0, `screenshot (${r.stderr})`);
    failure.catch(() => {});
  } finally {
    await stopChild(second);
    await stopChild(app);
    await stopChild(xvfb && xvfb.child);
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// The page target of the window over its DevTools endpoint, with clicks, typing and commands.
async function connectPage(port) {
  assert(typeof WebSocket === 'function', 'this test needs the WebSocket client of node --experimental-websocket');
  const { send, evaluate, close } = await devtoolsPage(port);
  const waitFor = async (fn, arg, what, ms = 20000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      if (await evaluate(fn, arg)) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  // A real mouse click in the middle of the element, once the page has drawn it: a click before
  // often opens what the next one aims at, which a loaded machine renders a while later.
  const click = async (selector, text) => {
    const find = ({ selector, text }) =>
      [...document.querySelectorAll(selector)].some((e) => text === undefined || e.textContent.trim() === text);
    await waitFor(find, { selector, text }, `something to click at ${selector} ${text || ''}`);
    const box = await evaluate(
      ({ selector, text }) => {
        const el = [...document.querySelectorAll(selector)].find((e) => text === undefined || e.textContent.trim() === text);
        if (!el) return null;
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      },
      { selector, text },
    );
    assert(box, `nothing to click at ${selector} ${text || ''}`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  };
  // Typing into a field as a keyboard would: focus, then text input events.
  const type = async (selector, text) => {
    const found = await evaluate((s) => {
      const el = document.querySelector(s);
      if (!el) return false;
      el.focus();
      return document.activeElement === el;
    }, selector);
    assert(found, `no field ${selector}`);
    await send('Input.insertText', { text });
  };
  // A command through the page's own bridge object.
  const invoke = (command, args = {}) =>
    evaluate(
      ({ command, args }) =>
        window.__BREVANE_BRIDGE__.invoke(command, JSON.stringify(args)).then(
          (text) => ({ ok: true, value: text ? JSON.parse(text) : null }),
          (error) => ({ ok: false, error: String(error) }),
        ),
      { command, args },
    );
  return { send, evaluate, waitFor, click, type, invoke, close };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A home of its own for one app window, with its runtime folder and data directory.
function windowHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-window-'));
  fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  return { home, dataDir: path.join(home, 'data') };
}

// Starts the app window on the display with DevTools on the given port. `ready` waits for the page
// to ask auth_state and connects to it; `race` makes a wait fail at once when the app ends early.
function launchWindow(home, dataDir, display, devtools) {
  const env = { ...appEnv(home, dataDir, display), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools}` };
  const app = spawn(path.join(buildDir, 'app', 'brevane'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const log = lineWatcher(app.stderr);
  const failure = exitOf(app).then((code) => {
    throw new Error(`brevane ended early with ${code}:\n${log.lines.join('\n')}`);
  });
  failure.catch(() => {});
  const race = (p) => Promise.race([p, failure]);
  const ready = async () => {
    await race(log.wait(/^brevane: command auth_state answered ok: /, 60000, 'the page to ask auth_state'));
    return race(connectPage(devtools));
  };
  return { app, env, log, race, ready };
}

// One window on a display of its own for `body({ app, log, race, page, xvfb, must })`, everything
// it started stopped afterwards; `must(command, args)` answers a page call's value or throws.
async function withWindow(body) {
  const { home, dataDir } = windowHome();
  let xvfb;
  let w;
  let page;
  try {
    xvfb = await startXvfb();
    w = launchWindow(home, dataDir, xvfb.display, await freePort());
    page = await w.ready();
    const must = async (command, args) => {
      const r = await page.invoke(command, args);
      assert(r.ok, `${command}: ${r.error}`);
      return r.value;
    };
    await body({ ...w, page, xvfb, must });
  } finally {
    if (page) page.close();
    await stopChild(w && w.app);
    await stopChild(xvfb && xvfb.child);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

test('the window registers the first administrator through the gate and the QWebChannel bridge, and resumes a kept sign-in after a restart', async () => {
  const { home, dataDir } = windowHome();
  let xvfb;
  let app;
  let page;
  try {
    xvfb = await startXvfb();
    const w = launchWindow(home, dataDir, xvfb.display, await freePort());
    app = w.app;
    const { env, log, race } = w;
    page = await w.ready();
    assertEqual(await page.evaluate(() => window.__BREVANE_BRIDGE__.kind), 'app', 'bridge kind');

    // Before anyone signs in the gate refuses a command that needs a user.
    const refused = await page.invoke('list_users');
    assertEqual(refused.error, 'sign in to continue', 'list_users before sign-in');

    // First launch: register the administrator through the page's own form.
    await page.waitFor(() => document.body.innerText.includes('Register this machine'), undefined, 'the introduction');
    await page.click('button', 'Register this machine');
    await page.waitFor(() => !!document.querySelector('input[name=orgName]'), undefined, 'the registration form');
    await page.type('input[name=username]', 'admin');
    await page.type('input[name=password]', 'window-pass-1');
    await page.type('input[name=confirm]', 'window-pass-1');
    await page.type('input[name=orgName]', 'Window Ops');
    await page.click('form button[type=submit]');
    await page.waitFor(() => !!document.querySelector('.bv-topbar'), undefined, 'the working window');
    await race(log.wait(/^brevane: command register answered ok: /, 10000, 'the register answer in the log'));

    const state = await page.invoke('auth_state');
    assert(state.ok, `auth_state: ${state.error}`);
    assertEqual(state.value.currentUser && state.value.currentUser.username, 'admin', 'signed-in user');
    assertEqual(state.value.orgName, 'Window Ops', 'organisation name');
    assertEqual(state.value.dataDir, dataDir, 'data directory');
    const users = await page.invoke('list_users');
    assert(users.ok, `list_users after sign-in: ${users.error}`);
    assertEqual(users.value.map((u) => u.username).join(','), 'admin', 'users');

    await page.waitFor(() => document.body.innerText.includes('No servers yet'), undefined, 'the empty fleet');
    mkScreenshotDir();
    const shot = path.join(screenshotDir, 'foundation-window-signed-in.png');
    const r = spawnSync('import', ['-display', xvfb.display, '-window', 'root', shot], { timeout: 20000 });
    assertEqual(r.status, 0, `screenshot (${r.stderr})`);

    // Signed out and in again with "Keep me signed in" (ticked by default): the page keeps its marker
    // in the window's persistent profile and the core the session in the keychain, so the next start
    // of the window resumes it.
    await page.click('button[aria-label="Account"]');
    await page.click('[role=menuitem]', 'Sign out');
    await page.waitFor(() => !!document.querySelector('input[name=password]'), undefined, 'the sign-in screen');
    await page.type('input[name=username]', 'admin');
    await page.type('input[name=password]', 'window-pass-1');
    await page.click('form button[type=submit]');
    await page.waitFor(() => !!document.querySelector('.bv-topbar'), undefined, 'the working window again');
    await race(log.wait(/^brevane: command remember_session answered ok/, 10000, 'remember_session'));
    assertEqual(await page.evaluate(() => localStorage.getItem('bv.session')), '1', 'bv.session');
    // SIGTERM (what a desktop logout sends) ends the event loop in order: the profile writes the
    // marker to disk and the process exits with status 0.
    page.close();
    page = undefined;
    const ended = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })));
    app.kill('SIGTERM');
    const exit = await withTimeout(ended, 30000, 'the window to quit on SIGTERM');
    assertEqual(exit.code, 0, `exit status after SIGTERM (signal ${exit.signal})`);
    const devtools2 = await freePort();
    app = spawn(path.join(buildDir, 'app', 'brevane'), [], {
      env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools2}` },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const log2 = lineWatcher(app.stderr);
    await log2.wait(/^brevane: command resume_session answered ok: \{.*"username":"admin"/, 60000, 'the resumed session').catch((e) => {
      throw new Error(`${e.message}:\n${log2.lines.filter((l) => l.startsWith('brevane:')).join('\n')}`);
    });
    page = await connectPage(devtools2);
    await page.waitFor(() => !!document.querySelector('.bv-topbar'), undefined, 'the working window after a restart');
    const after = await page.invoke('auth_state');
    assertEqual(after.value.currentUser && after.value.currentUser.username, 'admin', 'user after the restart');
  } finally {
    if (page) page.close();
    await stopChild(app);
    await stopChild(xvfb && xvfb.child);
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// After a backup import the page's "Restart Brevane" starts the core again in the same process and
// window: the old core's sign-in is gone, the page loads afresh, and what the core serves is what the
// bundle holds.
test('the window restarts its core in place after a backup import', () => withWindow(async ({ app, log, race, page, xvfb, must }) => {
  await must('register', { input: { username: 'admin', displayName: 'Restore Admin', password: 'window-pass-1', email: '', org: { name: 'Restore Ops', contactEmail: '', website: '', phone: '', address: '' } } });
  const server = (name) => ({ input: { name, host: '127.0.0.1', group: '', os: 'linux', source: 'manual', metricSource: 'none', pollIntervalSec: 60 } });
  await must('add_server', server('kept-01'));
  const exported = await must('export_backup', { opts: { mode: 'password', password: 'bundle-pass', label: 'restart' } });
  await must('add_server', server('after-export'));
  // The old document stays a moment after the reload is asked for: only the new one counts.
  await page.evaluate(() => ((window.__reloading = true), location.reload())).catch(() => undefined);
  await page.waitFor(() => !window.__reloading && !!document.querySelector('[data-section="backup"]'), undefined, 'the side menu', 60000);

  await page.click('[data-section="backup"]');
  await page.waitFor(() => [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.includes('Restore')), undefined, 'the Restore tab');
  assert(await page.evaluate(() => {
    const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Restore'));
    tab?.click();
    return !!tab;
  }), 'a Restore tab');
  await page.waitFor(() => !!document.querySelector('.bv-import-form'), undefined, 'the import form');
  await page.type('.bv-import-form input[placeholder="~/Downloads/brevane-20260729-101500.bvbundle"]', exported.bundlePath);
  await page.type('.bv-import-form input[type=password]', 'bundle-pass');
  await page.click('.bv-import-form button', 'Import bundle…');
  await page.click('.bv-modal button', 'Replace all data');
  await page.waitFor(() => !!document.querySelector('.bv-import-result'), undefined, 'the import result', 120000);
  await page.evaluate(() => document.querySelector('.bv-import-result button')?.scrollIntoView({ block: 'center' }));
  mkScreenshotDir();
  const shot = path.join(screenshotDir, 'window-import-restart.png');
  const r = spawnSync('import', ['-display', xvfb.display, '-window', 'root', shot], { timeout: 20000 });
  assertEqual(r.status, 0, `screenshot (${r.stderr})`);

  await page.click('.bv-import-result button', 'Restart Brevane');
  await race(log.wait(/^brevane: core restarted$/, 60000, 'the core to restart'));
  // The page loads afresh against the new core, whose sign-in starts empty.
  await page.waitFor(() => !!document.querySelector('input[name=password]'), undefined, 'the sign-in screen after the restart', 60000).catch(async (e) => {
    throw new Error(`${e.message}:\n${log.lines.filter((l) => l.startsWith('brevane:')).slice(-20).join('\n')}`);
  });
  const state = await must('auth_state');
  assertEqual(state.currentUser ?? null, null, 'no user signed in on the restarted core');
  await page.type('input[name=username]', 'admin');
  await page.type('input[name=password]', 'window-pass-1');
  await page.click('form button[type=submit]');
  await page.waitFor(() => !!document.querySelector('.bv-topbar'), undefined, 'the working window after the restart');
  const names = (await must('list_servers')).map((s) => s.name);
  assertEqual(names.join(','), 'kept-01', 'servers after the restart');
  assertEqual(log.lines.filter((l) => l === 'brevane: core restarted').length, 1, 'one restart');
  assertEqual(log.lines.filter((l) => l === 'brevane: background work started').length, 2, 'background work of each core once');
  assert(app.exitCode === null, 'the process still runs');
}));

// The X clipboard of the window's display, read and offered with xclip.
function readXClipboard(display) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
}
// xclip keeps serving the text until it is stopped; the caller stops it.
function offerXClipboard(display, text) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-i', '-quiet'], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return child;
}

test('the window\'s page reaches the system clipboard: Copy puts text on it and a paste reads it', async () => {
  const { home, dataDir } = windowHome();
  let xvfb;
  let app;
  let page;
  let offer;
  try {
    xvfb = await startXvfb();
    const w = launchWindow(home, dataDir, xvfb.display, await freePort());
    app = w.app;
    const { env, log, race } = w;
    page = await w.ready();
    await page.waitFor(() => document.body.innerText.includes('Register this machine'), undefined, 'the introduction');
    await page.click('button', 'Register this machine');
    await page.waitFor(() => !!document.querySelector('input[name=orgName]'), undefined, 'the registration form');
    await page.type('input[name=username]', 'admin');
    await page.type('input[name=password]', 'window-pass-1');
    await page.type('input[name=confirm]', 'window-pass-1');
    await page.type('input[name=orgName]', 'Window Ops');
    await page.click('form button[type=submit]');
    await page.waitFor(() => !!document.querySelector('.bv-topbar'), undefined, 'the working window');
    await page.click('button[aria-label="Account"]');
    await page.click('[role=menuitem]', 'Sign out');
    await page.waitFor(() => !!document.querySelector('input[name=password]'), undefined, 'the sign-in screen');

    // The data folder's Copy button, clicked with the mouse: the path lands on the X clipboard.
    await page.click('button', 'Register a different organization?');
    await page.click('button', 'Copy');
    await page.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Copied'), undefined, 'the Copied answer');
    assertEqual(readXClipboard(xvfb.display), dataDir, 'the X clipboard after Copy');

    // Text another program put on the X clipboard is what the page's paste reads (the terminal's
    // Ctrl+V reads it the same way).
    offer = offerXClipboard(xvfb.display, 'systemctl status nginx');
    for (let i = 0; i < 100 && readXClipboard(xvfb.display) !== 'systemctl status nginx'; i++) await new Promise((r) => setTimeout(r, 100));
    assertEqual(readXClipboard(xvfb.display), 'systemctl status nginx', 'the offered text');
    const pasted = await page.evaluate(() => navigator.clipboard.readText().then((t) => t, (e) => `refused: ${e}`));
    assertEqual(pasted, 'systemctl status nginx', 'the text the page reads from the clipboard');
  } finally {
    if (page) page.close();
    await stopChild(offer);
    await stopChild(app);
    await stopChild(xvfb && xvfb.child);
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// The VNC desktop of the window tests (tests/e2e/vnc_peer.cpp): "port N" once it listens, then one
// "fill X Y W H RRGGBB" line at a time, each answered. Stopped by closing its input.
async function startVncPeer() {
  const child = spawn(path.join(buildDir, 'tests', 'e2e', 'brevane_vnc_peer'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = lineWatcher(child.stdout);
  const ended = exitOf(child).then((code) => {
    throw new Error(`the VNC peer ended with ${code}`);
  });
  ended.catch(() => {});
  const port = Number((await Promise.race([out.wait(/^port (\d+)$/, 30000, 'the VNC peer'), ended]))[1]);
  let answers = 0;
  const fill = async (x, y, w, h, rgb) => {
    child.stdin.write(`fill ${x} ${y} ${w} ${h} ${rgb.toString(16).padStart(6, '0')}\n`);
    answers++;
    const seen = () => out.lines.filter((l) => l === 'filled' || l === 'failed');
    for (const end = Date.now() + 10000; seen().length < answers; await new Promise((r) => setTimeout(r, 20)))
      if (Date.now() > end) throw new Error('the VNC peer did not answer a fill');
    assertEqual(seen()[answers - 1], 'filled', 'the VNC peer painted');
  };
  const stop = async () => {
    child.stdin.end();
    await stopChild(child);
  };
  return { port, fill, stop };
}

// The colours the window shows at page points: a DevTools screenshot of the page (what the
// compositor puts on screen, the picture worker's canvas included), read with ImageMagick.
async function shownColours(page, points, file) {
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  return points.map(({ x, y }) => {
    const r = spawnSync('convert', [file, '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '-depth', '8', 'txt:-'], { encoding: 'utf8', timeout: 20000 });
    const m = /#([0-9A-Fa-f]{6})/.exec(r.stdout);
    return m ? parseInt(m[1], 16) : -1;
  });
}

test('the window shows a VNC desktop drawn by the picture worker, and its changes', async () => {
  const { home, dataDir } = windowHome();
  let xvfb;
  let app;
  let page;
  let peer;
  let sshd;
  try {
    peer = await startVncPeer();
    sshd = await startSshd();
    await peer.fill(0, 0, 640, 400, 0x2050a0);
    await peer.fill(400, 240, 200, 120, 0xe03020);
    xvfb = await startXvfb();
    const w = launchWindow(home, dataDir, xvfb.display, await freePort());
    app = w.app;
    const { env, log, race } = w;
    page = await w.ready();
    const must = async (command, args) => {
      const r = await page.invoke(command, args);
      assert(r.ok, `${command}: ${r.error}`);
      return r.value;
    };
    const server = await addVncDesk(must, sshd.port, peer.port);
    // The fleet page lists the new server after a reload.
    await page.evaluate(() => ((window.__reloading = true), location.reload())).catch(() => undefined);
    const card = `.bv-fleet-card[data-server="${server.id}"]`;
    for (const end = Date.now() + 60000; !(await page.evaluate((c) => !window.__reloading && !!document.querySelector(c), card).catch(() => false)); await new Promise((r) => setTimeout(r, 200)))
      if (Date.now() > end) throw new Error('timed out waiting for the fleet card');
    const opened = await page.evaluate((c) => {
      const b = [...document.querySelectorAll(`${c} .bv-fleet-actions button`)].find((x) => x.textContent.includes('VNC'));
      b?.click();
      return !!b;
    }, card);
    assert(opened, 'a VNC button on the fleet card');
    // The size reached the page from the worker: only the worker's canvas reports it this way.
    await page.waitFor(() => document.querySelector('.bv-screen-canvas')?.dataset.screenSize === '640x400', undefined, 'the screen size from the picture worker', 60000).catch(async (e) => {
      const seen = await page.evaluate(() => `${document.querySelector('.bv-screen')?.innerText ?? 'no screen'} | canvas ${document.querySelector('.bv-screen-canvas')?.width}`);
      throw new Error(`${e.message}; the screen shows: ${seen}`);
    });
    // Page points of remote pixels: the canvas is scaled to fit its box, which takes the picture's
    // size once the first one is up, so it is measured again on every look.
    const remote = [[40, 40], [500, 300], [100, 300]];
    const points = async () => {
      const r = await page.evaluate(() => {
        const b = document.querySelector('.bv-screen-canvas').getBoundingClientRect();
        return { left: b.left, top: b.top, width: b.width, height: b.height };
      });
      return remote.map(([x, y]) => ({ x: r.left + ((x + 0.5) * r.width) / 640, y: r.top + ((y + 0.5) * r.height) / 400 }));
    };
    mkScreenshotDir();
    const file = path.join(screenshotDir, 'window-vnc.png');
    const expectShown = async (want, what) => {
      let got = [];
      for (const end = Date.now() + 30000; ; await new Promise((r) => setTimeout(r, 250))) {
        got = await shownColours(page, await points(), file);
        if (got.every((c, i) => c === want[i])) return;
        if (Date.now() > end) break;
      }
      throw new Error(`${what}: shown ${got.map((c) => c.toString(16))}, expected ${want.map((c) => c.toString(16))}`);
    };
    await expectShown([0x2050a0, 0xe03020, 0x2050a0], 'the first picture');
    // A change on the remote desktop reaches the screen; the rest stays as it was.
    await peer.fill(60, 260, 100, 80, 0x30d040);
    await expectShown([0x2050a0, 0xe03020, 0x30d040], 'the changed picture');
    const shown = await page.evaluate(() => document.querySelector('.bv-screen .callout.bad')?.textContent ?? '');
    assertEqual(shown, '', 'no screen error');
  } finally {
    if (page) page.close();
    await stopChild(app);
    await stopChild(xvfb && xvfb.child);
    if (peer) await peer.stop();
    if (sshd) await sshd.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

await runAll();
