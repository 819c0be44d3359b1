// Browser tests of the operations pages against the preview backend: the scheduler, the logs and
// alert rules, the integrations and the Proxmox manager.
import { test, expect, signIn, screenshots, watchText } from './harness.mjs';

const shot = (page, name) => screenshots(page, 'ops', name);

// Both sizes in the dark theme, then in the light one, and back to dark. The theme is set on the root
// element directly, so an open dialog's backdrop does not stand in the way.
async function themedShots(page, name) {
  const theme = (t) => page.evaluate((v) => document.documentElement.setAttribute('data-theme', v), t);
  await shot(page, name);
  await theme('light');
  await shot(page, `${name}-light`);
  await theme('dark');
}

async function section(page, key) {
  await page.locator(`[data-section="${key}"]`).first().click();
  await page.locator('.bv-main .bv-page-head').waitFor();
}

const toast = (page, kind, text) => page.locator(`.bv-toast.${kind}`, { hasText: text }).first().waitFor();

test('scheduler: list, run now with its history, editor checks, add, toggle and delete', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await section(page, 'scheduler');
  const main = page.locator('.bv-main');
  await main.getByText('1 schedule · Schedules run only while the app is open.').waitFor();
  const row = main.locator('tr[data-schedule="sch_seed001"]');
  await row.getByText('daily at 03:30').waitFor();
  await row.getByText('2 servers').waitFor();
  expect(/^in \d+h \d+m$|^in \d+m \d+s$/.test((await row.locator('.bv-next-run').innerText()).trim()), 'countdown of the seeded schedule');
  await themedShots(page, 'scheduler');

  const running = await watchText(row, 'Running…');
  await row.getByRole('button', { name: 'Run now' }).click();
  await running();
  await toast(page, 'ok', 'Nightly log rotation: 2/2 servers succeeded');
  await row.getByRole('button', { name: 'Run now' }).waitFor();

  await row.getByRole('button', { name: 'History' }).click();
  const hist = page.getByRole('dialog');
  await hist.getByText('Run history — Nightly log rotation').waitFor();
  await hist.locator('tr[data-run]').nth(1).waitFor();
  expect((await hist.locator('tr[data-run]').count()) === 2, 'two runs in the history');
  await hist.locator('tr[data-run]').first().click();
  await hist.locator('.bv-run-results td.mono', { hasText: 'web-01' }).waitFor();
  await themedShots(page, 'scheduler-history');
  await hist.getByRole('button', { name: 'Close', exact: true }).last().click();

  await main.getByRole('button', { name: 'New schedule' }).first().click();
  const ed = page.getByRole('dialog');
  await ed.getByText('New schedule', { exact: true }).waitFor();
  const save = ed.getByRole('button', { name: 'Add schedule' });
  await save.click();
  await ed.locator('.callout.bad', { hasText: 'Name is required.' }).waitFor();
  await ed.getByPlaceholder('e.g. Nightly log rotate').fill('Disk report');
  await save.click();
  await ed.locator('.callout.bad', { hasText: 'Pick at least one target server.' }).waitFor();
  await ed.locator('.bv-pick-chip', { hasText: 'db-01' }).click();
  await ed.locator('.bv-pick-chip', { hasText: 'web-01' }).click();
  await ed.getByText('Target servers (2 selected)').waitFor();
  await ed.locator('textarea').fill('df -h');
  // Switching to a Cloudflare action and back keeps the servers and the script.
  await ed.getByRole('button', { name: 'Cloudflare action' }).click();
  await ed.getByText('Target zones (0 selected)').waitFor();
  await ed.getByRole('button', { name: 'Server command' }).click();
  expect((await ed.locator('textarea').inputValue()) === 'df -h', 'script kept across the switch');
  await ed.getByText('Target servers (2 selected)').waitFor();
  await ed.getByLabel('Repeat').selectOption('interval');
  await ed.locator('input[type=number]').fill('0.5');
  await save.click();
  await ed.locator('.callout.bad', { hasText: 'Interval must be at least 1 minute.' }).waitFor();
  await ed.locator('input[type=number]').fill('2.7');
  await themedShots(page, 'scheduler-editor');
  await save.click();
  await toast(page, 'ok', 'Added "Disk report".');
  await main.getByText('2 schedules ·').waitFor();
  const added = main.locator('tr', { hasText: 'Disk report' });
  await added.getByText('every 2 min').waitFor();
  await added.getByText('never ran').waitFor();

  await added.getByRole('switch', { name: 'Disable schedule' }).click();
  await toast(page, 'ok', 'Disk report disabled.');
  await added.getByRole('switch', { name: 'Enable schedule' }).waitFor();
  expect((await added.locator('.bv-next-run').innerText()).trim() === '—', 'a disabled schedule has no next run');

  await added.getByRole('button', { name: 'Delete Disk report' }).click();
  await page.locator('.bv-modal', { hasText: 'Delete schedule "Disk report"? Its run history is removed too.' }).getByRole('button', { name: 'Delete' }).click();
  await toast(page, 'ok', 'Deleted Disk report.');
  await main.getByText('1 schedule ·').waitFor();
});

test('logs: filters, paging, opened rows, retention checks, export and purge', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await section(page, 'logs');
  const main = page.locator('.bv-main');
  const count = main.locator('.bv-event-count');
  await count.getByText(/^100 of \d+ events · retention 6 months$/).waitFor();
  const total = Number((await count.innerText()).match(/of (\d+)/)[1]);
  expect(total > 100, 'the seed has more than a page of events');
  await main.getByRole('tab', { name: /Events/ }).locator('.bv-tab-badge', { hasText: String(total) }).waitFor();
  // The Who filter lists the member whose devices are enrolled.
  await main.getByLabel('Who').locator('option', { hasText: 'member' }).waitFor({ state: 'attached' });
  await themedShots(page, 'logs');

  await main.getByRole('button', { name: 'Load more' }).click();
  await count.getByText(`${Math.min(200, total)} of ${total} events`).waitFor();

  // A category narrows the count; a second press removes it again.
  await main.getByRole('button', { name: 'Patch', exact: true }).click();
  await count.getByText(/^\d+ of \d+ events/).waitFor();
  await page.waitForFunction((t) => !document.querySelector('.bv-event-count')?.textContent?.includes(`of ${t} events`), total);
  expect((await main.getByRole('button', { name: 'Patch', exact: true }).getAttribute('aria-pressed')) === 'true', 'pressed state');
  // The count can change before every row of the narrowed list is drawn: open a row of it only.
  await page.waitForFunction(() => {
    const cells = [...document.querySelectorAll('.bv-event-table tr[data-event] td:nth-child(3)')];
    return cells.length > 0 && cells.every((c) => c.textContent === 'Patch');
  });
  const patchRow = main.locator('tr[data-event]').first();
  await patchRow.click();
  await main.locator('.bv-event-detail .bv-event-meta', { hasText: '"serverId": "s_web0001"' }).waitFor();
  await themedShots(page, 'logs-open-row');
  await main.getByRole('button', { name: 'Patch', exact: true }).click();

  // Search settles after typing; blanks around it are not sent.
  await main.getByPlaceholder('Search title & body…').fill('  Disk usage  ');
  await count.getByText(/^\d+ of \d+ events/).waitFor();
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('.bv-event-table tr[data-event] td:last-child')];
    return rows.length > 0 && rows.every((r) => r.textContent === 'Disk usage above 80%');
  });
  await main.getByPlaceholder('Search title & body…').fill('no such words anywhere');
  await main.getByText('Nothing matches these filters yet.').waitFor();
  await main.getByPlaceholder('Search title & body…').fill('');

  const retention = main.getByLabel('Retention (months)');
  for (const bad of ['0', '25', '']) {
    await retention.fill(bad);
    await main.getByRole('button', { name: 'Save', exact: true }).click();
    await toast(page, 'bad', 'Retention must be between 1 and 24 months.');
  }
  await retention.fill('3.9');
  await main.getByRole('button', { name: 'Save', exact: true }).click();
  await toast(page, 'ok', 'Retention set to 3 months.');
  await count.getByText('retention 3 months').waitFor();

  await main.getByRole('button', { name: 'Export CSV' }).click();
  await toast(page, 'ok', /Exported to .*brevane-logs-\d{8}-\d{6}\.csv/);
  expect(!(await main.getByRole('button', { name: 'Export PDF' }).isDisabled()), 'export buttons enabled again');

  await main.getByRole('button', { name: 'Purge old logs' }).click();
  const dlg = page.locator('.bv-modal', { hasText: 'Purge old logs' });
  await dlg.getByText('Delete log files older than the 3-month retention window? This cannot be undone.').waitFor();
  await dlg.getByRole('button', { name: 'Purge', exact: true }).click();
  await toast(page, 'ok', /^Purged \d+ files?\.$/);
  await dlg.waitFor({ state: 'detached' });
});

test('alert rules: mail not connected, editor checks, add, toggle, delete', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await section(page, 'logs');
  const main = page.locator('.bv-main');
  await main.getByRole('tab', { name: /Alert rules/ }).click();
  await main.getByText('Connect the Mail integration to deliver alerts.').waitFor();
  const seeded = main.locator('tr[data-rule="mr_seed001"]');
  await seeded.getByRole('cell', { name: 'all', exact: true }).waitFor();
  const send = seeded.getByRole('button', { name: 'Send test' });
  expect(await send.isDisabled(), 'Send test disabled without mail');
  expect((await send.getAttribute('title')) === 'Connect the Mail integration first', 'Send test tooltip');
  await main.getByRole('tab', { name: /Alert rules/ }).locator('.bv-tab-badge', { hasText: '1' }).waitFor();
  await themedShots(page, 'rules');

  await main.getByRole('button', { name: 'New rule' }).first().click();
  const ed = page.getByRole('dialog');
  await ed.getByText('Categories (all)').waitFor();
  expect((await ed.getByRole('button', { name: 'Mail', exact: true }).count()) === 0, 'no Mail category in the rule editor');
  await ed.getByPlaceholder('e.g. Critical alerts').fill('Patch news');
  await ed.getByRole('button', { name: 'Patch', exact: true }).click();
  await ed.getByRole('button', { name: 'Server', exact: true }).click();
  await ed.getByText('Categories (2 selected)').waitFor();
  await ed.locator('textarea').fill('ops@example.com,  oncall@localhost');
  await ed.getByRole('button', { name: 'Add rule' }).click();
  await ed.locator('.callout.bad', { hasText: '"oncall@localhost" doesn\'t look like a valid email address.' }).waitFor();
  await ed.locator('textarea').fill('ops@example.com,  oncall@example.org');
  await themedShots(page, 'rules-editor');
  await ed.getByRole('button', { name: 'Add rule' }).click();
  await toast(page, 'ok', 'Added "Patch news".');
  const row = main.locator('tr', { hasText: 'Patch news' });
  await row.getByText('Patch, Server').waitFor();
  await row.getByText('ops@example.com, oncall@example.org').waitFor();
  await row.getByRole('switch', { name: 'Disable rule' }).click();
  await toast(page, 'ok', 'Patch news disabled.');
  await row.getByRole('button', { name: 'Delete Patch news' }).click();
  await page.locator('.bv-modal', { hasText: 'Delete alert rule "Patch news"?' }).getByRole('button', { name: 'Delete' }).click();
  await toast(page, 'ok', 'Deleted Patch news.');
  await main.getByRole('button', { name: 'Go to Integrations →' }).click();
  await page.locator('.bv-topbar-crumb', { hasText: 'Integrations' }).waitFor();
});

test('a restored Proxmox integration whose key file is not on this machine says so and asks for the file', async ({ page, baseUrl }) => {
  await page.goto(`${baseUrl}/?missing-keys`);
  await page.locator('input[name=username]').fill('admin');
  await page.locator('input[name=password]').fill('admin');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await section(page, 'integrations');
  const row = page.locator('.bv-int-row[data-integration="i_pve0001"]');
  const missing = row.locator('.bv-int-key-missing');
  await missing.getByText('The SSH key file /home/admin/.ssh/id_ed25519 is not on this machine', { exact: false }).waitFor();
  // A password login names no key file.
  expect(!(await page.locator('.bv-int-row[data-integration="i_pve0002"] .bv-int-key-missing').count()), 'a password record flagged');
  await screenshots(page, 'ops', 'integration-key-missing');
  await missing.getByRole('button', { name: 'Choose key file…' }).click();
  const dlg = page.locator('.bv-modal', { hasText: 'Reconnect Proxmox lab' });
  const warning = dlg.locator('.callout', { hasText: 'The key file /home/admin/.ssh/id_ed25519 is not on this machine.' });
  await warning.waitFor();
  await dlg.getByLabel('SSH key path').fill('/home/admin/keys/pve-lab');
  await warning.waitFor({ state: 'detached' });
  await dlg.getByRole('button', { name: 'Reconnect', exact: true }).click();
  await toast(page, 'ok', 'Connected Proxmox lab');
  await section(page, 'integrations');
  await row.waitFor();
  expect(!(await missing.count()), 'still flagged after choosing a key file');
});

test('integrations: cards by the labs flag, mail connect and test mail, Proxmox add, discovery and import', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await section(page, 'integrations');
  const main = page.locator('.bv-main');
  await main.locator('.bv-int-table tr[data-integration="i_pve0001"]').waitFor();
  const cards = () => main.locator('.bv-int-card').evaluateAll((els) => els.map((e) => e.dataset.kind).join(','));
  expect((await cards()) === 'pve,sandbox,mail', 'cards without the labs flag');
  expect((await main.locator('.bv-int-table tr[data-integration="i_ai00001"]').count()) === 0, 'AI row without the labs flag');
  expect((await main.locator('.bv-int-table tr[data-integration="i_dock001"]').count()) === 0, 'Docker never listed');
  await page.evaluate(() => {
    localStorage.setItem('bv.labs', '1');
    window.dispatchEvent(new CustomEvent('bv:labs'));
  });
  await main.locator('.bv-int-table tr[data-integration="i_ai00001"]').getByRole('button', { name: 'Test key' }).click();
  await toast(page, 'ok', 'OK — 14 models available (mock)');
  expect((await cards()) === 'pve,ai,sandbox,mail', 'cards with the labs flag');
  await themedShots(page, 'integrations');

  // Mail in generic SMTP mode without a user needs no password.
  const mailCard = main.locator('.bv-int-card[data-kind="mail"]');
  await mailCard.getByRole('button', { name: 'Connect' }).click();
  const dlg = page.getByRole('dialog');
  await dlg.getByText('Connect Mail (SMTP)').waitFor();
  await dlg.getByLabel('Mode').selectOption('smtp');
  await dlg.getByLabel('Host').fill('mail.example.net');
  await dlg.getByLabel('Security').selectOption('none');
  await dlg.getByLabel('From address').fill('alerts@example.net');
  const confirm = dlg.getByRole('button', { name: 'Connect', exact: true });
  expect(await confirm.isDisabled(), 'mail form complete without recipients');
  await dlg.getByLabel('Default recipients').fill('ops@example.net');
  await themedShots(page, 'integrations-mail');
  await confirm.click();
  await toast(page, 'ok', 'Connected Mail (SMTP)');
  await mailCard.getByText('mail.example.net:587 · SMTP').waitFor();
  await mailCard.getByRole('button', { name: 'Send test mail' }).click();
  await toast(page, 'ok', 'sent to ops@example.net');

  // A new Proxmox instance with a password: the form waits for it, then the fleet page opens.
  await main.getByRole('button', { name: 'Add Proxmox' }).click();
  await dlg.getByLabel('Name').fill('Rack 3');
  await dlg.getByLabel('PVE host').fill('10.0.77.2');
  await dlg.getByLabel('Authentication').selectOption('password');
  const connect = dlg.getByRole('button', { name: 'Connect', exact: true });
  expect(await connect.isDisabled(), 'new instance without a password');
  await dlg.getByPlaceholder('SSH password').fill('pve-secret');
  await themedShots(page, 'integrations-pve');
  await connect.click();
  await toast(page, 'ok', 'Connected Rack 3');
  await page.locator('.bv-topbar-crumb', { hasText: 'Servers' }).waitFor();
  await page.locator('.bv-pve-workspace .bv-pve-title', { hasText: 'Rack 3' }).waitFor();

  // Back on Integrations: the expanded row lists the guests and imports one.
  await section(page, 'integrations');
  const lab = main.locator('.bv-int-table tr[data-integration="i_pve0001"]');
  await lab.getByRole('button', { name: 'toggle discovered vms' }).click();
  const vms = main.locator('.bv-int-table .bv-vm-table');
  await vms.locator('tr', { hasText: 'guest-100' }).locator('.pill.cy', { hasText: 'imported' }).waitFor();
  await vms.locator('tr', { hasText: 'win-test' }).getByRole('button', { name: 'Import to Servers' }).click();
  await toast(page, 'ok', 'VM imported to Servers');
  await vms.locator('tr', { hasText: 'win-test' }).locator('.pill.cy', { hasText: 'imported' }).waitFor();

  // The discovery dialog of the edge host.
  await main.locator('.bv-int-row[data-integration="i_pve0002"]').getByRole('button', { name: 'Discover' }).click();
  const disc = page.getByRole('dialog');
  await disc.getByText('Discovered VMs — Proxmox edge').waitFor();
  await disc.locator('tr', { hasText: 'win-edge' }).locator('td.mono', { hasText: '—' }).waitFor();
  await themedShots(page, 'integrations-discovery');
  await disc.getByRole('button', { name: 'Close' }).click();

  await main.locator('.bv-int-row[data-integration="i_pve0002"]').getByRole('button', { name: 'Disconnect' }).click();
  await toast(page, 'info', 'Disconnected Proxmox edge');
  await main.locator('.bv-int-row[data-integration="i_pve0002"]').waitFor({ state: 'detached' });
});

test('Proxmox manager: tabs, guest filter, typed confirmation, the power task polled to its outcome', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Open Proxmox lab inventory' }).click();
  await page.locator('.bv-pve-workspace').getByRole('button', { name: 'Manage' }).click();
  const dlg = page.locator('.bv-pve-modal');
  await dlg.getByText('Manage Proxmox lab').waitFor();
  await dlg.getByText('10.0.20.2:22 · SSH user root').waitFor();
  await dlg.locator('.bv-pill, .pill', { hasText: '2 nodes' }).waitFor();
  await dlg.locator('.pill', { hasText: '3 guests' }).waitFor();
  await dlg.locator('.pill', { hasText: '2 storage entries' }).waitFor();
  await themedShots(page, 'pve-overview');
  // A refresh says it is loading even while the last inventory stays on screen.
  const loading = await watchText(dlg, 'Loading live Proxmox inventory…');
  await dlg.getByRole('button', { name: 'Refresh inventory' }).click();
  await loading();
  await dlg.getByText('Loading live Proxmox inventory…').waitFor({ state: 'detached' });
  await dlg.locator('.pill', { hasText: '3 guests' }).waitFor();

  await dlg.getByRole('tab', { name: 'Storage' }).click();
  await dlg.locator('td', { hasText: 'local-lvm' }).first().waitFor();
  await dlg.locator('td', { hasText: '500.0 GiB' }).first().waitFor();

  await dlg.getByRole('tab', { name: 'Guests' }).click();
  const rows = dlg.locator('.bv-pve-guests tbody tr');
  await rows.nth(2).waitFor();
  await dlg.getByLabel('Node').selectOption('pve-node-02');
  await page.waitForFunction(() => document.querySelectorAll('.bv-pve-guests tbody tr').length === 1);
  await dlg.locator('tr[data-vmid="102"]').getByRole('button', { name: 'Discover / import' }).waitFor();
  await dlg.getByLabel('Node').selectOption('all');
  await dlg.getByPlaceholder('Search name, VMID, node…').fill('nothing-like-this');
  await dlg.getByText('No guests match this filter.').waitFor();
  await dlg.getByPlaceholder('Search name, VMID, node…').fill('');
  const g100 = dlg.locator('tr[data-vmid="100"]');
  await g100.getByText('Usage unavailable').waitFor();
  await g100.getByText('32.0 GiB allocated').waitFor();
  await themedShots(page, 'pve-guests');

  // The confirmation takes the exact phrase only.
  await g100.getByRole('button', { name: 'Graceful shutdown' }).click();
  const panel = dlg.getByRole('dialog', { name: 'Confirm Proxmox power action' });
  await panel.getByText('Type SHUTDOWN 100 to continue. Shutdown requests a graceful guest shutdown.').waitFor();
  const input = panel.getByLabel('Type the exact confirmation phrase');
  const confirm = panel.getByRole('button', { name: 'Confirm shutdown' });
  for (const wrong of ['shutdown 100', 'SHUTDOWN 100 ']) {
    await input.fill(wrong);
    expect(await confirm.isDisabled(), `confirm enabled for "${wrong}"`);
  }
  expect(await dlg.getByRole('button', { name: 'Refresh inventory' }).isDisabled(), 'refresh enabled while confirming');
  await input.fill('SHUTDOWN 100');
  await themedShots(page, 'pve-confirm');
  await confirm.click();

  // The task shows on the Tasks tab and is polled until Proxmox reports success.
  await dlg.getByRole('tab', { name: 'Tasks', selected: true }).waitFor();
  const row = dlg.locator('.bv-pve-tasks tbody tr').first();
  await row.locator('.mono', { hasText: /^UPID:pve-node-01:/ }).waitFor();
  await row.getByText('Completed successfully; Proxmox reported exit status OK.').waitFor({ timeout: 10000 });
  await row.getByText('Completed successfully · exit status OK · Proxmox task completed successfully.').waitFor();
  await themedShots(page, 'pve-tasks');
  await dlg.getByRole('tab', { name: 'Guests' }).click();
  await dlg.locator('tr[data-vmid="100"]').getByRole('button', { name: 'Start' }).waitFor();

  // Server details leaves the dialog for the imported server's workspace.
  await dlg.locator('tr[data-vmid="100"]').getByRole('button', { name: 'Server details' }).click();
  await page.locator('.bv-server-detail .bv-h1', { hasText: 'guest-100' }).waitFor();
  expect((await page.locator('.bv-pve-modal').count()) === 0, 'manager still open');
});
