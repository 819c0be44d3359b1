// The fleet page in the real window (the core's page over QWebChannel) with a store of N servers:
// the calls alone through the window's bridge (the list's first page, which the first screen waits
// for, and the whole list in one answer), and the time from the menu click to the frame after the
// first cards and to the frame after the overview counts every server, by the page's clock. The
// same figures as bench/fleet_page.mjs gives in Chromium against the browser test host, for the
// transport the product uses.
//   node bench/fleet_window.mjs [N]   (default 100000)
// BV_FLEET_ROUNDS: how many times each figure is taken (5).
// Needs Xvfb and a Secret Service on the session bus (bench/fleet_window.sh provides both).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fleetOf, timeFirstPageCall, timeListCall } from '../tests/e2e/app_helpers.mjs';
import { bounded, connectPage, freePort, median, sleep, startXvfb, stop, windowEnv } from './window_helpers.mjs';

const count = Number(process.argv[2] ?? 100000);
const rounds = Math.max(1, Number(process.env.BV_FLEET_ROUNDS) || 5);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');
const password = 'fleet-pass-1';
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-fleet-window-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb, app, page;

async function openWindow(env) {
  app = spawn(path.join(buildDir, 'app', 'brevane'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  page = await bounded(connectPage(Number(env.QTWEBENGINE_REMOTE_DEBUGGING.split(':')[1])), 90000, 'the window');
  await page.waitFor(() => document.body.innerText.includes('Register this machine') || !!document.querySelector('input[name=password]') || !!document.querySelector('.bv-topbar'), 'the first screen', 60000);
}
async function closeWindow() {
  page?.close();
  page = undefined;
  await stop(app);
  app = undefined;
}
const must = async (command, args) => {
  const r = await page.invoke(command, args);
  if (!r.ok) throw new Error(`${command}: ${r.error}`);
  return JSON.parse(r.value);
};

try {
  xvfb = await startXvfb();
  const env = windowEnv(home, xvfb.display, await freePort());
  await openWindow(env);
  await must('register', { input: { username: 'admin', displayName: 'Fleet Admin', password, email: '', org: { name: 'Fleet Ops', contactEmail: '', website: '', phone: '', address: '' } } });
  const template = await must('add_server', { input: { name: 'template', host: '10.0.0.1', group: '', os: 'linux', source: 'manual', metricSource: 'none', pollIntervalSec: 60 } });
  await closeWindow();
  // The same fleet as the Chromium bench's (tests/e2e/app_helpers.mjs startWithFleet).
  const file = path.join(env.BREVANE_DATA_DIR, 'brevane-store.json');
  const store = JSON.parse(fs.readFileSync(file, 'utf8'));
  store.servers = fleetOf(template, count);
  fs.writeFileSync(file, JSON.stringify(store, null, 2), { mode: 0o600 });
  await openWindow(env);
  await must('login', { username: 'admin', password });
  await page.evaluate(() => location.reload());
  page.close();
  page = await bounded(connectPage(Number(env.QTWEBENGINE_REMOTE_DEBUGGING.split(':')[1])), 30000, 'the page after the reload');
  await page.waitFor(() => !!document.querySelector('.bv-topbar'), 'the signed-in page', 60000);
  const call = [];
  const pageCall = [];
  for (let r = 0; r < rounds; r++) {
    call.push(await page.evaluate(timeListCall));
    pageCall.push(await page.evaluate(timeFirstPageCall));
  }
  const first = [];
  const whole = [];
  for (let r = 0; r < rounds; r++) {
    await page.evaluate(() => document.querySelector('[data-section="settings"]').click());
    await page.waitFor(() => document.querySelector('.bv-topbar-crumb')?.textContent.includes('Settings'), 'the settings page');
    const seen = await page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          const times = {};
          const mo = new MutationObserver(() => {
            const frameAfter = (key) => requestAnimationFrame(() => setTimeout(() => {
              times[key] = performance.now() - t0;
              if (times.first !== undefined && times.whole !== undefined) resolve(times);
            }, 0));
            if (times.firstSeen === undefined && document.querySelector('.bv-fleet-card') && document.querySelector('.bv-sub')?.textContent.includes(`${count} saved servers`)) {
              times.firstSeen = true;
              frameAfter('first');
            }
            if (times.wholeSeen === undefined && document.querySelector('.bv-fleet-ring-count strong')?.textContent === String(count)) {
              times.wholeSeen = true;
              mo.disconnect();
              frameAfter('whole');
            }
          });
          mo.observe(document.body, { subtree: true, childList: true, characterData: true });
          document.querySelector('[data-section="servers"]').click();
        }),
      count,
    );
    first.push(seen.first);
    whole.push(seen.whole);
    await sleep(500);
  }
  const f = (xs) => {
    // A build without the paged list answers no figure for it.
    if (xs.some((x) => typeof x !== 'number' || Number.isNaN(x))) return 'not offered by this build';
    const s = [...xs].sort((a, b) => a - b);
    return `${median(xs).toFixed(0)} ms (min ${s[0].toFixed(0)}, max ${s[s.length - 1].toFixed(0)}; ${xs.map((x) => x.toFixed(0)).join(' ')})`;
  };
  console.log(`fleet page in the real window, ${count} servers, ${rounds} rounds`);
  console.log(`  the list's first page through the window's bridge: ${f(pageCall)}`);
  console.log(`  the whole list in one answer through the window's bridge: ${f(call)}`);
  console.log(`  click to the frame after the first cards: ${f(first)} (goal under 0.5 s)`);
  console.log(`  click to the frame after the overview counts every server: ${f(whole)}`);
} finally {
  await closeWindow();
  await stop(xvfb && xvfb.child);
  fs.rmSync(home, { recursive: true, force: true });
}
