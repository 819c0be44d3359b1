// Rendering cost of the team page with a large installation: the browser test host on a temporary
// data directory, the first administrator registered, then (through the page's own bridge) many
// accounts and servers added. It reports the time from choosing the "Members" tab to its full table,
// from choosing the "Server" tab to the access card, and from pressing "Grant" to the editor with
// every server listed, each the median of a few rounds.
//   node bench/team_users.mjs [--users 500] [--servers 1000] [--rounds 5]
// Needs a Secret Service on the session bus (bench/team_users.sh provides one).
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, startHost, stopChild, websocketAdapter } from '../tests/e2e/harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const users = arg('users', 500);
const servers = arg('servers', 1000);
const rounds = arg('rounds', 5);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-team-'));
const host = await startHost({ dataDir });
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript({ content: websocketAdapter(host.token) });
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Register this machine' }).click();
  await page.locator('input[name=username]').fill('admin');
  await page.locator('input[name=displayName]').fill('Bench Admin');
  await page.locator('input[name=password]').fill('bench-pass-1');
  await page.locator('input[name=confirm]').fill('bench-pass-1');
  await page.locator('input[name=orgName]').fill('Bench Org');
  await page.locator('form button[type=submit]').click();
  await page.locator('.bv-topbar').waitFor();

  const setupStart = Date.now();
  const teamPort = await freePort();
  await page.evaluate(
    async ([nUsers, nServers, port]) => {
      const call = (c, a) => window.__BREVANE_BRIDGE__.invoke(c, JSON.stringify(a));
      // The access card shows once the team listener is enabled.
      await call('set_brevane_config', { enabled: true, port, advertiseHost: '' });
      for (let i = 0; i < nServers; i++)
        await call('add_server', {
          input: { name: `srv-${i}`, host: `10.1.${i >> 8}.${i & 255}`, group: '', os: 'linux', source: 'manual', metricSource: 'ssh', pollIntervalSec: 15 },
        });
      for (let i = 0; i < nUsers; i++) await call('add_user', { input: { username: `user${i}`, password: `bench-user-${i}`, role: 'member' } });
    },
    [users, servers, teamPort],
  );
  console.log(`set-up: ${users} users and ${servers} servers in ${((Date.now() - setupStart) / 1000).toFixed(1)} s`);

  await page.locator('[data-section="team"]').first().click();
  const timings = { members: [], server: [], grant: [] };
  for (let r = 0; r < rounds; r++) {
    let t = Date.now();
    await page.getByRole('tab', { name: /^Members/ }).click();
    await page.locator(`.bv-users-tbl tr[data-user="user${users - 1}"]`).waitFor();
    timings.members.push(Date.now() - t);

    t = Date.now();
    await page.getByRole('tab', { name: /^Server/ }).click();
    await page.locator(`.bv-grants-card tr[data-user="user${users - 1}"]`).waitFor();
    timings.server.push(Date.now() - t);

    t = Date.now();
    await page.locator('.bv-grants-card tr[data-user="user0"]').getByRole('button', { name: 'Grant' }).click();
    await page.locator('.bv-access-editor .bv-check-row', { hasText: `srv-${servers - 1}` }).waitFor();
    timings.grant.push(Date.now() - t);
    await page.locator('.bv-access-editor').getByRole('button', { name: 'Cancel' }).click();
  }
  console.log(`members tab to full table:   median ${median(timings.members)} ms of ${timings.members.join(', ')}`);
  console.log(`server tab to access card:   median ${median(timings.server)} ms of ${timings.server.join(', ')}`);
  console.log(`grant editor with ${servers} servers: median ${median(timings.grant)} ms of ${timings.grant.join(', ')}`);
} finally {
  await browser.close();
  await stopChild(host.child);
  fs.rmSync(dataDir, { recursive: true, force: true });
}
