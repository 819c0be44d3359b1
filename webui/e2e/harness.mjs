// A small test runner over playwright-core and Debian's Chromium: one line per test, a final count.
// Every test has a browser context of its own and the preview backend lives in the page, so tests
// share nothing but the static server: several run at once, each line ends with the time it took.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';

const tests = [];
// `ownBrowser`: the test reads the system clipboard, which a Chromium shares between its contexts,
// so it gets a Chromium of its own where no other test can write to it meanwhile.
export function test(name, fn, { ownBrowser = false } = {}) {
  tests.push({ name, fn, ownBrowser });
}

// A bridge installed before the page's modules run (page.addInitScript(installCoreBridge, options)),
// answering as a core with a signed-in administrator does: the sign-in commands, `answers` (command
// name to the JSON text of its value) and `refusals` (command name to the core's sentence); any
// other command is refused as not available. Every call is kept in window.__BV_CALLS__. With
// `fleet`, list_servers_page answers pages of that many servers: a page read from the store at
// once, the pages of a kept reading once the page calls window.__releaseRest().
export function installCoreBridge({ answers = {}, refusals = {}, fleet = 0 } = {}) {
  const user = { id: 'user-1', username: 'ops', displayName: 'Ops Person', email: 'ops@example.com', role: 'admin', addedAt: '2026-01-02T03:04:05Z' };
  const all = {
    app_version: '"1.1.34"',
    auth_state: JSON.stringify({ hasUsers: true, currentUser: user, dataDir: '/tmp/data' }),
    get_current_user: JSON.stringify(user),
    nvl_supported: 'false',
    list_notifications: '[]',
    ...answers,
  };
  const servers = Array.from({ length: fleet }, (_, i) => ({
    id: `srv-${i}`, name: `server-${i}`, host: `10.0.${i >> 8}.${i & 255}`, tags: ['prod'], group: '', os: 'linux', source: 'manual',
    metricSource: 'none', pollIntervalSec: 60, access: [], status: 'unknown',
  }));
  let release;
  const rest = new Promise((r) => (release = r));
  window.__releaseRest = release;
  window.__BV_CALLS__ = [];
  window.__BREVANE_BRIDGE__ = {
    kind: 'test-host',
    invoke(name, argsJson) {
      window.__BV_CALLS__.push([name, argsJson]);
      if (name in all) return Promise.resolve(all[name]);
      if (name in refusals) return Promise.reject(refusals[name]);
      if (name === 'list_servers_page' && fleet > 0) {
        const { offset, limit, listing } = JSON.parse(argsJson);
        const page = JSON.stringify({ listing: '', servers: servers.slice(offset, offset + limit), total: servers.length });
        return listing === undefined ? Promise.resolve(page) : rest.then(() => page);
      }
      return Promise.reject(`${name} is not available yet`);
    },
    listen() {
      return () => {};
    },
  };
}

export const shotDir = process.env.BV_SHOT_DIR ?? new URL('../../build/screenshots', import.meta.url).pathname;

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
};

// BV_E2E_JOBS sets how many tests run at once. By default one per core this process may use, and
// twice that below eight cores: the tests mostly wait on the page, not on the processor.
function jobCount() {
  const asked = Number.parseInt(process.env.BV_E2E_JOBS ?? '', 10);
  if (asked > 0) return asked;
  const cores = Math.max(1, os.availableParallelism());
  return cores >= 8 ? cores : cores * 2;
}

async function runOne(browser, t, baseUrl) {
  const started = Date.now();
  const took = () => `(${((Date.now() - started) / 1000).toFixed(1)} s)`;
  const own = t.ownBrowser ? await chromium.launch(launchOptions) : null;
  let context;
  try {
    context = await (own ?? browser).newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    try {
      await t.fn({ page, context, baseUrl });
      if (problems.length) throw new Error(problems.join('\n'));
      return { ok: true, text: `ok   ${t.name} ${took()}` };
    } catch (e) {
      return { ok: false, text: `FAIL ${t.name} ${took()}\n     ${String(e?.stack ?? e).split('\n').slice(0, 4).join('\n     ')}` };
    }
  } finally {
    await context?.close();
    if (own) await own.close();
  }
}

export async function run(baseUrl) {
  fs.mkdirSync(shotDir, { recursive: true });
  // BV_E2E_ONLY (a pattern) runs only the tests whose names match it.
  const only = process.env.BV_E2E_ONLY ? new RegExp(process.env.BV_E2E_ONLY) : null;
  const chosen = tests.filter((t) => !only || only.test(t.name));
  // Lines come out in the order the tests are declared, each as soon as it and those before it ended.
  const results = new Array(chosen.length);
  let printed = 0;
  const flush = () => {
    while (printed < chosen.length && results[printed]) console.log(results[printed++].text);
  };
  let next = 0;
  // Each worker drives a Chromium of its own: contexts of one browser share its compositor, and
  // with eight pages settling frames and taking screenshots at once the run took twice as long.
  const worker = async () => {
    const browser = await chromium.launch(launchOptions);
    try {
      while (next < chosen.length) {
        const i = next++;
        results[i] = await runOne(browser, chosen[i], baseUrl);
        flush();
      }
    } finally {
      await browser.close();
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobCount(), chosen.length) }, worker));
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

// Signs in through the preview's sign-in screen and waits for the working window.
export async function signIn(page, baseUrl, user = 'admin', password = 'admin') {
  await page.goto(baseUrl + '/');
  await page.locator('input[name=username]').fill(user);
  await page.locator('input[name=password]').fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.locator('.bv-topbar').waitFor();
}

// Waits until the page shows the viewport size it was given and its layout has come to rest: the
// resize handlers, observers and effects have run (they work in animation frames and the task after
// them) and no transition or finite animation is still running. Bounded: an animation that never
// ends does not hold it up. A renderer on a loaded machine can take seconds to take a new size.
export async function settled(page) {
  const { width, height } = page.viewportSize();
  await page.waitForFunction(([w, h]) => window.innerWidth === w && window.innerHeight === h, [width, height], { timeout: 30000 });
  await page.evaluate(async () => {
    const frames = (n) => new Promise((resolve) => {
      const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve());
      step();
    });
    await frames(2);
    // Preact runs effects (key handlers, focus) in a task after the frame that painted them.
    await new Promise((r) => setTimeout(r, 0));
    const running = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => undefined))), new Promise((r) => setTimeout(r, 3000))]);
    await frames(2);
  });
}

// A state that comes and goes (a "Running…" label, a loading line) may be over between two looks
// from here when the machine is busy: a watcher in the page notes when `text` appears inside the
// element from now on, and the returned function waits (bounded) until it has.
export async function watchText(locator, text) {
  const key = `__bvSaw${Math.random().toString(36).slice(2)}`;
  await locator.evaluate((el, [k, t]) => {
    window[k] = false;
    const watch = new MutationObserver(() => {
      if (!el.textContent.includes(t)) return;
      window[k] = true;
      watch.disconnect();
    });
    watch.observe(el, { subtree: true, childList: true, characterData: true });
  }, [key, text]);
  return () => locator.page().waitForFunction((k) => window[k] === true, key, { timeout: 30000 });
}

// Saves the page at 1280x800 and 1920x1080 as <prefix>-<name>-<size>.png and returns to 1280x800.
// A screenshot waits for the page's fonts and a frame; a renderer starved on a loaded machine can
// take longer for that than Playwright's 30 s, and the picture is what is wanted, not its speed.
export const shotTimeout = 120000;

export async function screenshots(page, prefix, name) {
  for (const [w, h] of [
    [1280, 800],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await settled(page);
    await page.screenshot({ path: `${shotDir}/${prefix}-${name}-${w}x${h}.png`, timeout: shotTimeout });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}
