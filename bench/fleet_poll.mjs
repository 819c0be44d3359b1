// The fleet page open with 2,000 servers whose metrics are read over SSH, in Chromium against the
// real core (the browser test host), every server at a port of 127.0.0.1 that refuses: the
// poll_metrics calls the page makes per second and the core's CPU over windows of the open page,
// after a warm-up long enough for failing servers to reach their longest wait (five minutes). Servers
// that fail together wait together, so their polls come in bursts: each window spans one longest
// wait, and reads one burst's share.
//   node bench/fleet_poll.mjs [--servers N] [--warmup S] [--window S] [--rounds N]
//   (defaults 2000 servers, 480 s warm-up, 5 rounds of 300 s)
// Needs a Secret Service on the session bus for the sign-in (bench/fleet_poll.sh provides one).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { invoke, startWithFleet, tempDir, withBrowser } from '../tests/e2e/app_helpers.mjs';
import { assert, stopChild } from '../tests/e2e/harness.mjs';

const opt = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  const v = i >= 0 ? Number(process.argv[i + 1]) : fallback;
  return Number.isFinite(v) && v > 0 ? v : fallback;
};
const servers = opt('servers', 2000);
const warmupS = opt('warmup', 480);
const windowS = opt('window', 300);
const rounds = Math.max(5, opt('rounds', 5));
const GOAL_CPU = 0.1;
const tick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const spread = (xs, f) => {
  const s = sorted(xs);
  return `${f(s[0])} / ${f(s[Math.floor(s.length / 2)])} / ${f(s[s.length - 1])}`;
};

// A port of 127.0.0.1 that nothing listens on: taken from the kernel, then let go.
async function refusingPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// CPU seconds (user and system) of one process so far.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / tick;
}

await withBrowser(async (browser) => {
  const base = tempDir('brevane-bench-fleet-poll-');
  let host;
  try {
    const port = await refusingPort();
    const started = await startWithFleet(browser, path.join(base, 'data'), servers, {
      template: async (page) => {
        const auth = await invoke(page, 'add_auth', { input: { name: 'bench login', kind: 'password', hint: 'nobody', secret: 'bench-pass' } });
        assert(auth.ok, `add_auth: ${auth.error}`);
        return { host: '127.0.0.1', metricSource: 'ssh-poll', pollIntervalSec: 15, access: [{ protocol: 'ssh', port, authId: auth.value.id }] };
      },
      hostOf: () => '127.0.0.1',
    });
    host = started.host;
    const { page } = started;
    // The page's calls counted where they leave it: the bridge is frozen, its socket's send is not.
    await page.evaluate(() => {
      const send = WebSocket.prototype.send;
      window.__pollCalls = 0;
      WebSocket.prototype.send = function (data) {
        if (typeof data === 'string' && data.includes('"poll_metrics"')) window.__pollCalls++;
        return send.call(this, data);
      };
    });
    const callCount = () => page.evaluate(() => window.__pollCalls);
    await page.locator('[data-section="servers"]').click();
    await page.locator('.bv-fleet-card').first().waitFor({ timeout: 300000 });
    console.log(`${servers} servers at 127.0.0.1:${port} (refusing), every 15 s; warm-up ${warmupS} s, ${rounds} windows of ${windowS} s`);
    await sleep(warmupS * 1000);
    const warm = await callCount();
    console.log(`warm-up: ${warm} calls, ${(warm / warmupS).toFixed(1)} a second`);
    const perSecond = [];
    const cpu = [];
    for (let r = 0; r < rounds; r++) {
      const c0 = await callCount();
      const s0 = cpuSeconds(host.child.pid);
      const t0 = performance.now();
      await sleep(windowS * 1000);
      const secs = (performance.now() - t0) / 1000;
      perSecond.push(((await callCount()) - c0) / secs);
      cpu.push((cpuSeconds(host.child.pid) - s0) / secs);
      console.log(`round ${r + 1}: ${perSecond[r].toFixed(1)} poll_metrics calls a second, core ${(cpu[r] * 100).toFixed(1)} % of a core`);
    }
    console.log(`poll_metrics calls a second (min / median / max): ${spread(perSecond, (v) => v.toFixed(1))}`);
    console.log(`core CPU, share of a core (min / median / max): ${spread(cpu, (v) => `${(v * 100).toFixed(1)} %`)}   goal under ${GOAL_CPU * 100} %`);
    await started.context.close();
  } finally {
    if (host) await stopChild(host.child);
    fs.rmSync(base, { recursive: true, force: true });
  }
});
