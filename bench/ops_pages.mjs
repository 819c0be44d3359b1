// Front-end speed of the operations pages in Chromium against the real core (the browser test host):
// the Logs page over a month file of 100,000 events (time to the first rows, and to the next page
// after "Load more"), and the Scheduler page with 1,000 schedules (time until every row is drawn).
//   node bench/ops_pages.mjs [--events 100000] [--schedules 1000] [--rounds 3]
// Needs a Secret Service on the session bus for the sign-in (bench/ops_pages.sh provides one).
import fs from 'node:fs';
import path from 'node:path';
import { addPasswordCredential, addServer, invoke, openPage, registerFirstAdmin, tempDir, withBrowser } from '../tests/e2e/app_helpers.mjs';
import { startHost, stopChild } from '../tests/e2e/harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const eventCount = arg('events', 100_000);
const scheduleCount = arg('schedules', 1000);
const rounds = arg('rounds', 3);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The month file as the core writes it: one compact event per line, oldest first.
function writeMonth(dataDir) {
  const logs = path.join(dataDir, 'logs');
  fs.mkdirSync(logs, { recursive: true, mode: 0o700 });
  const now = new Date();
  const start = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), 1);
  const span = Math.max(1, now.getTime() - start - 1000);
  const cats = ['server', 'schedule', 'patch', 'system', 'team'];
  const sevs = ['info', 'info', 'warn', 'error'];
  const lines = [];
  for (let i = 0; i < eventCount; i++) {
    const ts = new Date(start + Math.floor((span * i) / eventCount)).toISOString();
    lines.push(JSON.stringify({ id: `evt-bench-${i}`, ts, category: cats[i % cats.length], severity: sevs[i % sevs.length], title: `Bench event ${i}`, body: `Body of bench event ${i}`, meta: { n: i } }));
  }
  const month = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
  fs.writeFileSync(path.join(logs, `events-${month}.jsonl`), lines.join('\n') + '\n', { mode: 0o600 });
}

const base = tempDir('brevane-bench-ops-');
const dataDir = path.join(base, 'data');
const host = await startHost({ dataDir });
try {
  await withBrowser(async (browser) => {
    const { page } = await openPage(browser, host);
    await registerFirstAdmin(page);
    // The log opens to a viewer with a server.
    await addPasswordCredential(page, 'bench password', 'not-used');
    await addServer(page, 'bench-host', 22, 'bench password');
    writeMonth(dataDir);
    const [srv] = (await invoke(page, 'list_servers')).value;
    for (let i = 0; i < scheduleCount; i++) {
      const r = await invoke(page, 'add_schedule', {
        input: { name: `Bench schedule ${i}`, kind: 'server-command', enabled: i % 3 !== 0, serverIds: [srv.id], script: 'true', cadence: { kind: 'daily', time: '03:00' } },
      });
      if (!r.ok) throw new Error(`add_schedule: ${r.error}`);
    }
    const first = [];
    const next = [];
    const sched = [];
    for (let r = 0; r < rounds; r++) {
      await page.locator('[data-section="settings"]').first().click();
      await page.locator('.bv-topbar-crumb', { hasText: 'Settings' }).waitFor();
      let t0 = performance.now();
      await page.locator('[data-section="logs"]').click();
      await page.locator('.bv-event-count', { hasText: `100 of ${eventCount} events` }).waitFor({ timeout: 60000 });
      await page.locator('tr[data-event]').nth(99).waitFor();
      first.push(performance.now() - t0);
      t0 = performance.now();
      await page.getByRole('button', { name: 'Load more' }).click();
      await page.locator('.bv-event-count', { hasText: `200 of ${eventCount} events` }).waitFor({ timeout: 60000 });
      await page.locator('tr[data-event]').nth(199).waitFor();
      next.push(performance.now() - t0);

      t0 = performance.now();
      await page.locator('[data-section="scheduler"]').click();
      await page.waitForFunction((n) => document.querySelectorAll('tr[data-schedule]').length === n, scheduleCount, { timeout: 60000 });
      sched.push(performance.now() - t0);
    }
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(`logs page, ${eventCount} events: first 100 rows ${ms(median(first))}, next 100 rows ${ms(median(next))} (median of ${rounds})`);
    console.log(`scheduler page, ${scheduleCount} schedules: all rows drawn ${ms(median(sched))} (median of ${rounds})`);
  });
} finally {
  await stopChild(host.child);
  fs.rmSync(base, { recursive: true, force: true });
}
