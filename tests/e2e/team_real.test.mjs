// Two installations of the real core on loopback, each a test host process with its own data
// directory and keyring: a team invite made on the host's page and joined on the member's page, a
// granted server synced over, a grant change picked up by "Sync now", and leaving; a support token
// minted on one installation and redeemed on the other into a live shell; and the Google Drive
// backups of one installation against a stand-in for Google's sign-in, token service and Drive.
import fs from 'node:fs';
import path from 'node:path';
import {
  ADMIN, addPlainServer, assertNotStored, freePort, invoke, openPage, registerFirstAdmin, shotter, signIn, tempDir, toastOk, withBrowser,
} from './app_helpers.mjs';
import { makeCa } from './cf_standin.mjs';
import { GoogleStandIn } from './google_standin.mjs';
import { assert, assertEqual, runAll, startHost, stopChild, test } from './harness.mjs';

const shot = shotter('real-team');

const section = (page, name) => page.locator(`.bv-nav-item[data-section="${name}"]`).first().click();
const serverNames = async (page) => {
  const listed = await invoke(page, 'list_servers');
  assert(listed.ok, `list_servers: ${listed.error}`);
  return listed.value.map((s) => s.name).sort().join(',');
};
// The visible rows of the terminal in scope.
const termText = (scope) => scope.locator('.xterm-rows').evaluate((el) => el.textContent);

test('team: an invite from the host page joins the member page, servers sync over and leave removes them', async () => {
  const host = await startHost();
  let member;
  try {
    await withBrowser(async (browser) => {
      const errors = [];
      const consoleText = [];
      const a = await openPage(browser, host, { errors });
      a.page.on('console', (m) => consoleText.push(m.text()));
      await registerFirstAdmin(a.page);
      const web = await addPlainServer(a.page, 'team-web');
      await addPlainServer(a.page, 'team-db');
      await addPlainServer(a.page, 'team-hidden');
      const added = await invoke(a.page, 'add_user', { input: { username: 'mona', password: 'member-pass-1', role: 'member' } });
      assert(added.ok, `add_user: ${added.error}`);
      const mona = (await invoke(a.page, 'list_users')).value.find((u) => u.username === 'mona');
      const granted = await invoke(a.page, 'set_user_access', { userId: mona.id, serverIds: [web.id], level: 'read', features: ['metrics'] });
      assert(granted.ok, `set_user_access: ${granted.error}`);

      // The listener with the address teammates use, then the invite from mona's grant row.
      await section(a.page, 'team');
      await a.page.getByRole('tab', { name: /^Server/ }).click();
      const hostCard = a.page.locator('.bv-host-card');
      const port = await freePort();
      await hostCard.getByLabel('Port').fill(String(port));
      await hostCard.getByLabel('Address teammates connect to').fill('127.0.0.1');
      await hostCard.getByRole('button', { name: 'Start' }).click();
      await toastOk(a.page, 'Team server is listening.');
      await a.page.locator('.bv-grants-card tr[data-user="mona"]').getByRole('button', { name: 'Invite' }).click();
      const inv = a.page.locator('.bv-modal', { hasText: 'Invite a teammate' });
      const handout = await inv.locator('.bv-invite-text').innerText();
      const code = handout.split('\n')[2].slice(13);
      await inv.getByRole('button', { name: 'Done' }).click();

      // The member: its own installation and keyring. A wrong code first: the host's sentence.
      member = await startHost({ ownKeyring: true });
      const b = await openPage(browser, member, { errors });
      b.page.on('console', (m) => consoleText.push(m.text()));
      await registerFirstAdmin(b.page);
      await section(b.page, 'team');
      await b.page.getByRole('tab', { name: /^Server/ }).click();
      await b.page.getByRole('button', { name: 'Join', exact: true }).click();
      const join = b.page.locator('.bv-modal', { hasText: 'Join a Brevane' });
      const paste = join.getByPlaceholder('Address: … / Port: … / Invite code: … / Fingerprint: …');
      await paste.fill(handout.replace(code, 'WXYZ-WXYZ-WXYZ'));
      await join.getByLabel('Username').fill('mona');
      await join.getByLabel('Password').fill('member-pass-1');
      await join.getByRole('button', { name: 'Join this Brevane' }).click();
      const wrong = await join.locator('.bv-err').innerText();
      assert(/invite/i.test(wrong), `wrong code: ${wrong}`);
      await paste.fill(handout);
      await join.getByRole('button', { name: 'Join this Brevane' }).click();
      const card = b.page.locator('.bv-member-card');
      await card.getByText(`127.0.0.1:${port} — signed in as mona`).waitFor();
      await card.getByText(/^1 server · read only · last synced /).waitFor();
      assertEqual(await serverNames(b.page), 'team-web', 'servers on the member after joining');
      await shot(b.page, 'member-joined');
      // The host lists the enrolled device once its tab loads again.
      await a.page.getByRole('tab', { name: /^Overview/ }).click();
      await a.page.getByRole('tab', { name: /^Server/ }).click();
      await a.page.locator('.bv-devices-card tbody tr', { hasText: 'mona' }).waitFor();

      // A wider grant saved in the host's editor (write, the terminal, one more server) reaches the
      // member with "Sync now".
      await a.page.locator('.bv-grants-card tr[data-user="mona"]').getByRole('button', { name: 'Grant' }).click();
      const ed = a.page.locator('.bv-access-editor');
      await ed.getByRole('button', { name: 'Read + write' }).click();
      await ed.locator('input[name=terminal]').check();
      await ed.locator('.bv-check-row', { hasText: 'team-db' }).locator('input').check();
      await ed.getByRole('button', { name: 'Save' }).click();
      await toastOk(a.page, 'Access updated.');
      await card.getByRole('button', { name: 'Sync now' }).click();
      await toastOk(b.page, 'Up to date.');
      await card.getByText(/^2 servers · read \+ write · last synced /).waitFor();
      assertEqual(await serverNames(b.page), 'team-db,team-web', 'servers on the member after the sync');
      await section(b.page, 'servers');
      await b.page.locator('.bv-main', { hasText: 'team-db' }).waitFor();
      assertEqual(await b.page.locator('.bv-main', { hasText: 'team-hidden' }).count(), 0, 'an ungranted server on the member');
      await shot(b.page, 'member-servers');

      // Leaving removes what the host gave.
      await section(b.page, 'team');
      await b.page.getByRole('tab', { name: /^Server/ }).click();
      await card.getByRole('button', { name: 'Leave' }).click();
      await b.page.locator('.bv-modal', { hasText: 'Leave this Brevane?' }).getByRole('button', { name: 'Leave' }).click();
      await toastOk(b.page, 'Left.');
      await card.waitFor({ state: 'detached' });
      assertEqual(await serverNames(b.page), '', 'servers on the member after leaving');
      await assertNotStored(b.page, [code, 'member-pass-1']);
      assert(!consoleText.some((l) => l.includes(code) || l.includes('member-pass-1')), 'a secret was written to the console');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (member) await stopChild(member.child);
    await stopChild(host.child);
  }
});

test('team: a member signed in through the team login syncs a wider grant and leaves from its own menu', async () => {
  const host = await startHost();
  let member;
  try {
    await withBrowser(async (browser) => {
      const errors = [];
      const a = await openPage(browser, host, { errors });
      await registerFirstAdmin(a.page);
      const web = await addPlainServer(a.page, 'team-web');
      const db = await addPlainServer(a.page, 'team-db');
      const added = await invoke(a.page, 'add_user', { input: { username: 'mona', password: 'member-pass-1', role: 'member' } });
      assert(added.ok, `add_user: ${added.error}`);
      const mona = (await invoke(a.page, 'list_users')).value.find((u) => u.username === 'mona');
      const grant = (serverIds) => invoke(a.page, 'set_user_access', { userId: mona.id, serverIds, level: 'read', features: ['metrics'] });
      assert((await grant([web.id])).ok, 'the first grant');
      const port = await freePort();
      const started = await invoke(a.page, 'set_brevane_config', { enabled: true, port, advertiseHost: '127.0.0.1' });
      assert(started.ok, `set_brevane_config: ${started.error}`);
      await section(a.page, 'team');
      await a.page.getByRole('tab', { name: /^Server/ }).click();
      await a.page.locator('.bv-grants-card tr[data-user="mona"]').getByRole('button', { name: 'Invite' }).click();
      const inv = a.page.locator('.bv-modal', { hasText: 'Invite a teammate' });
      const handout = await inv.locator('.bv-invite-text').innerText();
      await inv.getByRole('button', { name: 'Done' }).click();

      // A fresh installation joins from its sign-in screen: its window is mona's, a member's.
      member = await startHost({ ownKeyring: true });
      const b = await openPage(browser, member, { errors });
      await b.page.getByRole('button', { name: 'Team login' }).first().click();
      await b.page.getByLabel('Paste what they sent you').fill(handout);
      await b.page.getByLabel('Username').fill('mona');
      await b.page.getByLabel('Password').fill('member-pass-1');
      await b.page.getByRole('button', { name: 'Connect' }).click();
      const entry = b.page.locator('.bv-nav-item[data-section="membership"]');
      await entry.waitFor();
      assertEqual((await b.page.locator('.bv-nav-item[data-section="team"]').count()), 0, 'the team page in a member menu');
      await entry.click();
      const card = b.page.locator('.bv-membership-page .bv-member-card');
      await card.getByText(`127.0.0.1:${port} — signed in as mona`).waitFor();
      await card.getByText(/^1 server · read only · /).waitFor();
      await shot(b.page, 'member-window-connection');

      // A grant widened on the host arrives with Sync now; Leave ends the membership.
      assert((await grant([web.id, db.id])).ok, 'the wider grant');
      await card.getByRole('button', { name: 'Sync now' }).click();
      await toastOk(b.page, 'Up to date.');
      await card.getByText(/^2 servers · read only · last synced /).waitFor();
      assertEqual(await serverNames(b.page), 'team-db,team-web', 'servers on the member after the sync');
      await card.getByRole('button', { name: 'Leave' }).click();
      await b.page.locator('.bv-modal', { hasText: 'Leave this Brevane?' }).getByRole('button', { name: 'Leave' }).click();
      await toastOk(b.page, 'Left.');
      await entry.waitFor({ state: 'detached' });
      assertEqual(await serverNames(b.page), '', 'servers on the member after leaving');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (member) await stopChild(member.child);
    await stopChild(host.child);
  }
});

test('support: a token minted on one installation opens a live shell on the other, typed into and closed; a spent token is refused', async () => {
  const customer = await startHost();
  let technician;
  const dir = tempDir('brevane-e2e-support-');
  try {
    await withBrowser(async (browser) => {
      const errors = [];
      const a = await openPage(browser, customer, { errors });
      await registerFirstAdmin(a.page);
      await section(a.page, 'team');
      await a.page.getByRole('tab', { name: 'Technical Support' }).click();
      const sup = a.page.locator('.bv-support-tab');
      await sup.getByRole('button', { name: 'Mint token' }).click();
      const mint = a.page.locator('.bv-modal', { hasText: 'Mint one-time token' });
      await mint.getByPlaceholder('e.g. Vendor X — incident #42').fill('Loopback vendor');
      await mint.locator('[list=bv-support-hosts]').fill('127.0.0.1');
      await mint.getByPlaceholder('47611 (default)').fill(String(await freePort()));
      await mint.getByRole('button', { name: 'Mint token' }).click();
      const win = a.page.locator('.bv-modal', { hasText: 'Token minted' });
      const token = await win.locator('input[readonly]').inputValue();
      await win.getByRole('button', { name: "Done — I've copied it" }).click();
      const row = sup.locator('tr', { hasText: 'Loopback vendor' });
      await row.locator('.pill', { hasText: 'waiting' }).waitFor();

      technician = await startHost({ ownKeyring: true });
      const b = await openPage(browser, technician, { errors });
      await registerFirstAdmin(b.page);
      await section(b.page, 'team');
      await b.page.getByRole('tab', { name: 'Technical Support' }).click();
      const field = b.page.getByPlaceholder('paste one-time token…');
      await field.fill(token);
      await b.page.getByRole('button', { name: 'Connect' }).click();
      const session = b.page.locator('.bv-support-session');
      await session.getByText('Technical support session — Loopback vendor').waitFor();
      await row.locator('.pill', { hasText: 'active' }).waitFor();

      // Typing runs on the customer's machine: the shell writes a file there and prints a sum.
      const marker = path.join(dir, 'typed-by-technician');
      await session.locator('.xterm').click();
      await b.page.keyboard.type(`echo bv-$((6*7)) > ${marker}; cat ${marker}`);
      await b.page.keyboard.press('Enter');
      await b.page.waitForFunction(() => /bv-42/.test(document.querySelector('.bv-support-session .xterm-rows')?.textContent ?? ''), null, { timeout: 20000 });
      assertEqual(fs.readFileSync(marker, 'utf8'), 'bv-42\n', 'file written by the support shell');
      assert((await termText(session)).includes('bv-42'), 'sum shown in the terminal');
      await shot(b.page, 'support-session');
      // Escape belongs to the remote program while the terminal has the keyboard.
      await b.page.keyboard.press('Escape');
      assertEqual(await session.count(), 1, 'Escape in the terminal closed the session window');
      await session.getByRole('button', { name: 'Close' }).click();
      await session.waitFor({ state: 'detached' });
      await row.locator('.pill', { hasText: /used|ended/ }).waitFor();

      // The same token again: refused in the core's words (its listener is gone).
      const spent = await invoke(b.page, 'open_support_session', { token });
      assert(!spent.ok && spent.error.includes('127.0.0.1'), `spent token: ${JSON.stringify(spent)}`);
      await field.fill(token);
      await b.page.getByRole('button', { name: 'Connect' }).click();
      await b.page.locator('.bv-toast.bad', { hasText: spent.error }).first().waitFor();
      assertEqual(await b.page.locator('.bv-support-session').count(), 0, 'a spent token opened a session');
      await assertNotStored(b.page, [token]);
      await assertNotStored(a.page, [token]);
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (technician) await stopChild(technician.child);
    await stopChild(customer.child);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('Google Drive: the loopback sign-in connects, a backup is uploaded, downloaded and restored over later changes, then deleted, and disconnecting revokes the grant', async () => {
  const dir = tempDir('brevane-e2e-google-');
  const dataDir = path.join(dir, 'data');
  const google = new GoogleStandIn(makeCa(dir), 'loopback-client.apps.example', 'loopback-client-secret');
  let host;
  try {
    const base = await google.start();
    const args = ['--google-api', base, '--google-client', `${google.clientId}:${google.clientSecret}`, '--extra-ca', path.join(dir, 'ca.pem'), '--announce-urls'];
    host = await startHost({ dataDir, extraArgs: args });
    await withBrowser(async (browser) => {
      let { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await addPlainServer(page, 'kept-01');
      await section(page, 'backup');
      const openDrive = async () => {
        await page.getByRole('tab', { name: /Google Drive/ }).click();
        return page.locator('.bv-drive-panel');
      };
      let drive = await openDrive();
      await drive.getByRole('button', { name: 'Connect' }).click();
      await drive.getByRole('button', { name: 'Waiting for Google…' }).waitFor();

      // The user's browser: the core's opener hands over Google's page, which comes straight back
      // to the core's one-shot listener on 127.0.0.1.
      const [, url] = await host.lines(/^brevane-test-host open (\S+)$/, 15000, 'the sign-in address');
      assert(url.startsWith(`${base}/o/oauth2/v2/auth?`), `sign-in address: ${url}`);
      const user = await browser.newContext({ ignoreHTTPSErrors: true });
      const tab = await user.newPage();
      await tab.goto(url);
      await tab.getByText('Brevane is connected to Google Drive.').waitFor();
      await user.close();
      await toastOk(page, 'Connected to Google Drive.');
      await drive.getByText('Nothing in Drive yet.').waitFor();
      assertEqual(google.refreshTokens.size, 1, 'refresh tokens issued');

      await drive.getByLabel('Backup password').fill('drive-pass-1');
      await drive.getByRole('button', { name: 'Back up', exact: true }).click();
      await toastOk(page, 'Uploaded to your Drive.');
      const [stored] = [...google.files.values()];
      assert(stored && stored.bytes.length > 0, 'nothing uploaded');
      assert(!stored.bytes.includes(Buffer.from(ADMIN.org)), 'the uploaded bundle is not encrypted');
      let file = drive.locator(`.bv-drive-file[data-file="${stored.id}"]`);
      await file.getByText(stored.name).waitFor();
      await shot(page, 'drive');

      await file.getByRole('button', { name: 'Download' }).click();
      const done = page.locator('.bv-toast.ok', { hasText: /^Downloaded to / }).first();
      await done.waitFor();
      const local = /^Downloaded to (.+) — restore it under/.exec(await done.innerText())[1];
      assert(fs.readFileSync(local).equals(stored.bytes), 'the downloaded bundle differs from the uploaded one');
      fs.rmSync(local, { force: true });

      // A server added after the backup is gone once the Drive copy is restored and the core restarts.
      await addPlainServer(page, 'after-backup');
      await file.getByRole('button', { name: 'Restore', exact: true }).click();
      await file.getByPlaceholder("this backup's password").fill('drive-pass-1');
      await file.getByRole('button', { name: 'Restore now' }).click();
      await page.locator('.bv-modal', { hasText: 'Restore this backup?' }).getByRole('button', { name: 'Restore' }).click();
      await toastOk(page, 'Restored — Brevane reloads with the imported data.');
      await page.waitForEvent('load', { timeout: 20000 });
      await page.context().close();
      await stopChild(host.child);
      host = await startHost({ dataDir, extraArgs: args });
      ({ page, errors } = await openPage(browser, host, { errors }));
      await signIn(page, ADMIN.password, false);
      await page.locator('.bv-topbar').waitFor();
      const names = (await invoke(page, 'list_servers')).value.map((x) => x.name);
      assertEqual(names.join(','), 'kept-01', 'servers after the restore');

      await section(page, 'backup');
      drive = await openDrive();
      file = drive.locator(`.bv-drive-file[data-file="${stored.id}"]`);
      await file.getByRole('button', { name: 'Delete' }).click();
      await toastOk(page, 'Removed from Drive.');
      await drive.getByText('Nothing in Drive yet.').waitFor();
      assertEqual(google.files.size, 0, 'files left in Drive');

      const refresh = [...google.refreshTokens][0];
      await drive.getByRole('button', { name: 'Disconnect' }).click();
      await toastOk(page, 'Disconnected — the grant was revoked at Google too.');
      await drive.getByRole('button', { name: 'Connect' }).waitFor();
      assertEqual(JSON.stringify(google.revoked), JSON.stringify([refresh]), 'revoked tokens');
      await assertNotStored(page, ['drive-pass-1', refresh]);
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await google.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

await runAll();
