// Browser tests of the team page (members, grants, invites, joining, support tokens and the support
// shell), the organisation and support pages and the backup page against the preview backend.
import { test, expect, signIn, screenshots } from './harness.mjs';

const shot = async (page, name) => {
  await screenshots(page, 'team', name);
  await page.getByRole('button', { name: 'Light', exact: true }).click();
  await screenshots(page, 'team', `${name}-light`);
  await page.getByRole('button', { name: 'Dark', exact: true }).click();
};
const toast = (page, text, kind = 'ok') => page.locator(`.bv-toast.${kind}`, { hasText: text }).first().waitFor();
const open = async (page, section) => {
  await page.locator(`[data-section="${section}"]`).first().click();
  await page.locator('.bv-main .bv-page-head').first().waitFor();
};
const tab = (page, name) => page.getByRole('tab', { name }).click();

// Secrets shown on screen must not be kept by the page anywhere else.
async function expectNotStored(page, secrets) {
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + location.href);
  for (const s of secrets) expect(!stored.includes(s), `a secret reached storage or the URL: ${s.slice(0, 12)}…`);
}

test('members: the local refusal, adding and removing an account, and the badges of the tabs', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await page.getByRole('tab', { name: /Overview.*2 devices/ }).waitFor();
  await page.getByRole('tab', { name: /Server.*Running/ }).waitFor();
  await page.locator('.bv-team-overview .bv-stat', { hasText: 'Invites waiting' }).waitFor();
  await page.locator('.bv-team-row[data-user="member"]', { hasText: '3 of' }).waitFor();
  await page.locator('.bv-activity-tbl tbody tr').first().waitFor();
  await shot(page, 'overview');

  await tab(page, /^Members/);
  const tabEl = page.locator('.bv-members-tab');
  await tabEl.getByText('2 users').waitFor();
  await tabEl.getByRole('button', { name: 'Add user' }).click();
  const dlg = page.locator('.bv-modal', { hasText: 'Add user' });
  await dlg.getByPlaceholder('jane').fill('jane');
  await dlg.getByPlaceholder('stored in the OS keychain').fill('   ');
  await dlg.locator('.bv-modal-foot').getByRole('button', { name: 'Add user' }).click();
  await dlg.locator('.callout.bad', { hasText: 'Username and password are required.' }).waitFor();
  await dlg.getByPlaceholder('stored in the OS keychain').fill(' jane-pass-1 ');
  await dlg.getByLabel('Role').selectOption('member');
  await dlg.locator('.bv-modal-foot').getByRole('button', { name: 'Add user' }).click();
  await toast(page, 'Added jane (Member).');
  await tabEl.getByText('3 users').waitFor();
  await tabEl.locator('tr[data-user="jane"] .pill', { hasText: 'Member' }).waitFor();
  await shot(page, 'members');

  await tabEl.locator('tr[data-user="jane"]').getByRole('button', { name: 'Remove' }).click();
  await page.locator('.bv-modal', { hasText: 'Remove user "jane"?' }).getByRole('button', { name: 'Confirm' }).click();
  await toast(page, 'Removed jane.');
  await tabEl.getByText('2 users').waitFor();
  // The last admin stays: the preview refuses with its sentence.
  await tabEl.locator('tr[data-user="admin"]').getByRole('button', { name: 'Remove' }).click();
  await page.locator('.bv-modal', { hasText: 'Remove user "admin"?' }).getByRole('button', { name: 'Confirm' }).click();
  await page.locator('.bv-toast.bad').first().waitFor();
  await tabEl.locator('tr[data-user="admin"]').waitFor();
});

test('grants and invites: read drops the write features, the invite handout joins this installation to its own team', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, /^Server/);
  const grants = page.locator('.bv-grants-card');
  const row = grants.locator('tr[data-user="member"]');
  await row.getByText('3 of').waitFor();
  await row.locator('.pill.am', { hasText: 'read + write' }).waitFor();

  await row.getByRole('button', { name: 'Grant' }).click();
  const ed = page.locator('.bv-access-editor');
  await ed.getByText('What Sample Member can reach').waitFor();
  await ed.getByText('Servers (3 selected)').waitFor();
  await ed.locator('input[name=patch]').check();
  await ed.getByRole('button', { name: 'Read only' }).click();
  expect(await ed.locator('input[name=terminal]').isDisabled(), 'terminal enabled on a read grant');
  expect(!(await ed.locator('input[name=patch]').isChecked()), 'patch kept on a read grant');
  expect(await ed.locator('input[name=files]').isChecked(), 'files dropped on a read grant');
  await ed.getByText('read-only, host-proxied').waitFor();
  await ed.getByRole('button', { name: 'Read + write' }).click();
  expect(!(await ed.locator('input[name=terminal]').isChecked()), 'terminal came back after write');
  await ed.getByRole('button', { name: 'Read only' }).click();
  await screenshots(page, 'team', 'grant-editor');
  await ed.getByRole('button', { name: 'Save' }).click();
  await toast(page, 'Access updated.');
  await row.locator('.pill', { hasText: 'read only' }).waitFor();
  await row.getByText('files, metrics, logs').waitFor();

  await row.getByRole('button', { name: 'Invite' }).click();
  const inv = page.locator('.bv-modal', { hasText: 'Invite a teammate' });
  const text = await inv.locator('.bv-invite-text').innerText();
  expect(/^Address: {5}ops-desk\.local\nPort: {8}8443\nInvite code: BV\d+-DEMO-\d+\nFingerprint: [0-9a-f]{64}$/.test(text), `invite text: ${text}`);
  await screenshots(page, 'team', 'invite');
  await inv.getByRole('button', { name: 'Done' }).click();
  await page.locator('.bv-team-overview, .bv-team-server').first().waitFor();

  // Stopping the listener offers joining; a wrong code shows the sentence, the pasted handout joins.
  await page.locator('.bv-host-card').getByRole('button', { name: 'Stop' }).click();
  await toast(page, 'Team server stopped.');
  await page.getByRole('button', { name: 'Join', exact: true }).click();
  const join = page.locator('.bv-modal', { hasText: 'Join a Brevane' });
  const paste = join.getByPlaceholder('Address: … / Port: … / Invite code: … / Fingerprint: …');
  await paste.fill(text.replace(/Invite code: .*/, 'Invite code: NOPE-NOPE-NOPE'));
  await join.getByLabel('Username').fill('member');
  await join.getByLabel('Password').fill('member-pass-1');
  await join.getByRole('button', { name: 'Join this Brevane' }).click();
  await join.locator('.bv-err', { hasText: 'that invite code is not valid' }).waitFor();
  await paste.fill(text);
  expect((await join.getByPlaceholder('ABCD-EFGH-JKMN').inputValue()).startsWith('BV'), 'code not parsed');
  await screenshots(page, 'team', 'join');
  await join.getByRole('button', { name: 'Join this Brevane' }).click();
  await toast(page, 'Joined. Syncing…');
  const member = page.locator('.bv-member-card');
  await member.getByText('ops-desk.local:8443 — signed in as member').waitFor();
  await member.getByText(/read only · last synced/).waitFor();
  await shot(page, 'member-view');
  await member.getByRole('button', { name: 'Sync now' }).click();
  await toast(page, 'Up to date.');
  await member.getByRole('button', { name: 'Leave' }).click();
  await page.locator('.bv-modal', { hasText: 'Leave this Brevane?' }).getByRole('button', { name: 'Leave' }).click();
  await toast(page, 'Left.');
  await page.locator('.bv-host-card').waitFor();
  await expectNotStored(page, [text.split('\n')[2].slice(13), 'member-pass-1']);
});

test('a member signed in through the team login reaches its connection from the side menu: Sync now keeps its granted servers, Leave ends it', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, /^Server/);
  const row = page.locator('.bv-grants-card tr[data-user="member"]');
  await row.getByRole('button', { name: 'Invite' }).click();
  const inv = page.locator('.bv-modal', { hasText: 'Invite a teammate' });
  const handout = await inv.locator('.bv-invite-text').innerText();
  await inv.getByRole('button', { name: 'Done' }).click();
  expect(!(await page.locator('.bv-nav-item[data-section="membership"]').count()), 'an administrator got the member connection in the menu');
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: /Sign out/ }).click();

  await page.getByRole('button', { name: 'Team login' }).click();
  await page.getByLabel('Paste what they sent you').fill(handout);
  await page.getByLabel('Username').fill('member');
  await page.getByLabel('Password').fill('member-pass-1');
  await page.getByRole('button', { name: 'Connect' }).click();
  const entry = page.locator('.bv-nav-item[data-section="membership"]');
  await entry.waitFor();
  const menu = await page.locator('.bv-nav .bv-nav-item').evaluateAll((els) => els.map((e) => e.dataset.section));
  expect(menu.join(',') === 'servers,logs,membership', `member menu: ${menu}`);
  await entry.click();
  const card = page.locator('.bv-membership-page .bv-member-card');
  await card.getByText('ops-desk.local:8443 — signed in as member').waitFor();
  await card.getByText(/^3 servers · read \+ write · /).waitFor();
  await shot(page, 'member-window-connection');

  await card.getByRole('button', { name: 'Sync now' }).click();
  await toast(page, 'Up to date.');
  await card.getByText(/^3 servers · read \+ write · last synced /).waitFor();
  await open(page, 'servers');
  await page.locator('.bv-main', { hasText: 'web-01' }).first().waitFor();
  await entry.click();

  await card.getByRole('button', { name: 'Leave' }).click();
  await page.locator('.bv-modal', { hasText: 'Leave this Brevane?' }).getByRole('button', { name: 'Leave' }).click();
  await toast(page, 'Left.');
  await entry.waitFor({ state: 'detached' });
  await page.locator('.bv-nav-item.active[data-section="servers"]').waitFor();
});

test('team files and devices: the passphrase rule, an offline snapshot, revoking and removing a device', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, /^Server/);
  const exp = page.locator('.bv-card', { hasText: 'Share a team file' });
  const exportBtn = exp.getByRole('button', { name: 'Export encrypted file' });
  await exp.getByLabel('Member').selectOption({ label: 'Sample Member' });
  await exp.getByPlaceholder('Passphrase (12+ characters)').fill('eleven-char');
  expect(await exportBtn.isDisabled(), 'export enabled with 11 characters');
  await exp.getByPlaceholder('Passphrase (12+ characters)').fill('twelve-chars');
  await exportBtn.click();
  await toast(page, /^Encrypted snapshot saved; expires .+\.$/);
  expect((await exp.getByPlaceholder('Passphrase (12+ characters)').inputValue()) === '', 'passphrase kept after the export');

  const devices = page.locator('.bv-devices-card');
  const laptop = devices.locator('tr[data-device="dev_0001"]');
  await laptop.getByRole('button', { name: 'Revoke' }).click();
  await laptop.locator('.pill.bad', { hasText: 'revoked' }).waitFor();
  await laptop.getByRole('button', { name: 'Allow' }).click();
  await laptop.getByRole('button', { name: 'Revoke' }).waitFor();
  await devices.locator('tr[data-device="dev_0002"]').getByRole('button', { name: 'Remove' }).click();
  await page.locator('.bv-modal', { hasText: 'Remove this device?' }).getByRole('button', { name: 'Remove' }).click();
  await toast(page, 'Device removed.');
  await devices.locator('tr[data-device="dev_0002"]').waitFor({ state: 'detached' });
  await shot(page, 'host-view');

  const imp = page.locator('.bv-card', { hasText: 'Import an offline team snapshot' });
  await imp.getByPlaceholder('Team file passphrase').fill('twelve-chars');
  await imp.getByRole('button', { name: 'Choose file and import' }).click();
  await toast(page, /^Imported team snapshot; expires .+\.$/);
  const member = page.locator('.bv-member-card');
  await member.getByText('Offline team file', { exact: true }).waitFor();
  await member.getByText(/read only · expires /).waitFor();
  expect(await member.getByRole('button', { name: 'Offline snapshot' }).isDisabled(), 'sync offered for an offline file');
  await member.getByText('Live metrics are unavailable from this file.', { exact: false }).waitFor();
  // The badges keep the last host poll while this installation is a member.
  await page.getByRole('tab', { name: /Server.*Running/ }).waitFor();
  await screenshots(page, 'team', 'offline-file');
  await member.getByRole('button', { name: 'Leave' }).click();
  await page.locator('.bv-modal', { hasText: 'Leave this Brevane?' }).getByRole('button', { name: 'Leave' }).click();
  await toast(page, 'Left.');
  await page.locator('.bv-host-card').waitFor();
  await expectNotStored(page, ['twelve-chars']);
});

test('a token minted for a server says the shell opens on that server, not on this machine', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, 'Technical Support');
  await page.locator('.bv-support-tab').getByRole('button', { name: 'Mint token' }).click();
  const mint = page.locator('.bv-modal', { hasText: 'Mint one-time token' });
  await mint.getByPlaceholder('e.g. Vendor X — incident #42').fill('Database vendor');
  await mint.getByLabel('Target server (where the shell opens)').selectOption({ label: 'db-01' });
  await mint.getByText('server db-01 (over SSH, using its bound credentials)').waitFor();
  await mint.getByRole('button', { name: 'Mint token' }).click();
  const win = page.locator('.bv-modal', { hasText: 'Token minted' });
  await win.getByText('This token grants LIVE shell access to the server db-01.').waitFor();
  await win.getByText('can run real commands on that server until').waitFor();
  expect(!(await win.getByText('THIS machine').count()), 'the window speaks of this machine');
});

test('support tokens: mint, redeem into a live shell, type into it, close, and a spent token', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, 'Technical Support');
  const sup = page.locator('.bv-support-tab');
  await sup.getByText('No tokens yet').waitFor();
  await sup.getByRole('button', { name: 'Mint token' }).click();
  const mint = page.locator('.bv-modal', { hasText: 'Mint one-time token' });
  await mint.getByPlaceholder('127.0.0.1').and(page.locator('[list=bv-support-hosts]')).waitFor();
  await page.waitForFunction(() => document.querySelector('[list=bv-support-hosts]')?.value === '192.168.1.24');
  await mint.getByRole('button', { name: 'Mint token' }).click();
  await mint.locator('.callout.bad', { hasText: 'Label is required.' }).waitFor();
  await mint.getByPlaceholder('e.g. Vendor X — incident #42').fill('  Vendor X  ');
  await mint.getByRole('button', { name: 'Mint token' }).click();
  const win = page.locator('.bv-modal', { hasText: 'Token minted' });
  await win.getByText('Token for "Vendor X"').waitFor();
  await win.getByText('This token grants LIVE shell access to THIS machine.').waitFor();
  const token = await win.locator('input[readonly]').inputValue();
  await screenshots(page, 'team', 'token-minted');
  await win.getByRole('button', { name: "Done — I've copied it" }).click();
  await sup.locator('tr', { hasText: 'Vendor X' }).locator('.pill.am', { hasText: 'waiting' }).waitFor();
  await sup.getByText('1 token minted so far.').waitFor();

  const field = sup.getByPlaceholder('paste one-time token…');
  await field.press('Enter');
  expect(await sup.getByRole('button', { name: 'Connect' }).isDisabled(), 'Connect enabled on an empty field');
  await field.fill(`  ${token}  `);
  await field.press('Enter');
  const session = page.locator('.bv-support-session');
  await session.getByText('Technical support session — Vendor X').waitFor();
  await session.locator('.callout', { hasText: 'SIMULATED (browser preview)' }).waitFor();
  const rows = () => session.locator('.xterm-rows > div').evaluateAll((els) => els.map((e) => e.textContent).join('\n'));
  await page.waitForFunction(() => document.querySelector('.bv-support-session .xterm-rows')?.textContent.includes('admin@host:'));
  expect((await rows()).includes('connected — session '), 'banner missing');
  await page.keyboard.type('cd Projects');
  await page.keyboard.press('Enter');
  await page.keyboard.type('pwd');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.bv-support-session .xterm-rows')?.textContent.includes('/Users/admin/Projects$'));
  await screenshots(page, 'team', 'support-session');
  // Escape goes to the remote program while the terminal has the keyboard.
  await page.keyboard.press('Escape');
  expect((await session.count()) === 1, 'Escape in the terminal closed the session window');
  await session.getByRole('button', { name: 'Close' }).click();
  await sup.locator('tr', { hasText: 'Vendor X' }).locator('.pill', { hasText: 'used' }).waitFor();

  await field.fill(token);
  await sup.getByRole('button', { name: 'Connect' }).click();
  await toast(page, 'Token already used.', 'bad');
  await sup.locator('tr', { hasText: 'Vendor X' }).getByRole('button', { name: 'Remove' }).click();
  await toast(page, 'Removed "Vendor X".');
  await sup.getByText('No tokens yet').waitFor();
  await expectNotStored(page, [token]);
});

// The host field's default is the machine's own address, which comes a moment after the dialog
// opens: a host typed before it came is the user's and stays.
test('support tokens: a host typed before the machine\'s addresses are known is kept', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'team');
  await tab(page, 'Technical Support');
  await page.evaluate(() => {
    globalThis.bvPreviewHoldAddresses = true;
  });
  await page.locator('.bv-support-tab').getByRole('button', { name: 'Mint token' }).click();
  const host = page.locator('.bv-modal', { hasText: 'Mint one-time token' }).locator('[list=bv-support-hosts]');
  await host.fill('10.20.30.40');
  await page.evaluate(() => {
    globalThis.bvPreviewHoldAddresses = false;
  });
  // The machine's address is offered once it is known; the typed host stays in the field.
  await page.locator('#bv-support-hosts option[value="192.168.1.24"]').waitFor({ state: 'attached' });
  const value = await host.inputValue();
  expect(value === '10.20.30.40', `the host field shows ${value}`);
});

test('organisation profile and support tickets', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'organization');
  const save = page.getByRole('button', { name: 'Save changes' });
  const name = page.getByLabel('Organization name');
  await name.waitFor();
  expect(await save.isDisabled(), 'save enabled before an edit');
  const old = await name.inputValue();
  await name.fill(`${old}  `);
  expect(!(await save.isDisabled()), 'trailing blanks count as a change');
  await name.fill(old);
  expect(await save.isDisabled(), 'restored text still counts as a change');
  await name.fill('  Renamed Ops  ');
  await save.click();
  await toast(page, 'Organization profile saved.');
  expect((await name.inputValue()) === 'Renamed Ops', 'saved value not trimmed');
  await shot(page, 'organization');

  await open(page, 'support');
  await page.getByText('No tickets yet').waitFor();
  await page.getByRole('button', { name: 'New ticket' }).click();
  const dlg = page.locator('.bv-modal', { hasText: 'New support ticket' });
  await dlg.getByPlaceholder('Short summary').fill('   ');
  await dlg.getByPlaceholder('What happened, what you expected, and what you already tried.').fill('The scheduler\nskips Sundays.');
  expect(await dlg.getByRole('button', { name: 'Send ticket' }).isDisabled(), 'send enabled with a blank subject');
  await dlg.getByPlaceholder('Short summary').fill('Scheduler skips');
  await dlg.getByRole('button', { name: 'Send ticket' }).click();
  await toast(page, 'Ticket sent.');
  const row = page.locator('.bv-ticket', { hasText: 'Scheduler skips' });
  await row.getByText(/^BV-\d+$/).waitFor();
  await row.locator('.bv-ticket-head').click();
  await row.getByText('skips Sundays.').waitFor();
  await shot(page, 'support');
});

test('backup: password rules, certificate export, import by password with a wrong one first, and Drive', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await open(page, 'backup');
  const form = page.locator('.bv-export-form');
  const exportBtn = form.getByRole('button', { name: 'Export bundle' });
  await form.getByPlaceholder('at least 8 characters').fill('1234567');
  await form.getByText('Password must be at least 8 characters.').waitFor();
  expect(await exportBtn.isDisabled(), 'export enabled with 7 characters');
  await form.getByPlaceholder('at least 8 characters').fill('bundle-pass-1');
  await form.getByText('You will need this exact password').waitFor();
  expect(await exportBtn.isDisabled(), 'export enabled without the confirmation');
  await form.getByPlaceholder('repeat the password').fill('bundle-pass-1');
  await exportBtn.click();
  await toast(page, /^Bundle written \(\d+\.\d KB\)\.$/);
  const bundle = await form.locator('.bv-export-result .bv-path').first().innerText();
  await form.getByLabel('Protection').selectOption('certificate');
  expect(!(await exportBtn.isDisabled()), 'certificate export disabled');
  await exportBtn.click();
  await form.getByText('Key file — keep this safe').waitFor();
  await shot(page, 'backup-export');

  await tab(page, 'Restore');
  const imp = page.locator('.bv-import-form');
  const importBtn = imp.getByRole('button', { name: 'Import bundle…' });
  await imp.getByPlaceholder('~/Downloads/brevane-20260729-101500.bvbundle').fill('   ');
  await imp.getByPlaceholder('the password used at export').fill('x');
  expect(await importBtn.isDisabled(), 'import enabled with a blank path');
  await imp.getByPlaceholder('~/Downloads/brevane-20260729-101500.bvbundle').fill(bundle);
  await imp.getByPlaceholder('the password used at export').fill('wrong-pass-1');
  await importBtn.click();
  await page.locator('.bv-modal', { hasText: 'Replace all data?' }).getByRole('button', { name: 'Cancel' }).click();
  // The cancelled question must be gone before the next one opens, or the click lands on it.
  await page.locator('.bv-modal', { hasText: 'Replace all data?' }).waitFor({ state: 'detached' });
  expect((await imp.getByPlaceholder('the password used at export').inputValue()) === 'wrong-pass-1', 'cancel changed the form');
  await importBtn.click();
  await page.locator('.bv-modal', { hasText: 'Replace all data?' }).getByRole('button', { name: 'Replace all data' }).click();
  await imp.locator('.callout.bad', { hasText: 'wrong password or corrupt bundle' }).waitFor();
  await page.locator('.bv-modal', { hasText: 'Replace all data?' }).waitFor({ state: 'detached' });
  await imp.getByPlaceholder('the password used at export').fill('bundle-pass-1');
  await importBtn.click();
  await page.locator('.bv-modal', { hasText: 'Replace all data?' }).getByRole('button', { name: 'Replace all data' }).click();
  await toast(page, 'Bundle imported — restart Brevane.');
  await imp.locator('.bv-import-result .pill.ok', { hasText: 'restored' }).waitFor();
  await shot(page, 'backup-restore');

  await tab(page, /Google Drive/);
  await page.getByRole('tab', { name: /Google Drive.*Disconnected/ }).waitFor();
  const drive = page.locator('.bv-drive-panel');
  await drive.getByRole('button', { name: 'Connect' }).click();
  await toast(page, 'Connected to Google Drive.');
  await drive.getByText('Nothing in Drive yet.').waitFor();
  await drive.getByLabel('Backup password').fill('drive-pass-1');
  await drive.getByRole('button', { name: 'Back up', exact: true }).click();
  expect(await drive.getByRole('button', { name: 'Disconnect' }).isDisabled(), 'a second Drive action could start');
  await toast(page, 'Uploaded to your Drive.');
  await drive.locator('.bv-drive-file').first().waitFor();
  await shot(page, 'backup-drive');
  await drive.getByRole('button', { name: 'Delete' }).click();
  await toast(page, 'Removed from Drive.');
  await drive.getByText('Nothing in Drive yet.').waitFor();
  await expectNotStored(page, ['bundle-pass-1', 'drive-pass-1']);
});
