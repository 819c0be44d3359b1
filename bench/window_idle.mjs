// Idle cost of the signed-in fleet page in the real window: build/app/brevane under its own Xvfb
// with a temporary HOME and data directory, the first administrator registered through the page,
// a dozen servers added, then the CPU time of the window's whole process tree (the core and the web
// engine's processes) over a quiet minute, as a share of one core.
//   node bench/window_idle.mjs [--seconds 60] [--servers 12]
// Needs Xvfb and a Secret Service on the session bus (bench/window_idle.sh provides both).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { TICK, bounded, connectPage, freePort, sleep, startXvfb, stop, treeTicks, windowEnv } from './window_helpers.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const seconds = arg('seconds', 60);
const serverCount = arg('servers', 12);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-idle-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb;
let app;
let page;
try {
  xvfb = await startXvfb();
  const devtools = await freePort();
  const env = windowEnv(home, xvfb.display, devtools);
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
