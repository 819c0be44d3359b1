// The fleet page in the real window (the core's page over QWebChannel) with a store of N servers:
// the list call alone through the window's bridge, and the time from the menu click to the frame
// after the first cards, by the page's clock. The same figures as bench/fleet_page.mjs gives in
// Chromium against the browser test host, for the transport the product uses.
//   node bench/fleet_window.mjs [N]   (default 100000)
// Needs Xvfb and a Secret Service on the session bus (bench/fleet_window.sh provides both).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fleetOf, timeListCall } from '../tests/e2e/app_helpers.mjs';
import { bounded, connectPage, freePort, median, sleep, startXvfb, stop, windowEnv } from './window_helpers.mjs';

const count = Number(process.argv[2] ?? 100000);
const rounds = 3;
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
  for (let r = 0; r < rounds; r++)
    call.push(await page.evaluate(timeListCall));
  const first = [];
  for (let r = 0; r < rounds; r++) {
    await page.evaluate(() => document.querySelector('[data-section="settings"]').click());
    await page.waitFor(() => document.querySelector('.bv-topbar-crumb')?.textContent.includes('Settings'), 'the settings page');
    first.push(
      await page.evaluate(
        (count) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            const mo = new MutationObserver(() => {
              if (!document.querySelector('.bv-fleet-card')) return;
              if (!document.querySelector('.bv-sub')?.textContent.includes(`${count} saved servers`)) return;
              mo.disconnect();
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
            });
            mo.observe(document.body, { subtree: true, childList: true, characterData: true });
            document.querySelector('[data-section="servers"]').click();
          }),
        count,
      ),
    );
    await sleep(500);
  }
  const f = (xs) => `${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(' ')})`;
  console.log(`fleet page in the real window, ${count} servers`);
  console.log(`  list call through the window's bridge: ${f(call)}`);
  console.log(`  click to the frame after the first cards: ${f(first)} (goal under 1 s)`);
} finally {
  await closeWindow();
  await stop(xvfb && xvfb.child);
  fs.rmSync(home, { recursive: true, force: true });
}
