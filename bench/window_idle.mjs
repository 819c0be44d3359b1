// Idle cost of the signed-in fleet page in the real window: build/app/brevane under its own Xvfb
// with a temporary HOME and data directory, the first administrator registered through the page,
// a dozen servers added, then the CPU time of the window's whole process tree (the core and the web
// engine's processes) over a quiet minute, as a share of one core.
//   node bench/window_idle.mjs [--seconds 60] [--servers 12]
// Needs Xvfb and a Secret Service on the session bus (bench/window_idle.sh provides both).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const seconds = arg('seconds', 60);
const serverCount = arg('servers', 12);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');
const TICK = 100; // clock ticks per second of /proc/<pid>/stat

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function bounded(p, ms, what) {
  let t;
  const limit = new Promise((_, reject) => (t = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([p, limit]);
  } finally {
    clearTimeout(t);
  }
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

async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await bounded(
    new Promise((resolve) => {
      let text = '';
      child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(':' + text.trim());
      });
    }),
    15000,
    'Xvfb',
  );
  return { child, display };
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(t);
}

// The page target of the window over the web engine's DevTools endpoint.
async function connectPage(port) {
  let target;
  for (let i = 0; i < 100 && !target; i++) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      target = list.find((t) => t.type === 'page' && t.url.startsWith('brevane://app/'));
    } catch {
      /* not listening yet */
    }
    if (!target) await sleep(300);
  }
  if (!target) throw new Error('no page target of the window');
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await bounded(new Promise((resolve, reject) => ((ws.onopen = resolve), (ws.onerror = reject))), 10000, 'DevTools socket');
  let next = 0;
  const waiting = new Map();
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.id && waiting.has(m.id)) waiting.get(m.id)(m), waiting.delete(m.id);
  };
  const send = (method, params = {}) =>
    bounded(
      new Promise((resolve, reject) => {
        const id = ++next;
        waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
        ws.send(JSON.stringify({ id, method, params }));
      }),
      15000,
      method,
    );
  const evaluate = async (fn, a) => {
    const r = await send('Runtime.evaluate', { expression: `(${fn})(${JSON.stringify(a)})`, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page script failed: ${r.exceptionDetails.text}`);
    return r.result.value;
  };
  const waitFor = async (fn, what, ms = 30000) => {
    const end = Date.now() + ms;
    // A page that is still loading (no body yet) counts as not ready.
    while (!(await evaluate(fn).catch(() => false))) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  };
  const invoke = (command, args = {}) =>
    evaluate(({ command, args }) => window.__BREVANE_BRIDGE__.invoke(command, JSON.stringify(args)).then((t) => ({ ok: true, value: t }), (e) => ({ ok: false, error: String(e) })), { command, args });
  return { evaluate, waitFor, invoke, close: () => ws.close() };
}

// utime + stime of pid and every process below it, in clock ticks.
function treeTicks(pid) {
  const children = new Map();
  const own = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(f[1]);
      own.set(Number(d), { ticks: Number(f[11]) + Number(f[12]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      /* gone meanwhile */
    }
  }
  const out = new Map();
  const walk = (p) => {
    if (own.has(p)) out.set(p, own.get(p));
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-idle-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb;
let app;
let page;
try {
  xvfb = await startXvfb();
  const devtools = await freePort();
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    BREVANE_DATA_DIR: path.join(home, 'data'),
    DISPLAY: xvfb.display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools}`,
    ...(process.env.DBUS_SESSION_BUS_ADDRESS ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
  };
  app = spawn(path.join(buildDir, 'app', 'brevane'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  page = await bounded(connectPage(devtools), 90000, 'the window');
  await page.waitFor(() => document.body.innerText.includes('Register this machine') || !!document.querySelector('.bv-topbar'), 'the first screen', 60000);
  const reg = await page.invoke('register', { input: { username: 'admin', displayName: 'Idle Admin', password: 'idle-pass-1', email: '', org: { name: 'Idle Ops', contactEmail: '', website: '', phone: '', address: '' } } });
  if (!reg.ok) throw new Error(`register: ${reg.error}`);
  for (let i = 0; i < serverCount; i++) {
    const r = await page.invoke('add_server', { input: { name: `idle-${i + 1}`, host: `127.0.0.${i + 2}`, os: 'linux', source: 'manual', group: null, isSandbox: false, access: [], metricSource: 'none', pollIntervalSec: 15, tags: ['idle'] } });
    if (!r.ok) throw new Error(`add_server: ${r.error}`);
  }
  // The page as a user sees it after signing in: reloaded into the fleet.
  await page.evaluate(() => location.reload());
  page.close();
  page = await bounded(connectPage(devtools), 30000, 'the page after the reload');
  await page.waitFor(() => document.querySelectorAll('.bv-fleet-card').length > 0, 'the fleet cards', 60000);
  await sleep(10000); // start-up work settles
  const a = treeTicks(app.pid);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const b = treeTicks(app.pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let total = 0;
  const rows = [];
  for (const [pid, after] of b) {
    const used = (after.ticks - (a.get(pid)?.ticks ?? 0)) / TICK;
    total += used;
    rows.push(`  ${after.name.padEnd(18)} ${((100 * used) / wall).toFixed(2)} %`);
  }
  console.log(`idle fleet page, ${serverCount} servers, ${wall.toFixed(1)} s: ${((100 * total) / wall).toFixed(2)} % of one core`);
  console.log(rows.join('\n'));
} finally {
  if (page) page.close();
  await stop(app);
  await stop(xvfb && xvfb.child);
  fs.rmSync(home, { recursive: true, force: true });
}
