// The fleet page in Chromium against the real core (the browser test host) with a store of 1,000,
// 10,000 and 100,000 servers: the time from the menu click to the first screen of cards and to the
// whole fleet on the page (its overview counting every server), the frame times of a scripted
// scroll through the grid (p50/p99 and the frames missed), the page's DOM nodes, its JS heap and
// the renderer's memory, and the time a search and its clearing take to reach the screen. Beside
// the first screen, the calls alone (the core's answer through the bridge, read by the page): the
// list's first page, which the first screen waits for, and the whole list in one answer.
//   node bench/fleet_page.mjs [sizes...]   (default 1000 10000 100000)
// BV_FLEET_ROUNDS: how many times each figure is taken (5); min/median/max of each follow the table.
// Needs a Secret Service on the session bus for the sign-in (bench/fleet_page.sh provides one).
// The servers carry no metrics source (tests/e2e/app_helpers.mjs startWithFleet): the page would
// otherwise poll every one of them, and the hosts of a bench fleet are no machines to reach.
import fs from 'node:fs';
import path from 'node:path';
import { startWithFleet, tempDir, timeFirstPageCall, timeListCall, withBrowser } from '../tests/e2e/app_helpers.mjs';
import { stopChild } from '../tests/e2e/harness.mjs';

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (sizes.length === 0) sizes.push(1000, 10000, 100000);
const rounds = Math.max(1, Number(process.env.BV_FLEET_ROUNDS) || 5);
const GOALS = { frameP99Ms: 1000 / 60, rendererMb: 400, filterMs: 100 };
// The first screen: under 0.3 s up to 10,000 servers, under 0.5 s beyond.
const firstGoalMs = (count) => (count <= 10000 ? 300 : 500);
// A frame interval this long stands for at least one frame missed at 60 Hz.
const MISSED_MS = 1.5 * (1000 / 60);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Proportional set size of the renderer processes (--type=renderer) that descend from this process
// (its Chromium), in MiB.
function rendererMb(ancestorPid) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!isDescendant(ppid, ancestorPid)) continue;
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('--type=renderer') || cmd.includes('--extension-process')) continue;
      const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(roll)?.[1] ?? 0);
    } catch {
      // Gone meanwhile.
    }
  }
  return total / 1024;
}
function isDescendant(pid, ancestor) {
  for (let p = pid, hops = 0; p > 1 && hops < 10; hops++) {
    if (p === ancestor) return true;
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      p = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return false;
    }
  }
  return false;
}

// In the page: from the top, scroll the page's scroller by a fixed step each frame and record the
// frame intervals.
function scrollFrames({ frames, step }) {
  const scroller = document.querySelector('.bv-main');
  scroller.scrollTop = 0;
  return new Promise((resolve) => {
    const times = [];
    let last = performance.now();
    let n = 0;
    const tick = (t) => {
      times.push(t - last);
      last = t;
      scroller.scrollTop += step;
      if (++n < frames) requestAnimationFrame(tick);
      else resolve({ times, end: scroller.scrollTop, max: scroller.scrollHeight - scroller.clientHeight });
    };
    requestAnimationFrame((t) => {
      last = t;
      requestAnimationFrame(tick);
    });
  });
}

// In the page: type a query into the fleet search and time until the grid shows what it asks for
// and is laid out.
function timeSearch({ query, firstName }) {
  const input = document.querySelector('input[aria-label="Search servers"]');
  const grid = () => document.querySelector('.bv-fleet-grid, .bv-fleet-list');
  const done = () => {
    const name = grid()?.querySelector('.bv-fleet-name')?.textContent ?? '';
    return name === firstName;
  };
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, query);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    let mo;
    let timer;
    const check = () => {
      if (!done()) return false;
      void document.body.offsetHeight;
      resolve(performance.now() - t0);
      mo?.disconnect();
      clearTimeout(timer);
      return true;
    };
    if (check()) return;
    mo = new MutationObserver(check);
    mo.observe(document.body, { subtree: true, childList: true, characterData: true });
    timer = setTimeout(() => {
      mo.disconnect();
      reject(new Error(`search for ${query} never showed ${firstName}`));
    }, 60000);
  });
}

// In the page: from the click on the menu to the frame after the first cards and the count are in
// the page, by the page's own clock (no round trips of the driver in it). Resolves
// window.__fleetPainted with those milliseconds and the moment of that frame (Unix ms), and
// window.__fleetWhole with the milliseconds until the frame after the overview counts every server
// (the whole list has arrived).
function watchFirstPaint(count) {
  let clicked = 0;
  document.addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
  const watch = (ready, answer) =>
    new Promise((resolve) => {
      const mo = new MutationObserver(() => {
        if (!clicked || !ready()) return;
        mo.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(answer(performance.now())), 0));
      });
      mo.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  window.__fleetPainted = watch(
    () => !!document.querySelector('.bv-fleet-card') && !!document.querySelector('.bv-sub')?.textContent.includes(`${count} saved servers`),
    (t) => ({ ms: t - clicked, at: performance.timeOrigin + t }),
  );
  window.__fleetWhole = watch(
    () => document.querySelector('.bv-fleet-ring-count strong')?.textContent === String(count),
    (t) => t - clicked,
  );
}

async function measure(browser, count) {
  const base = tempDir('brevane-bench-fleet-');
  const dataDir = path.join(base, 'data');
  let host;
  try {
    const started = await startWithFleet(browser, dataDir, count);
    host = started.host;
    const { context, page } = started;
    // The list call alone, from the page through the bridge to the core and back, read: the part of
    // the first screen that is the core's and the transport's.
    const call = [];
    const pageCall = [];
    for (let r = 0; r < rounds; r++) {
      call.push(await page.evaluate(timeListCall));
      pageCall.push(await page.evaluate(timeFirstPageCall));
    }
    const first = [];
    const painted = [];
    const whole = [];
    for (let r = 0; r < rounds; r++) {
      await page.locator('[data-section="settings"]').first().click();
      await page.locator('.bv-topbar-crumb', { hasText: 'Settings' }).waitFor();
      await page.evaluate(watchFirstPaint, count);
      const t0 = performance.timeOrigin + performance.now();
      await page.locator('[data-section="servers"]').click();
      // Until the frame after the first cards, by the page's clock (this machine's, as the driver's
      // is): the driver learns of it later, after Playwright has read the list's 27 MB WebSocket
      // frame that Chromium's network domain forwards to it (at 100,000 servers almost half a
      // second), and a locator polls only every 500 ms once its first few tries are spent.
      const seen = await page.evaluate(() => window.__fleetPainted);
      painted.push(seen.ms);
      first.push(seen.at - t0);
      whole.push(await page.evaluate(() => window.__fleetWhole));
      await page.locator('.bv-fleet-card').first().waitFor({ timeout: 300000 });
      await page.locator('.bv-sub', { hasText: `${count} saved servers` }).waitFor({ timeout: 300000 });
    }
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    // A second for the page's clock and first list refresh to settle before the scroll.
    await page.waitForTimeout(1000);
    const scrolls = [];
    for (let r = 0; r < rounds; r++) scrolls.push(await page.evaluate(scrollFrames, { frames: 300, step: 120 }));
    const scroll = scrolls[scrolls.length - 1];
    const p50s = scrolls.map((x) => quantile(x.times, 0.5));
    const p99s = scrolls.map((x) => quantile(x.times, 0.99));
    const missed = scrolls.map((x) => x.times.filter((t) => t > MISSED_MS).length);
    const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    await cdp.send('HeapProfiler.collectGarbage');
    const heapMb = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value])).JSHeapUsedSize / 2 ** 20;
    const renderer = rendererMb(process.pid);

    const search = [];
    const clear = [];
    for (let r = 0; r < rounds; r++) {
      // A server of its own for each round, spread over the fleet and always inside it.
      const target = Math.floor((count * (r + 1)) / (rounds + 1));
      search.push(await page.evaluate(timeSearch, { query: `server-${target}`, firstName: `server-${target}` }));
      clear.push(await page.evaluate(timeSearch, { query: '', firstName: 'server-0' }));
    }
    const row = {
      count,
      firstMs: median(first),
      paintedMs: median(painted),
      wholeMs: median(whole),
      callMs: median(call),
      pageMs: median(pageCall),
      frameP50: median(p50s),
      frameP99: median(p99s),
      spread: { first, painted, whole, call, pageCall, p99s, missed, search, clear },
      nodes: metrics.Nodes,
      heapMb,
      renderer,
      searchMs: median(search),
      clearMs: median(clear),
      scrolled: `${Math.round(scroll.end)}/${Math.round(scroll.max)}`,
    };
    await context.close();
    return row;
  } finally {
    if (host) await stopChild(host.child);
    fs.rmSync(base, { recursive: true, force: true });
  }
}

const f1 = (v) => v.toFixed(1).padStart(8);
const ratio = (v, goal) => (v / goal).toFixed(2).padStart(6);
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(1)}/${median(s).toFixed(1)}/${s[s.length - 1].toFixed(1)}`;
};
await withBrowser(async (browser) => {
  console.log(`fleet page in Chromium, real core, ${rounds} rounds; ratio = figure / goal (at most 1.00 meets it)`);
  console.log(' servers  page ms  list ms  first ms (xgoal) painted ms whole ms frame p50  p99 ms (x16.7) DOM nodes  heap MB renderer MB (x400) search ms clear ms (x100) scrolled px');
  const rows = [];
  for (const count of sizes) {
    const r = await measure(browser, count);
    rows.push(r);
    const worst = Math.max(r.searchMs, r.clearMs);
    console.log(
      `${String(r.count).padStart(8)} ${f1(r.pageMs)} ${f1(r.callMs)} ${f1(r.firstMs)} ${ratio(r.firstMs, firstGoalMs(r.count))} ${f1(r.paintedMs).padStart(10)} ${f1(r.wholeMs)} ${f1(r.frameP50)} ${f1(r.frameP99)} ${ratio(r.frameP99, GOALS.frameP99Ms)} ${String(r.nodes).padStart(9)} ${f1(r.heapMb)} ${f1(r.renderer).padStart(11)} ${ratio(r.renderer, GOALS.rendererMb)} ${f1(r.searchMs).padStart(9)} ${f1(r.clearMs)} ${ratio(worst, GOALS.filterMs)} ${r.scrolled}`,
    );
  }
  console.log(`min/median/max over the ${rounds} rounds (ms; missed: frames of the 300 a scroll missed)`);
  for (const r of rows) {
    const x = r.spread;
    console.log(
      `${String(r.count).padStart(8)}  page ${spread(x.pageCall)}  list ${spread(x.call)}  first ${spread(x.first)}  painted ${spread(x.painted)}  whole ${spread(x.whole)}  frame p99 ${spread(x.p99s)}  missed ${spread(x.missed)}  search ${spread(x.search)}  clear ${spread(x.clear)}`,
    );
  }
  console.log("page ms: the list's first page alone through the bridge, what the first screen waits for");
  console.log('list ms: the whole list in one answer through the bridge (the other readers of the list)');
  console.log('whole ms: from the click to the frame after the overview counts every server (the whole list has arrived)');
  console.log("frame p50/p99: intervals between requestAnimationFrame's timestamps, which Chromium rounds to 0.1 ms, so a frame of 60 Hz reads 16.6 to 16.8; missed: intervals over 1.5 frames");
  console.log("first ms: from the driver's click to the frame after the first cards (that frame's time read from the page)");
  console.log("painted ms: the first screen by the page's own clock, from the click to the frame after the first cards");
  console.log('goals: first screen under 0.3 s up to 10,000 servers and under 0.5 s at 100,000, scrolling at 60 fps, renderer under 400 MB, search under 100 ms');
});
