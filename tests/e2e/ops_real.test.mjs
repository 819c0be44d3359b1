// The operations pages in Chromium against the real core: the scheduler running a real job on a
// real sshd (by "Run now" and by its own cadence, seen through "schedule://run"), alert rules
// delivering real mail to aiosmtpd, the log page paging a real month file, and the Proxmox pages
// against a fake pvesh behind a real sshd.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  SSH_PASSWORD, SSH_USER, addPasswordCredential, addServer, freePort, invoke, openPage, portOpen, registerFirstAdmin, shotter, startSshd, tempDir,
  withBrowser,
} from './app_helpers.mjs';
import { assert, assertEqual, root, runAll, startHost, stopChild, test } from './harness.mjs';

const shot = shotter('real-ops');
const toast = (page, kind, text) => page.locator(`.bv-toast.${kind}`, { hasText: text }).first().waitFor();

// aiosmtpd on 127.0.0.1 with the test sink, which writes each message as a JSON file into a folder.
async function startSmtp() {
  const dir = tempDir('brevane-e2e-smtp-');
  const port = await freePort();
  const child = spawn('/usr/bin/python3', ['-m', 'aiosmtpd', '-n', '-l', `127.0.0.1:${port}`, '-c', 'smtp_sink.Sink', dir], {
    env: { ...process.env, PYTHONPATH: path.join(root, 'tests', 'support') },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const deadline = Date.now() + 15000;
  while (!(await portOpen(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stopChild(child);
      throw new Error('aiosmtpd did not listen');
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const received = () =>
    fs
      .readdirSync(dir)
      .filter((f) => f.endsWith('.json'))
      .map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8')));
  // Resolves with the first message that passes `match`, within a bound.
  const waitFor = async (match, ms = 20000) => {
    const end = Date.now() + ms;
    for (;;) {
      const hit = received().find(match);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`no matching mail within ${ms} ms: ${JSON.stringify(received().map((m) => m.headers.Subject))}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const stop = async () => {
    await stopChild(child);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { port, received, waitFor, stop };
}

// A Proxmox VE host: a real sshd whose ForceCommand logs each command line and runs it with a fake
// "pvesh" first on PATH, which answers each kind of call from a file this test writes.
async function startFakePve() {
  const dir = tempDir('brevane-e2e-pve-');
  fs.mkdirSync(path.join(dir, 'bin'));
  fs.mkdirSync(path.join(dir, 'answers'));
  fs.writeFileSync(
    path.join(dir, 'wrapper.sh'),
    `#!/bin/sh\nprintf '%s\\n' "$SSH_ORIGINAL_COMMAND" >> '${dir}/commands.log'\nPATH='${dir}/bin':$PATH exec /bin/sh -c "$SSH_ORIGINAL_COMMAND"\n`,
  );
  fs.writeFileSync(
    path.join(dir, 'bin', 'pvesh'),
    [
      '#!/bin/sh',
      `A='${dir}/answers'`,
      'case "$*" in',
      "  'get /cluster/resources --output-format json') f=resources ;;",
      "  'get /cluster/resources --type vm --output-format json') f=vms ;;",
      '  get\\ /nodes/*/tasks/*/status\\ --output-format\\ json) f=task ;;',
      '  create\\ /nodes/*/*/*/status/*) f=create ;;',
      '  *) echo "no such path: $*" >&2; exit 2 ;;',
      'esac',
      '[ -f "$A/$f.out" ] && cat "$A/$f.out"',
      'exit 0',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(path.join(dir, 'commands.log'), '');
  for (const f of ['wrapper.sh', 'bin/pvesh']) fs.chmodSync(path.join(dir, f), 0o755);
  fs.chmodSync(path.join(dir, 'commands.log'), 0o666);
  for (const d of [dir, path.join(dir, 'bin'), path.join(dir, 'answers')]) fs.chmodSync(d, 0o755);
  const answer = (kind, text) => fs.writeFileSync(path.join(dir, 'answers', `${kind}.out`), text, { mode: 0o644 });
  const commands = () => fs.readFileSync(path.join(dir, 'commands.log'), 'utf8').split('\n').filter(Boolean);
  let sshd;
  try {
    sshd = await startSshd({ extra: [`ForceCommand ${dir}/wrapper.sh`] });
  } catch (e) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  const stop = async () => {
    await sshd.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { port: sshd.port, answer, commands, stop };
}

const subject = (m) => (m.headers.Subject || m.headers.subject || [''])[0];

test('the scheduler runs a real job on sshd now and by its cadence, and an alert rule mails its failure', async () => {
  const sshd = await startSshd();
  const smtp = await startSmtp();
  let host;
  try {
    host = await startHost();
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await addPasswordCredential(page, 'loopback password', SSH_PASSWORD);
      await addServer(page, 'loopback', sshd.port, 'loopback password');

      await page.locator('[data-section="scheduler"]').click();
      const main = page.locator('.bv-main');
      await main.getByText('No schedules yet').waitFor();
      await main.getByRole('button', { name: 'New schedule' }).first().click();
      const ed = page.getByRole('dialog');
      await ed.getByPlaceholder('e.g. Nightly log rotate').fill('Loopback check');
      await ed.locator('.bv-pick-chip', { hasText: 'loopback' }).click();
      await ed.locator('textarea').fill('echo "ran as $(id -un)"');
      await ed.getByLabel('Repeat').selectOption('interval');
      await ed.locator('input[type=number]').fill('1');
      await ed.getByRole('button', { name: 'Add schedule' }).click();
      await toast(page, 'ok', 'Added "Loopback check".');
      const row = main.locator('tr', { hasText: 'Loopback check' });
      await row.getByText('every 1 min').waitFor();
      await row.getByText('never ran').waitFor();
      await page.waitForFunction(() => /^in \d+s$/.test(document.querySelector('.bv-next-run')?.textContent ?? ''));
      const [stored] = (await invoke(page, 'list_schedules')).value;
      assertEqual(`${stored.cadence.kind} ${stored.cadence.everyMin}`, 'interval 1', 'stored cadence');

      // Run now: the run's message comes back as the toast, the row shows its outcome.
      await row.getByRole('button', { name: 'Run now' }).click();
      const runs = async () => (await invoke(page, 'list_schedule_runs', { scheduleId: stored.id })).value;
      await page.locator('.bv-toast.ok', { hasText: /^Loopback check: / }).first().waitFor({ timeout: 30000 });
      const [first] = await runs();
      assert(first.ok, `run now failed: ${JSON.stringify(first)}`);
      await page.locator('.bv-toast.ok', { hasText: `Loopback check: ${first.message}` }).first().waitFor();
      await row.locator('.pill.ok', { hasText: 'ok' }).waitFor();

      // The history, kept open, receives the cadence's own run through "schedule://run".
      await row.getByRole('button', { name: 'History' }).click();
      const hist = page.getByRole('dialog');
      await hist.locator('tr[data-run]').first().click();
      await hist.locator('.bv-run-results td.mono', { hasText: 'loopback' }).waitFor();
      await shot(page, 'scheduler-history');
      await hist.locator('tr[data-run]').nth(1).waitFor({ timeout: 110000 });
      const both = await runs();
      assertEqual(both.length, 2, 'runs after the cadence came due');
      assert(both.every((r) => r.ok && !r.missed), `runs: ${JSON.stringify(both)}`);
      await hist.getByRole('button', { name: 'Close', exact: true }).last().click();

      // Mail delivery to aiosmtpd through the Integrations page, checked with its test mail.
      await page.locator('[data-section="integrations"]').click();
      const mailCard = main.locator('.bv-int-card[data-kind="mail"]');
      await mailCard.getByRole('button', { name: 'Connect' }).click();
      await ed.getByLabel('Mode').selectOption('smtp');
      await ed.getByLabel('Host').fill('127.0.0.1');
      await ed.getByLabel('Port').fill(String(smtp.port));
      await ed.getByLabel('Security').selectOption('none');
      await ed.getByLabel('From address').fill('brevane@example.com');
      await ed.getByLabel('Default recipients').fill('ops@example.com');
      await ed.getByRole('button', { name: 'Connect', exact: true }).click();
      await toast(page, 'ok', 'Connected Mail (SMTP)');
      await mailCard.getByRole('button', { name: 'Send test mail' }).click();
      await smtp.waitFor((m) => m.rcpt_tos.includes('ops@example.com'));

      // A rule for failed schedule runs.
      await page.locator('[data-section="logs"]').click();
      await main.getByRole('tab', { name: /Alert rules/ }).click();
      await main.getByText('No alert rules yet').waitFor();
      assertEqual(await main.getByText('Connect the Mail integration to deliver alerts.').count(), 0, 'mail callout while connected');
      await main.getByRole('button', { name: 'New rule' }).first().click();
      await ed.getByPlaceholder('e.g. Critical alerts').fill('Failed jobs');
      await ed.getByRole('button', { name: 'Schedule', exact: true }).click();
      await ed.getByLabel('Minimum severity').selectOption('warn');
      await ed.locator('textarea').fill('oncall@example.com oncall2@example.com');
      await ed.locator('input[type=number]').fill('1');
      await ed.getByRole('button', { name: 'Add rule' }).click();
      await toast(page, 'ok', 'Added "Failed jobs".');
      const ruleRow = main.locator('tr', { hasText: 'Failed jobs' });
      await ruleRow.getByText('oncall@example.com, oncall2@example.com').waitFor();
      await shot(page, 'rules');

      // "Send test" shows the core's answer unchanged and the message reaches the server.
      await ruleRow.getByRole('button', { name: 'Send test' }).click();
      const [rule] = (await invoke(page, 'list_mail_rules')).value;
      await page.locator('.bv-toast.ok').filter({ hasNotText: 'Added' }).first().waitFor();
      const testMail = await smtp.waitFor((m) => m.rcpt_tos.includes('oncall2@example.com'));
      assert(subject(testMail).length > 0, 'test mail has a subject');
      assertEqual(rule.categories.join(','), 'schedule', 'stored categories');

      // A failing job: the run is refused as a red toast and its event mails the rule's recipients.
      const upd = await invoke(page, 'update_schedule', { id: stored.id, patch: { script: 'echo failing; exit 3' } });
      assert(upd.ok, `update_schedule: ${upd.error}`);
      await page.locator('[data-section="scheduler"]').click();
      await row.getByRole('button', { name: 'Run now' }).click();
      await page.locator('.bv-toast.bad', { hasText: /^Loopback check: / }).first().waitFor({ timeout: 30000 });
      await row.locator('.pill.bad', { hasText: 'failed' }).waitFor();
      const alert = await smtp.waitFor((m) => m.rcpt_tos.includes('oncall@example.com') && m.raw.includes('Loopback check'));
      assert(alert.rcpt_tos.length === 2, `alert recipients: ${alert.rcpt_tos}`);
      await shot(page, 'scheduler-failed');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await smtp.stop();
    await sshd.stop();
  }
});

test('the log page pages through a real month file, filters it, and shows a refused export in the core\'s words', async () => {
  const dataDir = path.join(tempDir('brevane-real-logs-'), 'data');
  let host;
  try {
    host = await startHost({ dataDir });
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      // The gate opens the log to a viewer with a server.
      await addPasswordCredential(page, 'log password', 'not-used-here');
      await addServer(page, 'log-host', 22, 'log password');
      // 250 events in this month's file, written as the core writes them: one compact line each.
      const logs = path.join(dataDir, 'logs');
      fs.mkdirSync(logs, { recursive: true, mode: 0o700 });
      const now = new Date();
      const month = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
      const start = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), 1);
      const lines = [];
      for (let i = 0; i < 250; i++) {
        const ts = new Date(Math.min(start + i * 60000, now.getTime() - 1000)).toISOString();
        const sev = i % 10 === 0 ? 'error' : i % 3 === 0 ? 'warn' : 'info';
        lines.push(JSON.stringify({ id: `evt-probe-${i}`, ts, category: i % 2 ? 'server' : 'system', severity: sev, title: `paging-probe ${i}`, body: `probe body ${i}`, meta: { n: i } }));
      }
      fs.appendFileSync(path.join(logs, `events-${month}.jsonl`), lines.join('\n') + '\n', { mode: 0o600 });

      await page.locator('[data-section="logs"]').click();
      const main = page.locator('.bv-main');
      const count = main.locator('.bv-event-count');
      await main.getByPlaceholder('Search title & body…').fill('  paging-probe ');
      await count.getByText('100 of 250 events').waitFor();
      await main.getByRole('tab', { name: /Events/ }).locator('.bv-tab-badge', { hasText: '250' }).waitFor();
      await main.getByRole('button', { name: 'Load more' }).click();
      await count.getByText('200 of 250 events').waitFor();
      await main.getByRole('button', { name: 'Load more' }).click();
      await count.getByText('250 of 250 events').waitFor();
      assertEqual(await main.getByRole('button', { name: 'Load more' }).count(), 0, 'Load more after the last page');
      const shown = await main.locator('tr[data-event]').count();
      assertEqual(shown, 250, 'rows after two more pages');

      // Filters go to the core: the same counts as its own answer.
      await main.getByRole('button', { name: 'Server', exact: true }).click();
      await main.getByLabel('Min severity').selectOption('warn');
      const filtered = await invoke(page, 'list_log_events', { filter: { categories: ['server'], minSeverity: 'warn', search: 'paging-probe', offset: 0, limit: 100 } });
      assert(filtered.ok, `list_log_events: ${filtered.error}`);
      await count.getByText(`${filtered.value.events.length} of ${filtered.value.total} events`).waitFor();
      const firstRow = main.locator('tr[data-event]').first();
      await firstRow.click();
      await main.locator('.bv-event-meta', { hasText: '"n":' }).waitFor();
      await shot(page, 'logs');

      // The test host has no save dialog: its refusal is shown in its own words and the export
      // buttons come back.
      await main.getByRole('button', { name: 'Export JSON' }).click();
      await toast(page, 'bad', 'the operation `framework:dialog_save` is not supported here');
      await page.waitForFunction(() => [...document.querySelectorAll('.bv-main button')].some((b) => b.textContent === 'Export JSON' && !b.disabled));

      // Retention goes to the core; the count line follows.
      await main.getByLabel('Retention (months)').fill('2');
      await main.getByRole('button', { name: 'Save', exact: true }).click();
      await toast(page, 'ok', 'Retention set to 2 months.');
      await count.getByText('retention 2 months').waitFor();
      assertEqual((await invoke(page, 'list_log_events', { filter: { limit: 1 } })).value.retentionMonths, 2, 'stored retention');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    fs.rmSync(path.dirname(dataDir), { recursive: true, force: true });
  }
});

const GiB = 1024 ** 3;
const PVE_GUESTS = [
  { type: 'lxc', vmid: 102, node: 'pve1', name: 'web', status: 'running', cpu: 0.25, maxcpu: 2, mem: 3 * GiB, maxmem: 8 * GiB, disk: GiB, maxdisk: 16 * GiB, uptime: 90061 },
  { type: 'qemu', vmid: 103, node: 'pve2', name: 'db', status: 'stopped', maxcpu: 4, maxmem: 4 * GiB, maxdisk: 10 * GiB },
  { type: 'qemu', vmid: 104, node: 'pve1', name: 'odd', status: 'paused', maxcpu: 1, maxmem: GiB, maxdisk: GiB },
];

test('Proxmox over a real sshd: connect from Integrations, import through the discovery focus, a confirmed shutdown polled to success', async () => {
  const pve = await startFakePve();
  let host;
  try {
    pve.answer('vms', JSON.stringify(PVE_GUESTS));
    pve.answer(
      'resources',
      JSON.stringify([
        ...PVE_GUESTS,
        { type: 'node', node: 'pve1', status: 'online', cpu: 0.08, mem: 8 * GiB, maxmem: 32 * GiB },
        { type: 'node', node: 'pve2', status: 'online', cpu: 0.02, mem: 2 * GiB, maxmem: 16 * GiB },
        { type: 'storage', node: 'pve1', storage: 'local-lvm', plugintype: 'lvmthin', status: 'available', disk: 120 * GiB, maxdisk: 500 * GiB },
      ]),
    );
    pve.answer('create', 'UPID:pve1:0000A1B2:00C0FFEE:65000000:vzshutdown:102:root@pam:\n');
    pve.answer('task', JSON.stringify({ status: 'stopped', exitstatus: 'OK' }));
    host = await startHost();
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await page.locator('[data-section="integrations"]').click();
      const main = page.locator('.bv-main');
      await main.locator('.bv-int-table, .bv-empty').first().waitFor();
      await main.getByRole('button', { name: 'Add Proxmox' }).click();
      const dlg = page.getByRole('dialog');
      await dlg.getByLabel('Name').fill('Loopback PVE');
      await dlg.getByLabel('PVE host').fill('127.0.0.1');
      await dlg.getByLabel('SSH port').fill(String(pve.port));
      await dlg.getByLabel('User').fill(SSH_USER);
      await dlg.getByLabel('Authentication').selectOption('password');
      await dlg.getByPlaceholder('SSH password').fill(SSH_PASSWORD);
      await dlg.getByRole('button', { name: 'Connect', exact: true }).click();
      await toast(page, 'ok', 'Connected Loopback PVE');
      const integ = (await invoke(page, 'list_integrations')).value.find((i) => i.name === 'Loopback PVE');
      assertEqual(integ && integ.status, 'connected', 'status of the new integration');
      assert(!JSON.stringify(integ).includes(SSH_PASSWORD), 'the integration record carries the password');

      // The fleet page opened the inventory; its Manage dialog reads the live overview.
      const ws = page.locator('.bv-pve-workspace');
      await ws.locator('.bv-pve-title', { hasText: 'Loopback PVE' }).waitFor();
      await ws.getByRole('button', { name: 'Manage' }).click();
      const mgr = page.locator('.bv-pve-modal');
      await mgr.locator('.pill', { hasText: '3 guests' }).waitFor({ timeout: 30000 });
      await mgr.getByRole('tab', { name: 'Guests' }).click();
      const web = mgr.locator('tr[data-vmid="102"]');
      await web.getByText('1d 1h').waitFor();
      await web.getByText('25.0%').waitFor();
      assertEqual(await mgr.locator('tr[data-vmid="104"] button', { hasText: /Start|Reboot|shutdown/ }).count(), 0, 'power actions of a paused guest');
      await shot(page, 'pve-manager-guests');

      // "Discover / import" leads to the discovery dialog on Integrations, whose import returns here.
      await web.getByRole('button', { name: 'Discover / import' }).click();
      const disc = page.getByRole('dialog');
      await disc.getByText('Discovered VMs — Loopback PVE').waitFor();
      await disc.locator('tr', { hasText: 'web' }).getByRole('button', { name: 'Import to Servers' }).click();
      await toast(page, 'ok', 'VM imported to Servers');
      await ws.locator('.bv-pve-title', { hasText: 'Loopback PVE' }).waitFor();

      await ws.getByRole('button', { name: 'Manage' }).click();
      await mgr.getByRole('tab', { name: 'Guests' }).click();
      await web.getByRole('button', { name: 'Graceful shutdown' }).click();
      const panel = mgr.getByRole('dialog', { name: 'Confirm Proxmox power action' });
      await panel.getByLabel('Type the exact confirmation phrase').fill('shutdown 102');
      assert(await panel.getByRole('button', { name: 'Confirm shutdown' }).isDisabled(), 'a lower-case phrase is accepted');
      await panel.getByLabel('Type the exact confirmation phrase').fill('SHUTDOWN 102');
      await panel.getByRole('button', { name: 'Confirm shutdown' }).click();
      const row = mgr.locator('.bv-pve-tasks tbody tr').first();
      await row.locator('.mono', { hasText: 'UPID:pve1:0000A1B2' }).waitFor();
      await row.getByText('Completed successfully; Proxmox reported exit status OK.').waitFor({ timeout: 30000 });
      await shot(page, 'pve-manager-tasks');
      const sent = pve.commands();
      assert(sent.some((c) => /pvesh create \/nodes\/pve1\/lxc\/102\/status\/shutdown/.test(c)), `commands on the host: ${sent.join(' | ')}`);
      assert(sent.some((c) => c.includes('/tasks/') && c.includes('/status')), 'the task was never polled');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await pve.stop();
  }
});

await runAll();
