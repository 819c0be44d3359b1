// The real window of the benchmarks: its Xvfb, the page over the web engine's DevTools endpoint,
// and the CPU time of a process tree.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const TICK = 100; // clock ticks per second of /proc/<pid>/stat

// The middle value of a list of figures (the mean of the two middle ones for an even count).
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A numeric command-line option (--name N), or the default.
export function numberArg(name, dflt) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
}
export async function bounded(p, ms, what) {
  let t;
  const limit = new Promise((_, reject) => (t = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([p, limit]);
  } finally {
    clearTimeout(t);
  }
}

// The tests' own helper: a port on 127.0.0.1 that was free a moment ago.
export { freePort } from '../tests/e2e/app_helpers.mjs';
import { devtoolsPage } from '../tests/e2e/devtools.mjs';

export async function startXvfb() {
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

export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(t);
}

// The page target of the window over the web engine's DevTools endpoint.
export async function connectPage(port) {
  const { send, evaluate, on, close } = await devtoolsPage(port, { waitMs: 30000 });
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
  return { send, evaluate, on, waitFor, invoke, close };
}

// utime + stime of pid and every process below it, in clock ticks.
export function treeTicks(pid) {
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


// The environment of build/app/brevane under the given display, with HOME, the XDG folders and the
// data directory below home and the DevTools endpoint on 127.0.0.1:devtools.
export function windowEnv(home, display, devtools) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    BREVANE_DATA_DIR: path.join(home, 'data'),
    DISPLAY: display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools}`,
    ...(process.env.DBUS_SESSION_BUS_ADDRESS ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
  };
}

// utime + stime of each thread of the given processes, in clock ticks, keyed "pid/tid" with the
// thread's name (which the web engine and Qt give their threads: VizCompositorTh, NetworkService...).
export function threadTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.set(`${pid}/${tid}`, { ticks: Number(f[11]) + Number(f[12]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
      } catch {
        /* gone meanwhile */
      }
    }
  }
  return out;
}

