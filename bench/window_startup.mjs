// Start-up of the real window: from the process start of build/app/brevane to its sign-in form
// usable (the password field there and enabled), on an installation that has its administrator,
// beside the reference: a bare QWebEngineView (bench_window_startup) from its process start to its
// blank page loaded, in the same run on the same display, the two started in turn. Median of --runs
// (10) each and their ratio; the goal is at most 1.5.
//   node bench/window_startup.mjs REFERENCE_PROGRAM [--runs 10]
// Needs Xvfb and a Secret Service on the session bus (bench/window_startup.sh provides both).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bounded, connectPage, freePort, median, numberArg, sleep, startXvfb, stop, windowEnv } from './window_helpers.mjs';

const reference = process.argv[2];
if (!reference || !fs.existsSync(reference)) throw new Error('usage: window_startup.mjs REFERENCE_PROGRAM [--runs 10]');
const runs = numberArg('runs', 10);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');
const exited = (child) => (child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((r) => child.once('exit', r)));

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-startup-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb;
let child;
let page;

// One start of the window: milliseconds from the spawn to the sign-in form usable.
async function windowStart(env, prepare) {
  const t0 = performance.now();
  child = spawn(path.join(buildDir, 'app', 'brevane'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  page = await bounded(connectPage(Number(env.QTWEBENGINE_REMOTE_DEBUGGING.split(':')[1])), 120000, 'the window');
  const ready = prepare
    ? () => document.body.innerText.includes('Register this machine') || !!document.querySelector('input[name=password]')
    : () => {
        const f = document.querySelector('input[name=password]');
        return !!f && !f.disabled;
      };
  for (const end = Date.now() + 120000; !(await page.evaluate(ready).catch(() => false)); await sleep(20))
    if (Date.now() > end) throw new Error('timed out waiting for the first screen');
  const ms = performance.now() - t0;
  if (prepare) await prepare(page);
  page.close();
  page = undefined;
  await stop(child);
  return ms;
}

// One start of the reference: milliseconds from the spawn to its "loaded" line.
async function referenceStart(env) {
  const t0 = performance.now();
  child = spawn(reference, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  await bounded(new Promise((resolve, reject) => {
    lines.on('line', (l) => (l === 'loaded' ? resolve() : reject(new Error(`reference: ${l}`))));
    exited(child).then(() => reject(new Error('the reference ended early')));
  }), 120000, 'the reference page');
  const ms = performance.now() - t0;
  await stop(child);
  return ms;
}

try {
  xvfb = await startXvfb();
  const env = windowEnv(home, xvfb.display, await freePort());
  // The installation's first start registers its administrator and signs out again, so that every
  // measured start shows the sign-in form.
  await windowStart(env, async (p) => {
    const r = await p.invoke('register', { input: { username: 'admin', displayName: 'Start Admin', password: 'start-pass-1', email: '', org: { name: 'Start Ops', contactEmail: '', website: '', phone: '', address: '' } } });
    if (!r.ok) throw new Error(`register: ${r.error}`);
    await p.invoke('logout');
    await p.evaluate(() => localStorage.clear());
  });
  const app = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    bare.push(await referenceStart(env));
    app.push(await windowStart(env));
  }
  const a = median(app) / 1000;
  const b = median(bare) / 1000;
  console.log(`bare QWebEngineView, blank page loaded: median ${b.toFixed(2)} s (${bare.map((x) => (x / 1000).toFixed(2)).join(' ')})`);
  console.log(`Brevane, sign-in form usable:           median ${a.toFixed(2)} s (${app.map((x) => (x / 1000).toFixed(2)).join(' ')})`);
  console.log(`ratio ${(a / b).toFixed(2)} (goal at most 1.5)`);
} finally {
  if (page) page.close();
  await stop(child);
  await stop(xvfb && xvfb.child);
  fs.rmSync(home, { recursive: true, force: true });
}
