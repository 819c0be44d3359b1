// "Scan now" of a server's Patches tab in the real window beside the same scan_patches call through
// the window's bridge with the page idle: build/app/brevane under its own Xvfb against the sshd
// fixture on 127.0.0.1, the first administrator and one server made through the page's bridge. The
// click is timed from the press to the toast that reports the scan; the bridge call from the call to
// its answer. --servers more servers on the same sshd are polled for metrics by the page meanwhile,
// as a fleet page does, each poll reading its secret from the keychain. Median of --runs each (5),
// and their ratio (goal 1.0: the window adds nothing).
//   node bench/patch_window.mjs [--runs 5] [--servers 12]
// Needs Xvfb, sshd and a Secret Service on the session bus (bench/patch_window.sh provides them).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { bounded, connectPage, freePort, median, numberArg, sleep, startXvfb, stop, windowEnv } from './window_helpers.mjs';
import { SSH_PASSWORD, SSH_USER, startSshd } from '../tests/e2e/app_helpers.mjs';

const runs = numberArg('runs', 5);
const others = numberArg('servers', 12);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const buildDir = process.env.BREVANE_BUILD_DIR ?? path.join(root, 'build');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-patch-'));
fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
let xvfb;
let app;
let page;
let sshd;
try {
  sshd = await startSshd();
  xvfb = await startXvfb();
  const devtools = await freePort();
  app = spawn(path.join(buildDir, 'app', 'brevane'), [], { env: { ...windowEnv(home, xvfb.display, devtools), BREVANE_TEST_RUN: '1' }, stdio: ['ignore', 'ignore', 'ignore'] });
  page = await bounded(connectPage(devtools), 90000, 'the window');
  await page.waitFor(() => document.body.innerText.includes('Register this machine'), 'the first screen', 60000);
  const must = async (command, args) => {
    const r = await page.invoke(command, args);
    if (!r.ok) throw new Error(`${command}: ${r.error}`);
    return r.value ? JSON.parse(r.value) : null;
  };
  await must('register', { input: { username: 'admin', displayName: 'Patch Admin', password: 'patch-pass-1', email: '', org: { name: 'Patch Ops', contactEmail: '', website: '', phone: '', address: '' } } });
  const auth = await must('add_auth', { input: { name: 'fixture', kind: 'password', hint: SSH_USER, secret: SSH_PASSWORD } });
  const server = await must('add_server', {
    input: { name: 'patched', host: '127.0.0.1', os: 'linux', source: 'manual', group: null, isSandbox: false, metricSource: 'ssh', pollIntervalSec: 15, tags: [], access: [{ protocol: 'ssh', port: sshd.port, authId: auth.id }] },
  });
  for (let i = 0; i < others; i++)
    await must('add_server', {
      input: { name: `polled-${i + 1}`, host: '127.0.0.1', os: 'linux', source: 'manual', group: null, isSandbox: false, metricSource: 'ssh', pollIntervalSec: 15, tags: [], access: [{ protocol: 'ssh', port: sshd.port, authId: auth.id }] },
    });
  await page.evaluate(() => location.reload()).catch(() => undefined);
  await page.waitFor(() => !!document.querySelector('.bv-fleet-card'), 'the fleet card', 60000);
  await sleep(3000);

  // The bridge alone, the page on the fleet, polling.
  const bridge = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await must('scan_patches', { serverId: server.id });
    bridge.push(performance.now() - t0);
  }

  // The click on the open server's Patches tab, as a user does it.
  await page.evaluate((id) => document.querySelector(`.bv-fleet-card[data-server="${id}"]`)?.click(), server.id);
  await page.waitFor(() => [...document.querySelectorAll('[role=tab]')].some((t) => /Patches/.test(t.textContent)), 'the Patches tab', 60000);
  await page.evaluate(() => [...document.querySelectorAll('[role=tab]')].find((t) => /Patches/.test(t.textContent)).click());
  await page.waitFor(() => [...document.querySelectorAll('#srv-panel-patches button')].some((b) => b.textContent.trim() === 'Scan now'), 'Scan now', 30000);
  await sleep(3000);
  const clicked = [];
  for (let i = 0; i < runs; i++) {
    const ms = await bounded(
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const button = [...document.querySelectorAll('#srv-panel-patches button')].find((b) => b.textContent.trim() === 'Scan now');
            const before = document.querySelectorAll('.bv-toast').length;
            const t0 = performance.now();
            button.click();
            const check = () => {
              const done = button.textContent.trim() === 'Scan now' && !button.disabled;
              if (done) resolve(performance.now() - t0);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
      ),
      180000,
      'a scan from the page',
    );
    clicked.push(ms);
    await sleep(500);
  }
  const b = median(bridge) / 1000;
  const w = median(clicked) / 1000;
  console.log(`scan_patches through the bridge: median ${b.toFixed(2)} s (${bridge.map((x) => (x / 1000).toFixed(2)).join(' ')})`);
  console.log(`Scan now clicked in the window:   median ${w.toFixed(2)} s (${clicked.map((x) => (x / 1000).toFixed(2)).join(' ')})`);
  console.log(`ratio window / bridge: ${(w / b).toFixed(2)} (goal 1.0), ${others} other servers polled`);
} finally {
  if (page) page.close();
  await stop(app);
  await stop(xvfb && xvfb.child);
  if (sshd) await sshd.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
