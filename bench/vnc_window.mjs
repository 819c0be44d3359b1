// Frames per second of a full-screen VNC desktop on screen in the real window: the VNC peer
// (bench_vnc_window: x11vnc under Xvfb, or Xvnc, changing its whole 1920x1080 screen ~60 times a
// second), an sshd on 127.0.0.1 for the tunnel the screen needs, and build/app/brevane under its own
// Xvfb with a temporary HOME and data directory. The page opens the screen from the fleet page; a
// counter the bench puts into the page reads the canvas's corner pixel on every animation frame and
// counts its colour changes. Then, for a few seconds each, the page's CPU profile (where the page's
// time goes) and the CPU time of each process of the window, and of each of its threads per frame.
//   node bench/vnc_window.mjs --peer build/bench/bench_vnc_window [--xvnc] [--seconds 10]
//     [--screenshot FILE.png] [--style CSS]
// Needs Xvfb, x11vnc or Xvnc, sshd and a Secret Service on the session bus (bench/vnc_window.sh).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { addVncDesk, startSshd } from '../tests/e2e/app_helpers.mjs';
import { TICK, bounded, connectPage, freePort, sleep, startXvfb, stop, threadTicks, treeTicks, windowEnv } from './window_helpers.mjs';

const argv = process.argv;
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`);
  return i > 0 ? argv[i + 1] : dflt;
};
const seconds = Number(opt('seconds', 10));
const peerProgram = opt('peer', '');
const xvnc = argv.includes('--xvnc');
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');
if (!peerProgram) throw new Error('--peer names the bench_vnc_window program');

async function startPeer() {
  const child = spawn(peerProgram, xvnc ? ['--xvnc'] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const rl = readline.createInterface({ input: child.stdout });
  const port = await bounded(
    new Promise((resolve, reject) => {
      rl.on('line', (l) => {
        const m = l.match(/^port (\d+)/);
        if (m) resolve(Number(m[1]));
      });
      child.once('exit', () => reject(new Error('the VNC peer ended before it listened')));
    }),
    30000,
    'the VNC peer',
  );
  return { child, port };
}

// Counts pictures drawn (a drawing that covers the screen's bottom-right corner with a new colour
// there), rectangles and pixels drawn and the time putImageData took, wherever the drawing happens:
// on the page's canvas, or in the picture worker on the OffscreenCanvas that shows in its place.
// Installed in the page and in each worker of the page.
const installDrawCounter = () => {
  const s = { ticks: 0, changes: 0, last: -1, run: true, events: 0, bytes: 0, rects: 0, pixels: 0, drawMs: 0 };
  globalThis.__bvCounter = s;
  const screen = (c) => c.width === 1920 && c.height === 1080;
  const count = (proto) => {
    if (!proto) return;
    const put = proto.putImageData;
    proto.putImageData = function (img, x, y, ...rest) {
      const t = performance.now();
      put.call(this, img, x, y, ...rest);
      s.drawMs += performance.now() - t;
      const c = this.canvas;
      if (!screen(c)) return;
      s.rects++;
      s.pixels += img.width * img.height;
      if (x + img.width >= c.width && y + img.height >= c.height) {
        const d = img.data;
        const i = ((c.height - 1 - y) * img.width + (c.width - 1 - x)) * 4;
        const v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        if (v !== s.last) {
          s.changes++;
          s.last = v;
        }
      }
    };
  };
  count(globalThis.CanvasRenderingContext2D?.prototype);
  count(globalThis.OffscreenCanvasRenderingContext2D?.prototype);
  return true;
};

// The page also counts frame events and their bytes as they leave the bridge (pictures the worker
// receives itself never reach it), and animation frames (how often the page could show).
const installPageCounter = () => {
  const s = globalThis.__bvCounter;
  window.__BREVANE_BRIDGE__.listen('vnc://frame', (p) => {
    s.events++;
    s.bytes += typeof p === 'string' ? p.length : (p.pixels?.length ?? 0);
  });
  const tick = () => {
    if (!s.run) return;
    s.ticks++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
};

// The frame trace of one run, as a table: for the updates whose first byte reached the core within
// [from, to] (wall-clock microseconds), how long each stage took (median and p90), how many pictures
// per second passed each point, and the bytes per update. The core's lines are
// "SEQ STAGE MICROSECONDS BYTES" (requests have SEQ 0); the worker's entries [SEQ, received, drawn].
const STAGES = [
  ['request -> first byte', 'request', 'begin', 'the server answers (through the tunnel)'],
  ['first -> last byte', 'begin', 'end', 'the update crosses the tunnel and is read'],
  ['read -> taken', 'read', 'taken', 'waits in the client\'s queue for the session'],
  ['taken -> converted', 'taken', 'converted', 'pixels made canvas bytes'],
  ['converted -> queued', 'converted', 'queued', 'message built for the picture stream'],
  ['queued -> delivering', 'queued', 'delivering', 'waits for the picture stream\'s thread'],
  ['delivering -> handed', 'delivering', 'handed', 'waits behind its lane\'s earlier messages'],
  ['handed -> written', 'handed', 'written', 'the lane writes it out'],
  ['written -> received', 'written', 'received', 'the web engine reads it into the worker (and order)'],
  ['received -> drawn', 'received', 'drawn', 'the worker draws it'],
  ['first byte -> drawn', 'begin', 'drawn', 'the whole path'],
];
function stageTable(text, workerTrace, from, to) {
  const byFrame = new Map();
  const requests = [];
  for (const line of text.split('\n')) {
    const [seq, stage, at, bytes] = line.split(' ');
    if (!stage) continue;
    if (stage === 'request') {
      requests.push(Number(at));
      continue;
    }
    const f = byFrame.get(seq) ?? {};
    f[stage] = Number(at); // the last of an update's rectangles counts
    if (stage === 'end') f.bytes = Number(bytes);
    byFrame.set(seq, f);
  }
  for (const [seq, received, drawn] of workerTrace) {
    const f = byFrame.get(String(seq));
    if (f) Object.assign(f, { received, drawn });
  }
  requests.sort((a, b) => a - b);
  const frames = [...byFrame.values()].filter((f) => f.begin >= from && f.begin <= to);
  for (const f of frames) {
    let lo = 0, hi = requests.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (requests[mid] < f.begin) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) f.request = requests[lo - 1];
  }
  const wall = (to - from) / 1e6;
  const q = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(p * xs.length))] : NaN);
  const ms = (us) => (Number.isNaN(us) ? '    -' : (us / 1000).toFixed(1).padStart(7));
  const out = [`  per stage (ms) over ${frames.length} updates          median      p90   per s at the end`];
  for (const [name, a, b, what] of STAGES) {
    const d = frames.filter((f) => f[a] !== undefined && f[b] !== undefined).map((f) => f[b] - f[a]).sort((x, y) => x - y);
    const reached = frames.filter((f) => f[b] !== undefined).length / wall;
    out.push(`    ${name.padEnd(24)} ${ms(q(d, 0.5))}  ${ms(q(d, 0.9))}  ${reached.toFixed(1).padStart(6)}   ${what}`);
  }
  const starts = frames.map((f) => f.begin).sort((a, b) => a - b);
  const gaps = starts.slice(1).map((t, i) => t - starts[i]).sort((a, b) => a - b);
  const bytes = frames.map((f) => f.bytes ?? 0).sort((a, b) => a - b);
  out.push(`    between updates          ${ms(q(gaps, 0.5))}  ${ms(q(gaps, 0.9))}   updates ${(frames.length / wall).toFixed(1)} /s, ${(q(bytes, 0.5) / 1e6).toFixed(2)} MB per update (median)`);
  return out.join('\n');
}

// Self time by function in a DevTools CPU profile, largest first.
function profileSummary(profile) {
  const dt = profile.timeDeltas.reduce((a, b) => a + b, 0) / Math.max(1, profile.samples.length);
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const hits = new Map();
  for (const id of profile.samples) {
    const n = byId.get(id);
    const name = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url ? path.basename(n.callFrame.url) : ''}`.trim();
    hits.set(name, (hits.get(name) ?? 0) + 1);
  }
  const total = profile.samples.length;
  return [...hits.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 10)
    .map(([name, n]) => `  ${((100 * n) / total).toFixed(1).padStart(5)} %  ${((n * dt) / 1000 / seconds).toFixed(1).padStart(6)} ms/s  ${name}`);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-vnc-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let peer, sshd, xvfb, app, page;
try {
  peer = await startPeer();
  sshd = await startSshd();
  xvfb = await startXvfb();
  const devtools = await freePort();
  // The window writes its frame trace here (a switch for benchmarks only, off without it).
  const tracePath = path.join(home, 'frames.trace');
  app = spawn(path.join(buildDir, 'app', 'brevane'), [], { env: { ...windowEnv(home, xvfb.display, devtools), BREVANE_FRAME_TRACE: tracePath }, stdio: ['ignore', 'ignore', 'inherit'] });
  page = await bounded(connectPage(devtools), 90000, 'the window');
  await page.waitFor(() => document.body.innerText.includes('Register this machine') || !!document.querySelector('.bv-topbar'), 'the first screen', 60000);
  const must = async (command, args) => {
    const r = await page.invoke(command, args);
    if (!r.ok) throw new Error(`${command}: ${r.error}`);
    return JSON.parse(r.value);
  };
  const server = await addVncDesk(must, sshd.port, peer.port);
  await page.evaluate(() => location.reload());
  page.close();
  page = await bounded(connectPage(devtools), 30000, 'the page after the reload');
  await page.waitFor(() => document.querySelectorAll('.bv-fleet-card').length > 0, 'the fleet card', 60000).catch(async (e) => {
    throw new Error(`${e.message}; the page shows: ${(await page.evaluate(() => document.body.innerText)).slice(0, 400)}`);
  });
  const opened = await page.evaluate((id) => {
    const b = [...document.querySelectorAll(`.bv-fleet-card[data-server="${id}"] .bv-fleet-actions button`)].find((x) => x.textContent.includes('VNC'));
    if (!b) return false;
    b.click();
    return true;
  }, server.id);
  if (!opened) throw new Error('no VNC button on the fleet card');
  // Workers of the page (the picture worker) are reached through the page's own DevTools socket.
  const workers = [];
  page.on('Target.attachedToTarget', (p) => {
    if (p.targetInfo.type === 'worker') workers.push(p.sessionId);
  });
  await page.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
  await page.waitFor(() => {
    const c = document.querySelector('.bv-screen-canvas');
    return c?.width === 1920 || c?.dataset.screenSize === '1920x1080';
  }, 'the screen size', 60000);
  await page.evaluate(installDrawCounter);
  await page.evaluate(installPageCounter);
  for (const w of workers) await page.evaluate(installDrawCounter, undefined, w);
  console.log(`  workers of the page: ${workers.length}`);
  const counters = async () => {
    const all = [await page.evaluate(() => ({ ...globalThis.__bvCounter }))];
    for (const w of workers) all.push(await page.evaluate(() => ({ ...globalThis.__bvCounter }), undefined, w));
    return all.reduce((a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, typeof a[k] === 'number' ? a[k] + b[k] : a[k]])));
  };
  // A style sheet added to the page (--style CSS), to see what a change of the screen's layout or
  // painting costs without a build of its own.
  const style = opt('style', '');
  if (style)
    await page.evaluate((css) => {
      const e = document.createElement('style');
      e.textContent = css;
      document.head.append(e);
      return true;
    }, style);
  await sleep(3000); // the first whole picture and start-up work settle
  // What the X screen shows then (--screenshot FILE.png), to look at beside another build's.
  const shot = opt('screenshot', '');
  if (shot) {
    execFileSync('import', ['-display', xvfb.display, '-window', 'root', shot], { timeout: 30000 });
    console.log(`  screenshot: ${shot}`);
  }
  const c0 = await counters();
  const from = Date.now() * 1000;
  const t0 = process.hrtime.bigint();
  const cpu0 = new Map([...treeTicks(app.pid), ...treeTicks(peer.child.pid)]);
  const threads0 = threadTicks(treeTicks(app.pid).keys());
  await sleep(seconds * 1000);
  const c1 = await counters();
  const until = Date.now() * 1000;
  let workerTrace = [];
  for (const w of workers) workerTrace = workerTrace.concat(await page.evaluate(() => globalThis.__bvFrameTrace ?? [], undefined, w));
  const cpu1 = new Map([...treeTicks(app.pid), ...treeTicks(peer.child.pid)]);
  const threads1 = threadTicks(treeTicks(app.pid).keys());
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const shown = (c1.changes - c0.changes) / wall;
  const errors = await page.evaluate(() => document.querySelector('.bv-screen .callout.bad')?.textContent ?? '');
  console.log(`${xvnc ? 'Xvnc' : 'x11vnc'} 1920x1080 full-screen changes in the real window, ${wall.toFixed(1)} s:`);
  console.log(`  frames on screen   ${shown.toFixed(2)} /s   (animation frames ${((c1.ticks - c0.ticks) / wall).toFixed(1)} /s)${errors ? `  error: ${errors}` : ''}`);
  const per = (k) => (c1[k] - c0[k]) / wall;
  console.log(`  frame events       ${per('events').toFixed(1)} /s, ${(per('bytes') / 1e6).toFixed(1)} MB/s (base64 text or pixels)`);
  console.log(`  drawn              ${per('rects').toFixed(1)} rectangles/s, ${(per('pixels') / 1e6).toFixed(1)} Mpixels/s, putImageData ${per('drawMs').toFixed(0)} ms/s`);
  console.log(stageTable(fs.readFileSync(tracePath, 'utf8'), workerTrace, from, until));
  console.log('  CPU by process of the window and the VNC peer (share of one core):');
  const windowTree = new Set(treeTicks(app.pid).keys());
  let windowCpu = 0, engineCpu = 0;
  for (const [pid, after] of cpu1) {
    const used = (after.ticks - (cpu0.get(pid)?.ticks ?? 0)) / TICK;
    if (pid === app.pid) windowCpu += used;
    else if (windowTree.has(pid)) engineCpu += used;
    if (used > 0.01 * wall) console.log(`    ${after.name.padEnd(18)} ${((100 * used) / wall).toFixed(1)} %`);
  }
  // What one picture on screen costs: the window's own process, and the web engine's processes.
  const frames = c1.changes - c0.changes;
  const perFrame = (s) => (frames > 0 ? ((1000 * s) / frames).toFixed(1) : '-');
  console.log(`  CPU per frame on screen: window ${perFrame(windowCpu)} ms, web engine ${perFrame(engineCpu)} ms`);
  // The same by thread, the busiest first: which stage of the path each millisecond goes to.
  const byThread = [...threads1]
    .map(([key, after]) => ({ key, name: after.name, used: (after.ticks - (threads0.get(key)?.ticks ?? 0)) / TICK }))
    .filter((t) => t.used > 0.005 * wall)
    .sort((a, b) => b.used - a.used);
  console.log('  CPU per frame by thread (window: w, web engine: e):');
  for (const t of byThread.slice(0, 14)) {
    const side = Number(t.key.split('/')[0]) === app.pid ? 'w' : 'e';
    console.log(`    ${side} ${t.name.padEnd(18)} ${perFrame(t.used).padStart(6)} ms`);
  }
  // The page's main thread and each worker, profiled over the same seconds.
  const threads = [['the page\'s main thread', undefined], ...workers.map((w, i) => [`worker ${i + 1}`, w])];
  for (const [, sid] of threads) {
    await page.send('Profiler.enable', {}, sid);
    await page.send('Profiler.setSamplingInterval', { interval: 1000 }, sid);
    await page.send('Profiler.start', {}, sid);
  }
  await sleep(seconds * 1000);
  for (const [name, sid] of threads) {
    const { profile } = await page.send('Profiler.stop', {}, sid);
    console.log(`  ${name}, self time by function:`);
    console.log(profileSummary(profile).join('\n'));
  }
  await page.evaluate(() => (window.__bvCounter.run = false));
} finally {
  if (page) page.close();
  await stop(app);
  await stop(xvfb && xvfb.child);
  if (peer) {
    // The end of its input stops the peer's servers in order (x11vnc removes its shared memory
    // then); a signal is only for a peer that does not end by itself.
    const child = peer.child;
    const running = child.exitCode === null && child.signalCode === null;
    const ended = running ? new Promise((r) => child.once('exit', r)) : Promise.resolve();
    child.stdin.end();
    await Promise.race([ended, new Promise((r) => setTimeout(r, 10000))]);
    await stop(child);
  }
  if (sshd) await sshd.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
