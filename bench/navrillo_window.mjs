// Navrillo's native view in the real window: build/app/brevane under its own Xvfb with a temporary
// HOME and data directory, the first administrator registered through the page, then
//  - attach: from the page's nvl_attach to the first native frame on screen, median of 10, for a
//    files view built afresh (coming from server mode) and for one shown again after nvl_detach;
//  - layout: the window widened step by step as a resize drag does, with the Navrillo page open:
//    per step, the time from the page's layout of the new width to the native view's edge there,
//    and how long after the page's own pixels of that layout (a marker the page draws beside the
//    view, anchored as the view's edge is) the native edge reached the screen;
//  - memory: the window process's RSS before the first attach, after it, after 20 attach/detach
//    cycles, and after two rounds of 20 cycles that build and tear down files and server mode in
//    turn (the second round's growth is the steady one).
// The screen is watched through Xlib (bench/navrillo_window_screen.py), in a colour of the view's
// that nothing else on screen has.
//   node bench/navrillo_window.mjs [--attaches 10] [--steps 12] [--cycles 20] [--layout-only] [--trace]
// --layout-only measures the resize drag alone; --trace has the window write when each layout
// reached the core, ran its command, was applied to the native view and was flushed in a frame
// (BREVANE_LAYOUT_TRACE), and prints the medians of those stages beside the lag.
// With --rebuilds N only the memory of rebuilds is measured: N rebuilds of files and server mode in
// turn, the RSS every --every (25) of them, then once more after the torn-down graphs' timers have
// fired, to tell a growth that levels off (a bounded cache) from one that does not (a leak). The
// first 200 or so rebuilds add about 10 MiB and then the RSS levels off, with software or OpenGL
// drawing alike: Qt's pixmap cache (10 MiB by default) fills with the style's panels and the
// icons' scaled pixmaps, keyed by the palettes and icons of views that are gone (heaptrack).
// QT_QUICK_BACKEND, QSG_RHI_BACKEND, MALLOC_ARENA_MAX and MALLOC_TRIM_THRESHOLD_ reach the window as they are set
// here; BREVANE_BENCH_WRAP (e.g. "heaptrack -o /tmp/window") starts it under that command, whose
// own child is then the one measured.
// Needs Xvfb and a Secret Service on the session bus (bench/navrillo_window.sh provides both).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bounded, connectPage, freePort, numberArg, sleep, startXvfb, stop, windowEnv } from './window_helpers.mjs';

const attaches = numberArg('attaches', 10);
const steps = numberArg('steps', 12);
const cycles = numberArg('cycles', 20);
const rebuilds = numberArg('rebuilds', 0);
const every = numberArg('every', 25);
const layoutOnly = process.argv.includes('--layout-only');
const traced = process.argv.includes('--trace');
const here = path.dirname(new URL(import.meta.url).pathname);
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(here, '..', 'build');
const NATIVE = Array(13).fill('ff00ff').join(',');
const FRAME_MS = 1000 / 60;

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const h = Math.floor(s.length / 2);
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;

// The screen watcher: one command, one answer line (after "ready" for the waits).
function screenWatcher(display) {
  const child = spawn('python3', [path.join(here, 'navrillo_window_screen.py')], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  // Lines that came before anyone asked wait here, so an answer right after "ready" is not lost.
  const waiting = [], early = [];
  lines.on('line', (l) => (waiting.length ? waiting.shift()(l) : early.push(l)));
  const next = () => bounded(early.length ? Promise.resolve(early.shift()) : new Promise((r) => waiting.push(r)), 120000, 'the screen watcher');
  return {
    child,
    // Sends a wait, runs `act` once the watcher looks, and gives the time the screen changed.
    async wait(command, act) {
      child.stdin.write(`${command}\n`);
      if ((await next()) !== 'ready') throw new Error('the screen watcher did not start');
      const answer = next();
      const started = await act();
      const line = await answer;
      if (!line.startsWith('at ')) throw new Error(`the screen did not change: ${command}`);
      const [at, web] = line.slice(3).split(' web ');
      return { started, at: Number(at), web: web === undefined ? undefined : Number(web) };
    },
  };
}

// The window's own process: under a wrapper, the wrapper's child that runs the program.
const windowPid = (pid) => {
  if (!process.env.BREVANE_BENCH_WRAP) return pid;
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]).toString();
  const line = children.split('\n').find((l) => /brevane/.test(l));
  return line ? Number(line.trim().split(/\s+/)[0]) : pid;
};
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${windowPid(pid)}/status`, 'utf8'))[1]);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// The medians of a layout's stages: the page's layout, the core's receipt of the call on the main
// thread, its command on a core thread, the native view's new geometry, the first frame of the window
// flushed after it, and the screen. A stage a layout skipped (a newer one overtook it) is left out.
function stages(text, lags, zoom) {
  const marks = text.split('\n').filter(Boolean).map((l) => {
    const [stage, us, key] = l.split(' ');
    return { stage, at: Number(us) / 1000, key: Number(key) };
  });
  const after = (stage, t, w) => marks.find((m) => m.stage === stage && m.at >= t && (w === undefined || Math.abs(m.key - w) < 0.01));
  const names = ['page', 'arrived', 'command', 'applied', 'flushed', 'screen'];
  const spans = names.slice(1).map(() => []);
  for (const l of lags) {
    const arrived = after('arrived', l.page - 1, l.w);
    const command = arrived && after('command', arrived.at, l.w);
    const applied = command && after('applied', command.at, l.w);
    const flushed = applied && after('flushed', applied.at);
    const times = [l.page, arrived?.at, command?.at, applied?.at, flushed?.at, l.screen];
    for (let i = 1; i < times.length; i++) if (times[i] !== undefined && times[i - 1] !== undefined) spans[i - 1].push(times[i] - times[i - 1]);
  }
  const staged = spans.map((v, i) => `${names[i]}->${names[i + 1]} ${v.length ? ms(median(v)) : 'n/a'}`).join(', ');
  // The native view follows the window's resize itself: the first window frame flushed with the view
  // at the new width may come before the page's layout of it reaches the core, or before the layout
  // itself (negative).
  const framed = lags.map((l) => marks.find((m) => m.stage === 'flushed' && Math.abs(m.key - l.w * zoom) < 0.5)).map((m, i) => m && m.at - lags[i].page).filter((v) => v !== undefined);
  return `${staged}; page layout to the first window frame flushed with the native view at that width, median ${framed.length ? ms(median(framed)) : 'n/a'} (${framed.length ? framed.map((v) => v.toFixed(0)).join(' ') : 'none'} ms)`;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-navrillo-window-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb, app, page, screen;
try {
  xvfb = await startXvfb();
  const devtools = await freePort();
  const env = { ...windowEnv(home, xvfb.display, devtools), BREVANE_TEST_RUN: '1', BREVANE_TEST_PASSWORD_COST: 'low' };
  const tracePath = path.join(home, 'layout-trace');
  if (traced) env.BREVANE_LAYOUT_TRACE = tracePath;
  for (const name of ['QT_QUICK_BACKEND', 'QSG_RHI_BACKEND', 'MALLOC_ARENA_MAX', 'MALLOC_TRIM_THRESHOLD_']) if (process.env[name]) env[name] = process.env[name];
  const wrap = (process.env.BREVANE_BENCH_WRAP ?? '').split(' ').filter(Boolean);
  const program = path.join(buildDir, 'app', 'brevane');
  app = spawn(wrap[0] ?? program, [...wrap.slice(1), ...(wrap.length ? [program] : [])], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  page = await bounded(connectPage(devtools), 90000, 'the window');
  await page.waitFor(() => !!window.__BREVANE_BRIDGE__ && !!document.body, 'the bridge', 60000);
  const must = async (command, args) => {
    const r = await page.invoke(command, args);
    if (!r.ok) throw new Error(`${command}: ${r.error}`);
    return r.value ? JSON.parse(r.value) : null;
  };
  if ((await must('nvl_supported')) !== true) throw new Error('the window reports no Navrillo');
  await must('register', { input: { username: 'admin', displayName: 'Bench Admin', password: 'bench-pass-1', email: '', org: { name: 'Bench Ops', contactEmail: '' } } });
  const auth = await must('add_auth', { input: { name: 'login', kind: 'password', hint: 'nobody', secret: 'x' } });
  const server = await must('add_server', {
    input: { name: 'alpha', host: '127.0.0.1', tags: [], group: null, os: 'linux', source: 'manual', isSandbox: false, access: [{ protocol: 'ssh', port: 9, authId: auth.id }], metricSource: 'none', pollIntervalSec: 60 },
  });
  await must('nvl_theme', { colors: NATIVE, dark: true, contrast: false });
  screen = screenWatcher(xvfb.display);
  await sleep(3000); // start-up work settles
  const rss = { before: rssKiB(app.pid) };

  // Files mode at A, server mode at B beside it: the watched row is A's bottom row, which only the
  // files view draws in the native colour.
  const A = { x: 40, y: 120, w: 600, h: 400 };
  const B = { x: 700, y: 120, w: 500, h: 400 };
  const rowOf = (r) => `${r.x + 10} ${r.y + r.h - 2} ${r.w - 20}`;
  const stamp = () => page.evaluate(() => performance.timeOrigin + performance.now());
  const timed = async (state, command, args) => {
    const { started, at } = await screen.wait(`seen ${rowOf(A)} ${state} 60000`, async () => {
      const t = await stamp();
      await must(command, args);
      return t;
    });
    return at - started;
  };
  const serverAttach = () => must('nvl_server_attach', { serverId: server.id, serverName: 'alpha', ...B });
  if (rebuilds > 0) {
    const curve = [`0: ${mib(rss.before)}`];
    let first;
    for (let i = 1; i <= rebuilds; i++) {
      await timed('on', 'nvl_attach', A);
      await serverAttach();
      await timed('off', 'nvl_detach', {});
      if (i % every) continue;
      const now = rssKiB(app.pid);
      first ??= now;
      curve.push(`${i}: ${mib(now)}`);
    }
    await sleep(25000);
    const settled = rssKiB(app.pid);
    console.log(`window RSS over ${rebuilds} files/server rebuilds: ${curve.join(', ')}; settled ${mib(settled)}`);
    // The first rebuilds fill what is built once (caches, pools): the steady cost is after them.
    if (rebuilds > every) console.log(`  after the first ${every}: ${((settled - first) / (rebuilds - every)).toFixed(1)} KiB a rebuild`);
  } else {
    // Attach times and memory, before the resize drag.
    if (!layoutOnly) await attachesAndMemory();
    async function attachesAndMemory() {
      const fresh = [], again = [];
      for (let i = 0; i < attaches; i++) {
        await serverAttach(); // tears files mode down: the next attach builds it afresh
        await sleep(300);
        fresh.push(await timed('on', 'nvl_attach', A));
        if (i === 0) rss.attached = rssKiB(app.pid);
        await timed('off', 'nvl_detach', {});
        again.push(await timed('on', 'nvl_attach', A));
        await timed('off', 'nvl_detach', {});
      }
      console.log(`attach to first native frame, median of ${attaches}: built afresh ${ms(median(fresh))} (${(median(fresh) / FRAME_MS).toFixed(1)} frames at 60 Hz), shown again ${ms(median(again))} (${(median(again) / FRAME_MS).toFixed(1)} frames)`);
      console.log(`  afresh: ${fresh.map((v) => v.toFixed(0)).join(' ')} ms; again: ${again.map((v) => v.toFixed(0)).join(' ')} ms`);

      // The same view shown and hidden again: nothing is built, so RSS that keeps growing here would be
      // a leak of the show/hide path itself; the RSS is taken at every fifth of the cycles.
      rss.shown = rssKiB(app.pid);
      const cycleCurve = [];
      for (let i = 1; i <= cycles; i++) {
        await timed('on', 'nvl_attach', A);
        await timed('off', 'nvl_detach', {});
        if (i % Math.max(1, Math.round(cycles / 5)) === 0) cycleCurve.push(`${i}: ${mib(rssKiB(app.pid))}`);
      }
      rss.cycled = rssKiB(app.pid);
      // Two rounds of rebuilds, each left to settle: a torn-down graph's pending timers (up to about
      // 20 s) still hold its last work until they fire, so the steady figure is the second round's.
      const rebuild = async () => {
        for (let i = 0; i < cycles; i++) {
          await timed('on', 'nvl_attach', A);
          await serverAttach();
          await timed('off', 'nvl_detach', {});
        }
        await sleep(25000);
        return rssKiB(app.pid);
      };
      rss.rebuilt = await rebuild();
      rss.again = await rebuild();
      console.log(`window RSS: before attach ${mib(rss.before)}, after the first attach ${mib(rss.attached)}, after ${cycles} attach/detach cycles ${mib(rss.cycled)} (${mib(rss.cycled - rss.attached)} more)`);
      console.log(`  of which the ${attaches} timed attaches (${attaches - 1} rebuilds) ${mib(rss.shown - rss.attached)}, the ${cycles} show/hide cycles alone ${mib(rss.cycled - rss.shown)}: ${mib(rss.shown)} then ${cycleCurve.join(', ')}`);
      console.log(`  files/server rebuilds: after ${cycles} ${mib(rss.rebuilt)}, after ${cycles} more ${mib(rss.again)} (${((rss.again - rss.rebuilt) / cycles).toFixed(0)} KiB a rebuild once settled)`);
      await must('nvl_server_close', { serverId: server.id });
    }

    // The Navrillo page keeps the view at its main area; the window widens as a drag does.
    await page.evaluate(() => location.reload());
    page.close();
    page = await bounded(connectPage(devtools), 60000, 'the page after the reload');
    await page.waitFor(() => !!document.querySelector('[data-section="files"]'), 'the shell', 60000);
    await page.evaluate(() => document.querySelector('[data-section="files"]').click());
    await page.waitFor(() => !!document.querySelector('.bv-navrillo-surface'), 'the Navrillo page', 60000);
    const main = await page.evaluate(() => {
      const r = document.querySelector('.bv-main').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height, zoom: window.devicePixelRatio };
    });
    const z = main.zoom;
    // The page's own theme came with its attach: the bench's colours go over it once it has.
    await sleep(2000);
    await must('nvl_theme', { colors: NATIVE, dark: true, contrast: false });
    // The largest window of that name: the software scene graph opens a small one of its own too.
    const windows = execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: xvfb.display } }).toString();
    const listed = [...windows.matchAll(/^\s*(0x[0-9a-f]+) "Brevane".*?\s(\d+)x(\d+)\+/gm)].sort((a, b) => b[2] * b[3] - a[2] * a[3])[0];
    if (!listed) throw new Error('the window is not on the display');
    const win = listed[1];
    const size = { w: Number(listed[2]), h: Number(listed[3]) };
    await page.evaluate(() => {
      window.__layouts = [];
      window.__trips = [];
      new ResizeObserver((entries) => {
        for (const e of entries) window.__layouts.push({ at: performance.timeOrigin + performance.now(), right: e.target.getBoundingClientRect().right });
        // The bridge's own round trip at that moment, for reference: a command that answers at once.
        const t = performance.now();
        window.__BREVANE_BRIDGE__.invoke('nvl_supported', '{}').then(() => window.__trips.push(performance.now() - t));
      }).observe(document.querySelector('.bv-main'));
    });
    const rowY = Math.round((main.y + main.h - 40) * z);
    // A marker the page draws just right of its main area, anchored as the main area's right edge is
    // (to the window's right edge): the moment it reaches its new place on screen is when the page's
    // new layout is shown, the moment the native view's edge should be there too.
    const markerY = Math.round((main.y + main.h - 60) * z);
    await page.evaluate((top) => {
      const m = document.createElement('div');
      const right = innerWidth - document.querySelector('.bv-main').getBoundingClientRect().right;
      m.style.cssText = `position:fixed;top:${top}px;height:4px;width:6px;right:${right - 6}px;background:#00ff00;z-index:2147483647;pointer-events:none`;
      document.body.appendChild(m);
    }, main.y + main.h - 62);
    const lags = [];
    for (let i = 1; i <= steps; i++) {
      const width = size.w + 20 * i;
      const { at, web } = await screen.wait(`edge 0 ${rowY} ${Math.round(width * z)} ${Math.round((main.x + main.w + 20 * i) * z)} 60000 ${win} ${width} ${size.h} ${markerY}`, async () => undefined);
      const layout = (await page.evaluate(() => window.__layouts)).filter((l) => Math.round(l.right) === Math.round(main.x + main.w + 20 * i)).pop();
      if (layout) lags.push({ lag: at - layout.at, page: layout.at, screen: at, web, w: main.w + 20 * i });
    }
    if (lags.length === 0) throw new Error('the page never laid out the new widths');
    const trips = await page.evaluate(() => window.__trips);
    const lagMs = lags.map((l) => l.lag);
    const p90 = [...lagMs].sort((a, b) => a - b)[Math.ceil(0.9 * lagMs.length) - 1];
    console.log(`nvl_layout during a resize drag of ${steps} steps: page layout to native geometry on screen, median ${ms(median(lagMs))}, p90 ${ms(p90)}, best ${ms(Math.min(...lagMs))}, worst ${ms(Math.max(...lagMs))} (${(median(lagMs) / FRAME_MS).toFixed(1)} frames at 60 Hz; the bridge's round trip meanwhile ${ms(median(trips))})`);
    console.log(`  steps: ${lagMs.map((v) => v.toFixed(0)).join(' ')} ms`);
    // Behind the page's own pixels: the native edge's time on screen less the page's marker's.
    const behind = lags.map((l) => l.screen - l.web);
    const bp90 = [...behind].sort((a, b) => a - b)[Math.ceil(0.9 * behind.length) - 1];
    console.log(`  native edge on screen after the page's new layout on screen: median ${ms(median(behind))}, p90 ${ms(bp90)}, best ${ms(Math.min(...behind))}, worst ${ms(Math.max(...behind))}; page layout to its own pixels on screen, median ${ms(median(lags.map((l) => l.web - l.page)))}`);
    console.log(`  steps: ${behind.map((v) => v.toFixed(0)).join(' ')} ms`);
    if (traced) {
      console.log(`  stages (median): ${stages(fs.readFileSync(tracePath, 'utf8'), lags, z)}`);
      // The whole trace with the page's layouts and the screen's times, to look at stage by stage.
      const keep = process.env.BREVANE_LAYOUT_TRACE_KEEP;
      if (keep) fs.writeFileSync(keep, fs.readFileSync(tracePath, 'utf8') + lags.map((l) => `page ${Math.round(l.page * 1000)} ${l.w.toFixed(2)}\nscreen ${Math.round(l.screen * 1000)} ${l.w.toFixed(2)}\n`).join(''));
    }
  }
} catch (e) {
  // What the screen showed when the bench gave up, to look at.
  const shot = path.join(buildDir, 'screenshots', 'navrillo_window_bench_failed.png');
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  try {
    execFileSync('import', ['-window', 'root', shot], { env: { ...process.env, DISPLAY: xvfb.display } });
    console.log(`the screen: ${shot}; the page's layouts: ${JSON.stringify(await page.evaluate(() => window.__layouts ?? null))}`);
  } catch {
    /* the window is gone */
  }
  throw e;
} finally {
  screen?.child.stdin.end();
  if (page) page.close();
  await stop(app);
  await stop(xvfb && xvfb.child);
  fs.rmSync(home, { recursive: true, force: true });
}
