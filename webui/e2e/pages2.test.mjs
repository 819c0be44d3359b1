// Browser tests of the server notes and logs, the floating terminal windows and the RDP certificate
// decisions against the preview backend.
import { test, expect, signIn, screenshots, settled } from './harness.mjs';

const shot = (page, name) => screenshots(page, 'pages2', name);

async function openWorkspace(page, serverId, name) {
  await page.locator(`.bv-fleet-card[data-server="${serverId}"]`).click();
  await page.locator('.bv-server-detail .bv-h1', { hasText: name }).waitFor();
}

const notes = (page) => page.locator('.bv-notes-card');

test('server notes are added, titled by their first line, saved, deleted down to the empty state', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  const card = notes(page);
  await card.locator('.bv-notes-count', { hasText: '1' }).waitFor();
  await card.getByRole('region', { name: 'Notes for web-01' }).waitFor();
  await card.locator('.bv-notes-item.active', { hasText: 'Certificates renew through the nightly job.' }).waitFor();

  await card.getByRole('button', { name: 'New note' }).click();
  const editor = card.getByLabel('Note text');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Note text');
  expect((await editor.getAttribute('placeholder')) === 'First line becomes the title…', 'editor placeholder');
  await card.locator('.bv-notes-item.active', { hasText: 'New note' }).waitFor();
  await page.keyboard.type('\n\n  Backup window  \nSaturdays 02:00–04:00 UTC, snapshots first.');
  await card.locator('.bv-notes-item.active .bv-notes-title', { hasText: /^Backup window$/ }).waitFor();
  await card.locator('.bv-notes-heading', { hasText: '2 notes' }).waitFor();
  await shot(page, 'notes');
  await page.getByRole('button', { name: 'Light' }).click();
  await shot(page, 'notes-light');
  await page.getByRole('button', { name: 'Dark' }).click();

  // The note was saved into the server record: it comes back after leaving and reopening.
  await page.waitForTimeout(900);
  await page.getByRole('button', { name: 'Servers' }).first().click();
  await page.locator('.bv-fleet-page').waitFor();
  await openWorkspace(page, 's_web0001', 'web-01');
  await card.locator('.bv-notes-item', { hasText: 'Backup window' }).waitFor();

  await card.locator('.bv-notes-item', { hasText: 'Backup window' }).click();
  await card.getByRole('button', { name: 'Delete the selected note' }).click();
  const confirm = page.locator('.bv-modal', { hasText: 'Delete this note?' });
  await confirm.getByText('"Backup window" will be removed from web-01. This cannot be undone.').waitFor();
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await card.locator('.bv-notes-heading', { hasText: '1 note' }).waitFor();
  await card.getByRole('button', { name: 'Delete the selected note' }).click();
  await page.locator('.bv-modal', { hasText: 'Delete this note?' }).getByRole('button', { name: 'Delete' }).click();
  await card.getByText('Nothing noted for this server yet. Notes stay with it — they ride along in backups and device transfers.').waitFor();
  await card.getByRole('button', { name: 'First note' }).waitFor();
  expect(await card.getByRole('button', { name: 'No note selected' }).isDisabled(), 'delete enabled without a note');

  // Closing the panel keeps the card; its trigger reopens it.
  await card.getByRole('button', { name: 'Close', exact: true }).click();
  await card.locator('.bv-notes-trigger[title="Notes for web-01"]').click();
  await card.getByRole('region', { name: 'Notes for web-01' }).waitFor();
});

test('the Logs tab pages through the events of one server', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.getByRole('tab', { name: 'Logs' }).click();
  const logs = page.getByRole('region', { name: 'Server logs' }).or(page.locator('section[aria-label="Server logs"]'));
  await logs.getByText('1–50 of 120 events').waitFor();
  expect((await logs.locator('tbody tr').count()) === 50, 'fifty rows on the first page');
  expect(await logs.getByRole('button', { name: 'Previous' }).isDisabled(), 'Previous enabled on the first page');
  await logs.locator('.pill', { hasText: 'vmware' }).first().waitFor();
  await logs.locator('.pill.am', { hasText: 'warn' }).first().waitFor();
  await shot(page, 'server-logs');
  await logs.getByRole('button', { name: 'Next' }).click();
  await logs.getByText('51–100 of 120 events').waitFor();
  await logs.getByRole('button', { name: 'Next' }).click();
  await logs.getByText('101–120 of 120 events').waitFor();
  expect(await logs.getByRole('button', { name: 'Next' }).isDisabled(), 'Next enabled on the last page');
  await logs.getByRole('button', { name: 'Previous' }).click();
  await logs.getByText('51–100 of 120 events').waitFor();
  await logs.getByRole('button', { name: 'Refresh' }).click();
  await logs.getByText('1–50 of 120 events').waitFor();

  // A server without events shows the empty state and 0–0 of 0.
  await page.getByRole('button', { name: 'Servers' }).first().click();
  await openWorkspace(page, 's_stg0001', 'staging-01');
  await page.getByRole('tab', { name: 'Logs' }).click();
  await page.getByText('0–0 of 0 events').waitFor();
  await page.locator('.bv-empty', { hasText: 'No server logs' }).getByText('Activity for this server will appear here.').waitFor();
});

test('floating terminals open beside the workspace, move, go full screen, survive navigation and close', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  const separate = page.getByRole('button', { name: 'Separate window' });
  for (let i = 0; i < 3; i++) await separate.click();
  const wins = page.locator('.bv-floating-term');
  await page.waitForFunction(() => document.querySelectorAll('.bv-floating-term').length === 3);
  await separate.click();
  await page.locator('.bv-toast.warn', { hasText: 'web-01 already has 3 floating windows — close one first.' }).waitFor();
  const titles = await wins.locator('.bv-floating-name').allTextContents();
  expect(JSON.stringify(titles) === JSON.stringify(['web-01 · 1', 'web-01 · 2', 'web-01 · 3']), `titles ${titles}`);

  // Each window has its own session: typing in one shows only there.
  const first = wins.nth(0);
  await first.locator('.xterm-rows', { hasText: 'mock shell' }).waitFor();
  // The later windows cascade over the first: a press on its title bar brings it to the front.
  await first.locator('.bv-floating-bar').click({ position: { x: 120, y: 12 } });
  await first.locator('.bv-terminal').click();
  await page.keyboard.type('uptime');
  await page.keyboard.press('Enter');
  await first.locator('.xterm-rows', { hasText: 'load average' }).waitFor();
  expect((await wins.nth(1).locator('.xterm-rows', { hasText: 'load average' }).count()) === 0, 'output reached another window');

  // Dragging the title bar moves the window; it raises above the others.
  const bar = first.locator('.bv-floating-bar');
  const before = await first.boundingBox();
  await bar.hover({ position: { x: 120, y: 12 } });
  await page.mouse.down();
  await page.mouse.move(before.x + 120 + 300, before.y + 12 + 180, { steps: 6 });
  await page.mouse.up();
  const after = await first.boundingBox();
  expect(Math.abs(after.x - before.x - 300) < 2 && Math.abs(after.y - before.y - 180) < 2, `moved to ${after.x},${after.y} from ${before.x},${before.y}`);
  const zs = await wins.evaluateAll((els) => els.map((e) => Number(e.style.zIndex)));
  expect(zs[0] > zs[1] && zs[0] > zs[2], `not raised: ${zs}`);
  await shot(page, 'floating-terminals');
  await bar.dblclick({ position: { x: 120, y: 12 } });
  await page.locator('.bv-floating-term.full').waitFor();
  // In the terminal Escape is the shell's; on the title bar it leaves full screen.
  await first.locator('.bv-terminal').click();
  await page.keyboard.press('Escape');
  expect((await page.locator('.bv-floating-term.full').count()) === 1, 'Escape in the terminal left full screen');
  await first.locator('.bv-floating-bar').click({ position: { x: 120, y: 12 } });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.bv-floating-term.full'));

  // Dragging far off the left edge keeps 90 pixels in view.
  await bar.hover({ position: { x: 120, y: 12 } });
  await page.mouse.down();
  await page.mouse.move(-2000, after.y + 12, { steps: 4 });
  await page.mouse.up();
  const edge = await first.boundingBox();
  expect(Math.round(edge.x + edge.width) === 90, `right edge at ${edge.x + edge.width}`);

  // Closing window 1 frees its number for the next window.
  await wins.nth(0).getByRole('button', { name: 'Close this window (ends its SSH session)' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-floating-term').length === 2);
  await separate.click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-floating-term').length === 3);
  const renumbered = await wins.locator('.bv-floating-name').allTextContents();
  expect(renumbered.includes('web-01 · 1'), `numbers ${renumbered}`);
  await page.waitForFunction(() => [...document.querySelectorAll('.bv-floating-term .xterm-rows')].filter((r) => r.textContent.includes('mock shell')).length === 3);

  // The windows stay while the user moves to another section, and go at sign-out.
  await page.locator('.bv-nav-item[data-section="logs"]').click();
  await page.locator('.bv-topbar-crumb', { hasText: 'Logs' }).waitFor();
  expect((await wins.count()) === 3, 'windows closed on navigation');
  await page.getByRole('button', { name: 'Light' }).click();
  await shot(page, 'floating-terminals-light');
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.locator('input[name=username]').waitFor();
  expect((await wins.count()) === 0, 'floating windows survived sign-out');
});

const trustDialog = (page) => page.locator('.bv-modal', { hasText: 'Verify the RDP server certificate' });
const painted = (page) =>
  page.waitForFunction(() => {
    const c = document.querySelector('.bv-screen-canvas');
    if (!c || c.width !== 800) return false;
    const px = c.getContext('2d').getImageData(10, 10, 1, 1).data;
    return px[3] === 255;
  });

test('an RDP certificate is shown for trust on first contact, and a changed one is blocked until reset', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'List view' }).click();
  await page.locator('.bv-fleet-card[data-server="s_win0001"] .bv-fleet-actions button', { hasText: 'RDP' }).click();
  await page.getByRole('dialog', { name: 'RDP — app-win-01' }).waitFor();
  const dlg = trustDialog(page);
  await dlg.getByText('Compare this fingerprint with the server administrator before trusting 10.0.10.31:3389.').waitFor();
  await dlg.getByText('Your credentials have not been sent. A changed certificate will be blocked.').waitFor();
  const fp = await dlg.locator('code.bv-fingerprint').textContent();
  expect(/^SHA256:[A-Za-z0-9+/]{43}$/.test(fp), `fingerprint ${fp}`);
  await shot(page, 'rdp-trust');
  await dlg.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.bv-screen [role=alert]', { hasText: 'RDP: Server certificate was not trusted.' }).waitFor();
  await page.getByRole('button', { name: 'Close', exact: true }).click();

  // Opening again asks again; trusting connects and paints.
  await page.locator('.bv-fleet-card[data-server="s_win0001"] .bv-fleet-actions button', { hasText: 'RDP' }).click();
  await trustDialog(page).getByRole('button', { name: 'Trust this certificate' }).click();
  await painted(page);
  expect((await page.locator('.bv-screen [role=alert]').count()) === 0, 'error left after trusting');
  await page.getByRole('button', { name: 'Close', exact: true }).click();

  // The sandbox's certificate changed since it was pinned.
  await page.locator('.bv-fleet-card[data-server="s_sbx0001"]').click();
  await page.locator('.bv-connection-head').getByRole('button', { name: 'RDP', exact: true }).click();
  await page.getByRole('dialog', { name: 'RDP — sandbox-01' }).waitFor();
  const warn = page.locator('.bv-modal', { hasText: 'RDP certificate changed — connection blocked' });
  await warn
    .getByText('Verify the new fingerprint with your administrator through another channel. Reset only after confirming a legitimate certificate rotation.')
    .waitFor();
  const prints = await warn.locator('code.bv-fingerprint').allTextContents();
  expect(prints.length === 2 && prints[0] !== prints[1], `fingerprints ${prints}`);
  // The screen window covers the top bar; the theme is set the way the switch sets it.
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await shot(page, 'rdp-mismatch-light');
  await warn.getByRole('button', { name: 'Reset the previous pin' }).click();
  // The reset pin makes the next attempt a first contact, asked like any other.
  const again = trustDialog(page);
  await again.getByText('before trusting 10.0.30.5:3389.').waitFor();
  expect((await again.locator('code.bv-fingerprint').textContent()) === prints[1], 'trust offered another fingerprint than the presented one');
  await again.getByRole('button', { name: 'Trust this certificate' }).click();
  await painted(page);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.bv-screen-back'));
});

test('F6 and Shift+F6 move the keyboard out of the terminal and between the regions of the window', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: '~#' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  const region = () => page.evaluate(() => document.activeElement?.closest('[data-region]')?.getAttribute('data-region') ?? 'none');
  // [key, the region that has the keyboard after it]
  const steps = [
    ['F6', 'Sections'],
    ['F6', 'Top bar'],
    ['F6', 'Page'],
    ['F6', 'Terminal'],
    ['Shift+F6', 'Page'],
    ['Shift+F6', 'Top bar'],
    ['Shift+F6', 'Sections'],
    ['Shift+F6', 'Terminal'],
  ];
  for (const [key, want] of steps) {
    const from = await region();
    await page.keyboard.press(key);
    const got = await region();
    expect(got === want, `${key} from ${from} went to ${got}, not ${want}`);
  }
  // The key reached the window only: the shell saw no F6 sequence.
  await page.keyboard.type('x');
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: '~# x' }).waitFor();
  expect(!(await page.locator('.bv-server-terminal .xterm-rows').textContent()).includes('17~'), 'F6 reached the shell');
  await page.keyboard.press('F6');
  await page.keyboard.press('F6');
  await page.keyboard.press('F6');
  await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
  await page.locator('.bv-modal', { hasText: 'Keyboard shortcuts' }).getByText('F6 / Shift F6').waitFor();
  await shot(page, 'shortcuts-regions');
});

test('the workspace terminal card: font, height handle, full screen and shortcuts', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  await page.getByLabel('Terminal font size').selectOption('15');
  expect((await page.evaluate(() => localStorage.getItem('bv.terminal.font'))) === '15', 'font not stored');
  const handle = page.getByRole('separator', { name: 'Terminal height' });
  await handle.focus();
  await page.keyboard.press('Home');
  expect((await handle.getAttribute('aria-valuenow')) === '480', 'Home did not reset to 480');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  expect((await handle.getAttribute('aria-valuenow')) === '240', 'height went below 240');
  expect((await page.evaluate(() => localStorage.getItem('bv.terminal.height'))) === '240', 'height not stored');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');

  // "?" typed into the terminal goes to the session; outside it opens the shortcuts.
  // The mock shell prints its prompt a moment after the session opens: a key typed
  // before it would land ahead of the prompt.
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: '~#' }).waitFor();
  await page.locator('.bv-server-terminal .bv-terminal').click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  await page.keyboard.type('?');
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: '~# ?' }).waitFor();
  expect((await page.locator('.bv-modal', { hasText: 'Keyboard shortcuts' }).count()) === 0, 'shortcuts opened from the terminal');
  await page.keyboard.press('Control+0');
  expect((await page.evaluate(() => localStorage.getItem('bv.terminal.font'))) === '12.5', 'Ctrl+0 did not reset the font');
  await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
  await page.locator('.bv-modal', { hasText: 'Keyboard shortcuts' }).getByText('Ctrl + / − / 0').waitFor();
  // The dialog listens for Escape from its effect, which runs after it is painted.
  await settled(page);
  await page.keyboard.press('Escape');
  await page.locator('.bv-modal', { hasText: 'Keyboard shortcuts' }).waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Full screen', exact: true }).click();
  await page.locator('.bv-server-terminal.full').waitFor();
  await page.locator('.bv-server-terminal.full .bv-term-caption', { hasText: 'web-01 · Connected' }).waitFor();
  await shot(page, 'terminal-full');
  await page.locator('.bv-server-terminal .bv-terminal').click();
  await page.keyboard.press('Escape');
  expect((await page.locator('.bv-server-terminal.full').count()) === 1, 'Escape in the terminal left full screen');
  await page.locator('.bv-server-terminal.full .bv-term-caption').click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.bv-server-terminal.full'));

  // A file dropped on the terminal goes to the login folder of its session.
  const term = page.locator('.bv-server-terminal .bv-terminal');
  const drop = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello from the drop'], 'notes.txt', { type: 'text/plain' }));
    return dt;
  });
  await term.dispatchEvent('dragover', { dataTransfer: drop });
  await page.locator('.bv-server-terminal .bv-terminal.bv-term-drop').waitFor();
  await term.dispatchEvent('drop', { dataTransfer: drop });
  await page.locator('.bv-toast.ok', { hasText: 'Uploaded notes.txt → ~/notes.txt' }).waitFor();
  expect((await page.locator('.bv-term-drop').count()) === 0, 'drop outline stayed');
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: 'uploaded notes.txt (19 bytes)' }).waitFor();

  // Switching tabs keeps the same session.
  await page.getByRole('tab', { name: 'Logs' }).click();
  await page.getByRole('tab', { name: /Terminal/ }).click();
  await page.locator('.bv-server-terminal .xterm-rows', { hasText: '~# ?' }).waitFor();
});

test('the Tests and Patches tabs run diagnostics, scan, apply a dry run and list the history', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.getByRole('tab', { name: 'Tests' }).click();
  const tests = page.locator('#srv-panel-tests');
  await tests.getByText('Diagnostics — Ping runs locally; the rest generate real load over SSH.').waitFor();
  const ping = tests.locator('.bv-test-row', { hasText: 'Ping' });
  await ping.getByRole('button', { name: 'Run' }).click();
  await ping.locator('.bv-test-result', { hasText: /^5\/5 received · 0% loss · avg [\d.]+ms \(min [\d.]+ \/ max [\d.]+\) · / }).waitFor();
  await page.locator('.bv-toast.ok', { hasText: 'Ping complete — web-01.' }).waitFor();
  const cpu = tests.locator('.bv-test-row', { hasText: 'CPU load' });
  await cpu.getByRole('button', { name: 'Run' }).click();
  const ask = page.locator('.bv-modal', { hasText: 'Run test' });
  await ask.getByText('This generates real load on web-01. Run on production servers deliberately.').waitFor();
  await ask.getByRole('button', { name: 'Run CPU load' }).click();
  await cpu.locator('.bv-test-result', { hasText: 'MB/s — sha256sum hashed 512 MiB' }).waitFor();
  await tests.getByRole('combobox').selectOption('aws-rds');
  await page.locator('.bv-toast.ok', { hasText: 'Marked as Amazon RDS.' }).waitFor();
  await tests.getByText('Managed/cloud DBs need an endpoint + credentials — the live test for these is coming in a later release.').waitFor();
  await tests.locator('.bv-test-row', { hasText: 'Amazon RDS' }).waitFor();
  await page.waitForFunction(() => !document.querySelector('.bv-toast'), null, { timeout: 10_000 });
  await shot(page, 'tests');

  await page.getByRole('tab', { name: /Patches/ }).click();
  const patches = page.locator('#srv-panel-patches');
  await patches.locator('.pill.bad', { hasText: '! 5 updates (2 security)' }).waitFor();
  await patches.locator('.pill', { hasText: 'reboot required' }).waitFor();
  await patches.getByText('5 of 5 shown').waitFor();
  await patches.getByLabel('Security only').first().check();
  await patches.getByText('2 of 5 shown').waitFor();
  await patches.locator('.bv-patch-history tbody tr').first().click();
  await patches.locator('.bv-patch-history .bv-output', { hasText: 'Inst openssl' }).waitFor();
  await patches.getByRole('button', { name: 'Apply (dry run)' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Dry run finished on web-01.' }).waitFor();
  await patches.getByText('Dry-run output').waitFor();
  await patches.getByLabel('Auto-scan interval in hours').fill('2.9');
  await patches.getByRole('button', { name: 'Save', exact: true }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Auto-scan every 2h.' }).waitFor();
  await patches.getByRole('button', { name: 'Schedule apply…' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Schedule "Weekly patch apply — web-01" added (disabled) — enable it in Scheduler.' }).waitFor();
  await page.waitForFunction(() => !document.querySelector('.bv-toast'), null, { timeout: 10_000 });
  await shot(page, 'patches');
});

test('batch and selection runs send one script to many servers and show the results', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-fleet-card').first().waitFor();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Batch operations' }).click();
  const dlg = page.locator('.bv-modal', { hasText: 'Command / shell script' });
  expect(await dlg.getByRole('button', { name: 'Dry run' }).isDisabled(), 'dry run enabled without a script');
  await dlg.locator('textarea').fill('uptime');
  await dlg.getByRole('button', { name: 'All', exact: true }).click();
  await dlg.getByText('Target servers — 7 selected').waitFor();
  await dlg.locator('.bv-bulk-row', { hasText: 'guest-100' }).getByText('no SSH credential').waitFor();
  await shot(page, 'batch');
  await dlg.getByRole('button', { name: 'Dry run' }).click();
  await page.locator('.bv-toast.warn', { hasText: 'Dry run complete: 6/7 ok.' }).waitFor();
  const res = page.locator('.bv-modal', { hasText: 'Dry run results (nothing executed)' });
  await res.locator('tr', { hasText: 'staging-01' }).locator('.pill.bad', { hasText: 'failed' }).waitFor();
  await res.getByRole('button', { name: 'Close', exact: true }).last().click();

  await page.locator('.bv-page-head').getByRole('button', { name: 'Select', exact: true }).click();
  await page.getByLabel('Select web-01').check();
  await page.getByLabel('Select staging-01').check();
  await page.getByRole('button', { name: 'Run script on 2 servers' }).click();
  const run = page.locator('.bv-modal', { hasText: 'Shell script' });
  await run.getByText('Targets: web-01, staging-01').waitFor();
  await run.locator('textarea').fill('systemctl restart nginx');
  await run.getByRole('button', { name: 'Run', exact: true }).click();
  await page.locator('.bv-toast.warn', { hasText: 'Bulk run complete: 1/2 ok.' }).waitFor();
  await page.locator('.bv-modal', { hasText: 'Batch run results' }).locator('td', { hasText: '+ systemctl restart nginx' }).waitFor();
});

test('Proxmox integrations show their live inventory, imported guests as servers and the others read-only', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  const lab = page.getByRole('button', { name: 'Open Proxmox lab inventory' });
  await lab.getByText('2 nodes · 3 guests · 2 running').waitFor();
  await page.getByRole('button', { name: 'Open Proxmox edge inventory' }).getByText('1 node · 2 guests · 1 running').waitFor();
  expect((await page.locator('.bv-fleet-card[data-server="s_pveg100"]').count()) === 0, 'imported guest among the fleet cards');
  await lab.click();
  const ws = page.locator('.bv-pve-workspace');
  await ws.getByText('3 guests · 1 imported · 2 nodes').waitFor();
  await ws.locator('.bv-pve-guest-grid .bv-fleet-card').nth(2).waitFor();
  expect((await page.locator('.bv-fleet-overview').count()) === 0, 'fleet overview shown with an inventory open');
  await shot(page, 'pve-inventory');

  // A guest that was not imported opens read-only.
  await ws.locator('.bv-fleet-card', { hasText: 'win-test' }).click();
  const view = page.locator('.bv-modal', { hasText: 'win-test · read only' });
  await view.locator('dd', { hasText: 'QEMU 102' }).waitFor();
  await view.locator('dt', { hasText: 'Disk' }).locator('xpath=following-sibling::dd[1]').getByText('Unknown').waitFor();
  await view.getByText('Import this guest explicitly from Integrations to add it to your server fleet.').waitFor();
  await view.getByRole('button', { name: 'Close' }).click();

  // The imported one opens its server workspace.
  await ws.locator('.bv-fleet-card[data-server="s_pveg100"]').click();
  await page.locator('.bv-server-detail .bv-h1', { hasText: 'guest-100' }).waitFor();
  await page.locator('.bv-server-hypervisor').getByText('pve-node-01').waitFor();
  await page.getByRole('button', { name: 'Servers' }).first().click();
  await ws.getByRole('button', { name: '← Servers' }).click();
  await page.locator('.bv-fleet-overview').waitFor();
});

test('a member works in a granted workspace without the administrator cards', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl, 'member', 'member');
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  const tabs = await page.getByRole('tablist', { name: 'Server workspace' }).getByRole('tab').allTextContents();
  expect(JSON.stringify(tabs.map((t) => t.replace(/Connected$/, ''))) === '["Terminal","Tests","Logs"]', `tabs ${tabs}`);
  expect((await page.locator('.bv-server-access').count()) === 0, 'member sees the Access card');
  expect((await page.locator('.bv-notes-card').count()) === 0, 'member sees the notes');
  expect((await page.getByRole('button', { name: 'Edit', exact: true }).count()) === 0, 'member sees Edit');
  expect((await page.locator('.bv-jump').count()) === 0, 'member sees the jump host');
  await page.getByRole('tab', { name: 'Tests' }).click();
  const rows = await page.locator('#srv-panel-tests .bv-test-label').allTextContents();
  expect(JSON.stringify(rows) === '["Ping"]', `test rows ${rows}`);
  expect((await page.locator('#srv-panel-tests select').count()) === 0, 'member can change the database engine');
});

test('a shell that exits is shown as ended, in the workspace and in a floating window', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  await page.getByRole('button', { name: 'Separate window' }).click();
  const win = page.locator('.bv-floating-term').first();
  await win.getByRole('img', { name: 'Connected' }).waitFor();
  for (const where of [page.locator('.bv-server-terminal'), win]) {
    await where.locator('.xterm-rows', { hasText: 'mock shell' }).waitFor();
    await where.locator('.bv-terminal').click();
    await page.keyboard.type('exit');
    await page.keyboard.press('Enter');
    // The end shows at once, with no key typed after the exit.
    await where.locator('.xterm-rows', { hasText: 'Session ended. Press Enter to connect again.' }).waitFor();
    expect((await where.locator('.xterm-rows', { hasText: 'Connection failed' }).count()) === 0, 'an ended shell is shown as a failure');
  }
  await page.locator('.bv-connection-state', { hasText: 'Session ended' }).waitFor();
  await win.getByRole('img', { name: 'Session ended' }).waitFor();
  expect(!(await win.locator('.bv-floating-dot').getAttribute('class')).includes('connected'), 'the dot stays green after the end');
  // Enter connects again.
  await page.locator('.bv-server-terminal .bv-terminal').click();
  await page.keyboard.press('Enter');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
});

test('the workspace terminal takes focus, fills its card down to the window edge and follows resizes to the session', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await openWorkspace(page, 's_web0001', 'web-01');
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  const term = page.locator('.bv-server-terminal');
  await term.locator('.xterm-rows', { hasText: 'mock shell' }).waitFor();
  expect(await page.evaluate(() => !!document.activeElement?.closest('.bv-server-terminal .xterm')), 'the terminal did not take focus');
  const reach = () => page.evaluate(() => window.innerHeight - document.querySelector('.bv-server-terminal').getBoundingClientRect().bottom);
  const gap = await reach();
  expect(gap >= 0 && gap <= 40, `the card ends ${gap}px above the window's bottom`);
  // The session hears the size: the shell reports the terminal's rows and columns.
  const sessionSize = async () => {
    await page.keyboard.type('stty size');
    await page.keyboard.press('Enter');
    const rows = await term.locator('.xterm-rows > div').count();
    await page.waitForFunction((r) => [...document.querySelectorAll('.bv-server-terminal .xterm-rows > div')].some((d) => new RegExp(`^${r} \\d+\\s*$`).test(d.textContent)), rows);
    return rows;
  };
  const before = await sessionSize();
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.waitForFunction((n) => document.querySelectorAll('.bv-server-terminal .xterm-rows > div').length > n, before);
  const after = await sessionSize();
  expect(after > before, `rows ${before} -> ${after}`);
  const gap2 = await reach();
  expect(gap2 >= 0 && gap2 <= 40, `after the resize the card ends ${gap2}px above the window's bottom`);
});

test('a dialog takes focus on its first field and keeps what was typed on a click beside it', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add authentication' }).click();
  const name = page.getByRole('dialog').getByPlaceholder('e.g. prod-fleet SSH key');
  await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'e.g. prod-fleet SSH key');
  await page.keyboard.type('Half typed');
  await page.mouse.click(5, 5);
  expect((await page.getByRole('dialog').count()) === 1, 'a click beside the dialog closed it');
  expect((await name.inputValue()) === 'Half typed', 'the typed text was lost');
  await page.keyboard.press('Escape');
  await page.locator('.bv-modal-back').waitFor({ state: 'detached' });
});
