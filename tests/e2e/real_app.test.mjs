// The front-end in Chromium against the real core (the browser test host) on a fresh data directory:
// registration and sign-in, the remembered sign-in across a restart of the core, every section of the
// shell, and servers on a real sshd on 127.0.0.1: terminal, host-key pins, file browser and the
// failures of a wrong password and a changed host key.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ADMIN, SSH_PASSWORD, SSH_USER, addPasswordCredential, addPlainServer, addServer, assertNotStored, freePort, invoke, openPage, portOpen, registerFirstAdmin, sh, shotter,
  signIn, startSlowProxy, startSshd, startWithFleet, tempDir, toastBad, toastOk,
  withBrowser,
} from './app_helpers.mjs';
import { assert, assertEqual, runAll, startHost, stopChild, test } from './harness.mjs';

const NOT_BUILT = / is not available in this version yet$/;
const shot = shotter('real-app');

const storedSession = (page) => page.evaluate(() => localStorage.getItem('bv.session'));
const calloutTexts = (scope) => scope.locator('.callout').allInnerTexts();

async function signOut(page) {
  await page.getByRole('button', { name: 'Account', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in', exact: true }).waitFor();
}

test('registration, sign-out, sign-in and the remembered sign-in against the real core', async () => {
  const dataDir = path.join(tempDir('brevane-real-app-'), 'data');
  let host = await startHost({ dataDir });
  const port = host.port;
  // Restarts the core on the same data directory and port (the page's origin, so its local storage),
  // and opens the page again with what the browser had stored.
  const restart = async (context, dir = dataDir) => {
    const storageState = await context.storageState();
    await context.close();
    await stopChild(host.child);
    host = await startHost({ dataDir: dir, port });
    return storageState;
  };
  try {
    await withBrowser(async (browser) => {
      const errors = [];
      let { context, page } = await openPage(browser, host, { errors });
      // First launch: the introduction offers the registration.
      await page.getByRole('heading', { name: /Your whole fleet/ }).waitFor();
      await shot(page, 'intro');
      const before = await invoke(page, 'auth_state');
      assert(before.ok, `auth_state: ${before.error}`);
      assertEqual(before.value.hasUsers, false, 'hasUsers on first launch');

      // The page's own check stops a short password before the core sees it.
      await page.getByRole('button', { name: 'Register this machine' }).click();
      await page.locator('input[name=username]').fill(ADMIN.username);
      await page.locator('input[name=password]').fill('short12');
      await page.locator('form button[type=submit]').click();
      await page.locator('.callout.bad', { hasText: 'Password must be at least 8 characters.' }).waitFor();
      assertEqual((await invoke(page, 'auth_state')).value.hasUsers, false, 'hasUsers after a refused form');
      await page.locator('button[title="Back to the overview"]').click();

      await registerFirstAdmin(page);
      await shot(page, 'registered');
      assertEqual(await page.locator('.bv-topbar-crumb').innerText(), 'Servers', 'crumb after registration');
      const state = await invoke(page, 'auth_state');
      assertEqual(state.value.currentUser && state.value.currentUser.username, ADMIN.username, 'signed-in user');
      assertEqual(state.value.currentUser.role, 'admin', 'role of the first user');
      assertEqual(state.value.orgName, ADMIN.org, 'organisation name');
      assertEqual(await storedSession(page), null, 'a registration is not remembered');
      await page.locator('.bv-avatar-btn', { hasText: 'AA' }).waitFor();

      // After a sign-out the sign-in screen shows, not the registration.
      await signOut(page);
      assertEqual((await invoke(page, 'auth_state')).value.currentUser, null, 'core user after sign-out');
      await page.getByText(`This installation is registered to ${ADMIN.org}.`).waitFor();
      assertEqual(await page.locator('.bv-auth-nav').getByRole('button', { name: 'Register' }).count(), 0, 'Register offered');
      await shot(page, 'sign-in');

      // A blank username is refused by the page; a wrong password by the core, in its own words.
      await page.locator('input[name=username]').fill('   ');
      await page.locator('input[name=password]').fill('whatever');
      await page.locator('form button[type=submit]').click();
      await page.locator('.callout.bad', { hasText: 'Username and password are required.' }).waitFor();
      await signIn(page, 'not-the-password', true);
      await page.locator('.callout.bad', { hasText: 'invalid username or password' }).waitFor();
      assertEqual(
        (await calloutTexts(page.locator('.bv-auth-card'))).join('|'),
        'invalid username or password',
        'the only error shown',
      );
      await shot(page, 'wrong-password');

      // Signed in with "Keep me signed in": the core remembers the session and the page its marker.
      await signIn(page, ADMIN.password, true);
      await page.locator('.bv-topbar').waitFor();
      assertEqual(await storedSession(page), '1', 'bv.session after a kept sign-in');

      // A new start of the core knows nobody until the page resumes the remembered session.
      let storageState = await restart(context);
      ({ context, page } = await openPage(browser, host, { storageState, errors }));
      await page.locator('.bv-topbar').waitFor();
      const resumed = await invoke(page, 'auth_state');
      assertEqual(resumed.value.currentUser && resumed.value.currentUser.username, ADMIN.username, 'resumed user');
      await shot(page, 'resumed');

      // Signed in without it: the next start shows the sign-in screen again. A sign-out also leaves
      // the section the user was in.
      await page.locator('[data-section="settings"]').click();
      await page.locator('.bv-topbar-crumb', { hasText: 'Settings' }).waitFor();
      await signOut(page);
      await signIn(page, ADMIN.password, false);
      await page.locator('.bv-topbar').waitFor();
      assertEqual(await page.locator('.bv-topbar-crumb').innerText(), 'Servers', 'section after signing in again');
      assertEqual(await storedSession(page), null, 'bv.session after a sign-in that is not kept');
      storageState = await restart(context);
      ({ context, page } = await openPage(browser, host, { storageState, errors }));
      await page.getByRole('heading', { name: 'Sign in', exact: true }).waitFor();

      // A marker the core no longer honours (another installation behind the same origin) is dropped.
      await signIn(page, ADMIN.password, true);
      await page.locator('.bv-topbar').waitFor();
      assertEqual(await storedSession(page), '1', 'bv.session before the data directory changes');
      const otherDir = path.join(path.dirname(dataDir), 'other');
      storageState = await restart(context, otherDir);
      ({ context, page } = await openPage(browser, host, { storageState, errors }));
      await page.getByRole('heading', { name: /Your whole fleet/ }).waitFor();
      assertEqual(await storedSession(page), null, 'bv.session after a refused resume');
      assertEqual(errors.join('\n'), '', 'page errors');
      await context.close();
    });
  } finally {
    await stopChild(host.child);
    fs.rmSync(path.dirname(dataDir), { recursive: true, force: true });
  }
});

// The first command each page shell asks of the core, where its feature may not be built yet.
const SHELL_PAGES = [
  ['cloudflare', 'list_zones'],
  ['integrations', 'list_integrations'],
  ['scheduler', 'list_schedules'],
  ['team', 'brevane_status'],
  ['backup', 'gdrive_status'],
  ['support', 'support_summary'],
];

const SECTIONS = [
  ['servers', 'Servers'],
  ['auth', 'Authentications'],
  ['cloudflare', 'Cloudflare'],
  ['integrations', 'Integrations'],
  ['scheduler', 'Scheduler'],
  ['logs', 'Logs'],
  ['team', 'SSH Server & Teams'],
  ['backup', 'Backup & Transfer'],
  ['organization', 'Organization'],
  ['settings', 'Settings'],
  ['support', 'Support'],
];

test('a fleet of 2,000 servers draws the cards on screen only, and every card can be scrolled to and found', async () => {
  const base = tempDir('brevane-real-fleet-');
  let host;
  try {
    await withBrowser(async (browser) => {
      const started = await startWithFleet(browser, path.join(base, 'data'), 2000);
      host = started.host;
      const { page } = started;
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.locator('.bv-nav-item[data-section="servers"]').click();
      await page.locator('.bv-fleet-page .bv-sub', { hasText: '2000 saved servers' }).waitFor();
      await page.locator('.bv-fleet-card').first().waitFor();
      // The first screen comes from the list's first page; the scrolls below need all of it.
      await inViewCount(page).filter({ hasText: /^2000$/ }).waitFor();
      // Where the scroller stands and what the grid shows there: the drawn cards, whether they are
      // consecutive, the card under the middle of the view and the blank below the last card.
      const scrollTo = (where) =>
        page.evaluate(async (w) => {
          const main = document.querySelector('.bv-main');
          main.scrollTop = w === 'end' ? main.scrollHeight : w * (main.scrollHeight - main.clientHeight);
          // Two frames: the window reads the scroll in the first and draws in the next.
          for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
          const grid = document.querySelector('.bv-fleet-grid, .bv-fleet-list');
          const cards = [...grid.querySelectorAll('.bv-fleet-card')];
          const nums = cards.map((c) => Number(c.querySelector('.bv-fleet-name').textContent.replace('server-', '')));
          const view = main.getBoundingClientRect();
          // A card within 20 px of the view's middle line (the gap between rows is less).
          const y = view.top + view.height / 2;
          const mid = cards.find((c) => {
            const r = c.getBoundingClientRect();
            return r.top < y + 20 && r.bottom > y - 20;
          });
          const last = cards[cards.length - 1].getBoundingClientRect();
          return {
            drawn: cards.length,
            consecutive: nums.every((n, i) => i === 0 || n === nums[i - 1] + 1),
            first: nums[0],
            last: nums[nums.length - 1],
            middle: mid ? mid.querySelector('.bv-fleet-name').textContent : null,
            blankBelow: grid.getBoundingClientRect().bottom - last.bottom,
            lastVisible: last.top < view.bottom && last.bottom > view.top,
          };
        }, where);
      for (const view of ['cards', 'list']) {
        if (view === 'list') await page.getByRole('button', { name: 'List view' }).click();
        await page.locator(view === 'list' ? '.bv-fleet-list' : '.bv-fleet-grid').waitFor();
        for (const where of [0, 0.5, 'end']) {
          const at = await scrollTo(where);
          const what = `${view} view scrolled to ${where}: ${JSON.stringify(at)}`;
          assert(at.drawn > 0 && at.drawn < 200, `cards drawn, ${what}`);
          assert(at.consecutive, `drawn cards in order, ${what}`);
          // At the top the overview and filters may reach below the middle of the view.
          if (where !== 0) assert(at.middle !== null, `a card at the middle of the view, ${what}`);
          if (where === 0) assertEqual(at.first, 0, `first card, ${what}`);
          if (where === 0.5) assert(at.first > 500 && at.last < 1500, `cards of the middle, ${what}`);
          if (where === 'end') {
            assertEqual(at.last, 1999, `last card, ${what}`);
            assert(at.lastVisible, `last card on screen, ${what}`);
            // The space kept for rows not drawn matches the rows: no blank run after the last one.
            assert(at.blankBelow >= 0 && at.blankBelow < 30, `blank below the last card, ${what}`);
          }
          await shot(page, `fleet-2000-${view}-${where}`);
        }
      }
      await page.getByRole('button', { name: 'Card view' }).click();
      await page.getByLabel('Search servers').fill('server-1999');
      await page.waitForFunction(() => [...document.querySelectorAll('.bv-fleet-name')].map((e) => e.textContent).join() === 'server-1999');
      await page.getByRole('button', { name: 'Clear search' }).click();
      await page.waitForFunction(() => document.querySelector('.bv-fleet-name')?.textContent === 'server-0' && document.querySelectorAll('.bv-fleet-card').length < 200);
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    fs.rmSync(base, { recursive: true, force: true });
  }
});

// The overview's count of the servers the search and filters leave.
const inViewCount = (page) => page.locator('.bv-fleet-ring-metric', { hasText: 'servers in this view' }).locator('.bv-fleet-ring-count strong');

test('a fleet of several pages of the list: the first screen, then the whole fleet, searched and counted', async () => {
  const base = tempDir('brevane-real-pages-');
  let host;
  try {
    await withBrowser(async (browser) => {
      const count = 12000;
      const started = await startWithFleet(browser, path.join(base, 'data'), count);
      host = started.host;
      const { page } = started;
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.locator('.bv-nav-item[data-section="servers"]').click();
      await page.locator('.bv-fleet-page .bv-sub', { hasText: `${count} saved servers` }).waitFor();
      await page.locator('.bv-fleet-card').first().waitFor();
      // The count of the view is the whole fleet's once the rest has arrived, never a page's.
      const seen = new Set();
      for (;;) {
        const text = await inViewCount(page).textContent();
        seen.add(text);
        if (text === String(count)) break;
        await page.waitForTimeout(20);
      }
      assert([...seen].every((t) => t === '…' || t === String(count)), `the counts shown: ${[...seen].join(', ')}`);
      // The side menu counts the whole fleet from the page's summary.
      await page.locator('.bv-nav-item[data-section="servers"] .bv-nav-value', { hasText: new RegExp(`^${count}$`) }).waitFor();
      // A server of the last page is found, and the count follows the search.
      await page.getByLabel('Search servers').fill(`server-${count - 1}`);
      await page.waitForFunction((name) => [...document.querySelectorAll('.bv-fleet-name')].map((e) => e.textContent).join() === name, `server-${count - 1}`);
      await inViewCount(page).filter({ hasText: /^1$/ }).waitFor();
      await page.getByRole('button', { name: 'Clear search' }).click();
      await inViewCount(page).filter({ hasText: new RegExp(`^${count}$`) }).waitFor();
      // The whole list in one answer still serves its other readers.
      const whole = await invoke(page, 'list_servers', {});
      assert(whole.ok, `list_servers: ${whole.error}`);
      assertEqual(whole.value.length, count, 'servers in the whole list');
      assertEqual(whole.value[count - 1].name, `server-${count - 1}`, 'the last server of the whole list');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('every section opens its page, and pages of features not built show the core sentence', async () => {
  const host = await startHost();
  try {
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      // Navrillo is offered only when the core says the native view can run.
      const nvl = await invoke(page, 'nvl_supported');
      const navrilloShown = (await page.locator('.bv-nav-item[data-section="files"]').count()) > 0;
      assertEqual(navrilloShown, nvl.ok && nvl.value === true, `Navrillo item (nvl_supported: ${JSON.stringify(nvl)})`);

      const sectionsIn = (sel) => page.locator(sel).evaluateAll((els) => els.map((e) => e.dataset.section).join(','));
      const menu = SECTIONS.map(([k]) => k).filter((k) => !['organization', 'settings', 'support'].includes(k));
      if (navrilloShown) menu.splice(menu.indexOf('backup') + 1, 0, 'files');
      assertEqual(await sectionsIn('.bv-nav-item'), menu.join(','), 'side-menu sections of an administrator');
      assertEqual(await sectionsIn('.bv-account-nav [data-section]'), 'support,organization,settings', 'top-bar sections');

      const notBuilt = [];
      for (const [key, label] of SECTIONS) {
        await page.locator(`[data-section="${key}"]`).first().click();
        await page.waitForFunction(
          (l) => document.querySelector('.bv-topbar-crumb')?.textContent === l && !document.querySelector('.bv-main .bv-loading'),
          label,
        );
        const main = page.locator('.bv-main');
        await main.locator('.bv-page-head, .bv-page').first().waitFor();
        // Wait until the page has its first answer from the core; a page whose load was refused says
        // so in a card titled "… unavailable" and may keep its other cards loading.
        await page.waitForFunction(
          () =>
            [...document.querySelectorAll('.bv-main .bv-card-title')].some((e) => / unavailable$/.test(e.textContent)) ||
            ![...document.querySelectorAll('.bv-main *')].some((e) => e.children.length === 0 && e.textContent.trim() === 'Loading…'),
        );
        await shot(page, `section-${key}`);
        const shell = SHELL_PAGES.find(([k]) => k === key);
        const callouts = await calloutTexts(main);
        if (shell) {
          const answer = await invoke(page, shell[1]);
          if (!answer.ok && NOT_BUILT.test(answer.error)) {
            notBuilt.push(key);
            const unavailable = await main.locator('.bv-card', { hasText: / unavailable/ }).locator('.bv-card-pad').allInnerTexts();
            assert([...callouts, ...unavailable].includes(answer.error), `${key} shows the core's sentence: ${callouts.concat(unavailable).join('|')}`);
            assertEqual(await main.locator('tbody tr, .bv-ticket').count(), 0, `${key} shows no data next to the refusal`);
          }
        }
        for (const c of callouts)
          if (NOT_BUILT.test(c)) {
            const command = c.replace(NOT_BUILT, '');
            const answer = await invoke(page, command);
            assertEqual(answer.error, c, `${key} quotes the core for ${command}`);
          }
      }
      // Today most of these are not built; the check above holds whichever are.
      console.log(`sections whose feature is not built yet: ${notBuilt.join(', ') || 'none'}`);

      // The organisation page reads the profile stored by the registration.
      await page.locator('[data-section="organization"]').click();
      await page.waitForFunction((org) => document.querySelector('.bv-main input')?.value === org, ADMIN.org);
      // The core refuses the log to anyone without a server; a new installation's Logs page shows
      // that as where it starts, with the way to the servers, and no error.
      await page.locator('[data-section="logs"]').click();
      const logs = await invoke(page, 'list_log_events', { filter: { limit: 1 } });
      assertEqual(logs.error, 'permission required for feature: logs', 'the log of an installation without servers');
      await page.locator('.bv-main .bv-empty', { hasText: 'No servers yet' }).waitFor();
      assertEqual(await page.locator('.bv-main .callout.bad').count(), 0, 'an error on the Logs page of a new installation');
      await page.locator('.bv-nav-item[data-section="logs"]', { hasText: 'No servers yet' }).waitFor();
      await page.locator('.bv-main').getByRole('button', { name: 'Go to Servers' }).click();
      await page.waitForFunction(() => document.querySelector('.bv-topbar-crumb')?.textContent === 'Servers');

      // The Profile page from the account menu.
      await page.getByRole('button', { name: 'Account', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Profile' }).click();
      await page.locator('.bv-topbar-crumb', { hasText: 'Profile' }).waitFor();
      await page.locator('.bv-main', { hasText: 'Member since' }).waitFor();
      await shot(page, 'section-profile');

      // A member without grants: only the servers section, no top-bar sections and no bell, and the
      // gate refuses the administrator's commands. The account is made with the core's own command.
      const made = await invoke(page, 'add_user', { input: { username: 'mona', password: 'member-pass-1', role: 'member' } });
      assert(made.ok, `add_user: ${made.error}`);
      await signOut(page);
      await page.locator('input[name=username]').fill('mona');
      await page.locator('input[name=password]').fill('member-pass-1');
      await page.locator('form button[type=submit]').click();
      await page.locator('.bv-topbar').waitFor();
      assertEqual(await page.locator('.bv-topbar-crumb').innerText(), 'Servers', 'a new sign-in starts on Servers');
      const items = await page.locator('.bv-nav-item').evaluateAll((els) => els.map((e) => e.dataset.section));
      assertEqual(items.join(','), 'servers', 'sections of a member without grants');
      assertEqual(await page.locator('.bv-account-nav').count(), 0, 'top-bar sections of a member');
      assertEqual(await page.getByRole('button', { name: 'Notifications' }).count(), 0, 'bell for a member');
      assertEqual((await invoke(page, 'get_my_permissions')).value.length, 0, 'grants of the member');
      assertEqual((await invoke(page, 'list_users')).error, 'administrator permission required', 'list_users as a member');
      await page.locator('.bv-main .bv-page').first().waitFor();
      await shot(page, 'member');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    await stopChild(host.child);
  }
});

// Opens a server's workspace from the fleet page and waits for its terminal to settle.
async function openWorkspace(page, name, status) {
  await page.locator('.bv-nav-item[data-section="servers"]').click();
  // Within the servers section an open workspace goes back to the fleet with its own button.
  const back = page.locator('.bv-server-detail .bv-connection-head').getByRole('button', { name: 'Servers' });
  if (await back.count()) await back.click();
  await page.locator('.bv-fleet-card', { hasText: name }).first().click();
  await page.locator('.bv-server-detail .bv-h1', { hasText: name }).waitFor();
  await page.locator('.bv-connection-state', { hasText: status }).waitFor({ timeout: 30000 });
}

// The rows of the terminal as xterm draws them.
const terminalRows = (page) =>
  page.locator('.bv-server-terminal .xterm-rows > div').evaluateAll((rows) => rows.map((r) => r.textContent.trimEnd()));
// Waits until the terminal shows the text, a wrapped line counting as one (rows joined), or, with
// exact, until one row reads exactly that text.
// A wait that runs out says what it waited for and what the terminal showed then.
const waitForTerminal = (page, text, { exact = false } = {}) =>
  page
    .waitForFunction(
      ([t, ex]) => {
        const rows = [...document.querySelectorAll('.bv-server-terminal .xterm-rows > div')].map((r) => r.textContent);
        return ex ? rows.some((r) => r.trim() === t) : rows.join('').includes(t);
      },
      [text, exact],
    )
    .catch(async (e) => {
      const shown = await terminalRows(page).catch(() => []);
      throw new Error(`the terminal never showed ${JSON.stringify(text)} (rows: ${JSON.stringify(shown.filter(Boolean))}): ${e.message}`);
    });

test('a server on a real sshd: password credential, server, terminal and file browser', async () => {
  const sshd = await startSshd();
  const folder = `bv-e2e-${crypto.randomBytes(4).toString('hex')}`;
  const remoteDir = path.join(sshd.home, folder);
  // The local pane starts in the home folder of the host process, which is this run's HOME.
  const downloaded = path.join(os.homedir(), 'hello-from-e2e.txt');
  assert(!fs.existsSync(downloaded), `${downloaded} is in the way`);
  const dropFolder = () => {
    fs.rmSync(remoteDir, { recursive: true, force: true });
    fs.rmSync(downloaded, { force: true });
  };
  process.on('exit', dropFolder);
  let host;
  try {
    fs.mkdirSync(remoteDir);
    fs.writeFileSync(path.join(remoteDir, 'hello-from-e2e.txt'), 'hi\n');
    sh('chown', ['-R', `${SSH_USER}:`, remoteDir]);
    host = await startHost();
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);

      // A password credential through the Authentications page.
      await addPasswordCredential(page, 'loopback password', SSH_PASSWORD, 'credential-dialog');
      const auths = await invoke(page, 'list_auths');
      assertEqual(auths.value.length, 1, 'credentials in the core');
      assert(!JSON.stringify(auths.value).includes(SSH_PASSWORD), 'the credential list carries the password');

      // The server through the editor, bound to that credential on the sshd's port.
      await addServer(page, 'loopback', sshd.port, 'loopback password', 'server-editor');
      const servers = await invoke(page, 'list_servers');
      assertEqual(servers.value.length, 1, 'servers in the core');
      const ssh = (servers.value[0].access || []).find((a) => a.protocol === 'ssh');
      assert(ssh && ssh.port === sshd.port && ssh.authId === auths.value[0].id, `SSH access: ${JSON.stringify(servers.value[0].access)}`);

      // The workspace opens the terminal on the real sshd.
      await page.locator('.bv-fleet-card', { hasText: 'loopback' }).click();
      await page.locator('.bv-server-detail .bv-h1', { hasText: 'loopback' }).waitFor();
      await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor({ timeout: 30000 });
      await waitForTerminal(page, '$');
      await page.locator('.bv-terminal').click();
      await page.keyboard.type('echo hi');
      await page.keyboard.press('Enter');
      await waitForTerminal(page, 'hi', { exact: true });
      const rows = await terminalRows(page);
      const typed = rows.findIndex((r) => r.endsWith('echo hi'));
      assert(typed >= 0 && rows[typed + 1].trim() === 'hi', `terminal rows: ${JSON.stringify(rows.filter(Boolean))}`);
      await shot(page, 'terminal');

      // The first contact pinned the sshd's host key; the Authentications page lists that pin.
      const pins = await invoke(page, 'list_known_hosts');
      assert(pins.ok, `list_known_hosts: ${pins.error}`);
      const pin = pins.value.find((k) => k.host === '127.0.0.1' && k.port === sshd.port);
      assert(pin, `no pin for 127.0.0.1:${sshd.port}: ${JSON.stringify(pins.value)}`);
      assertEqual(pin.fingerprint, sshd.fingerprint, 'pinned fingerprint');
      await page.locator('.bv-nav-item[data-section="auth"]').click();
      await page.getByRole('tab', { name: /Known hosts/ }).click();
      await page.locator('.bv-auth-hosts tr', { hasText: `127.0.0.1` }).locator('.bv-auth-fingerprint', { hasText: sshd.fingerprint }).waitFor();
      await shot(page, 'known-hosts');
      // Unpinned through the page, the host is trusted on first sight again at the next connection.
      await page.locator('.bv-auth-hosts tr', { hasText: '127.0.0.1' }).getByRole('button', { name: /Unpin/ }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Unpin', exact: true }).click();
      await page.locator('.bv-toast.ok', { hasText: `Unpinned 127.0.0.1:${sshd.port}.` }).waitFor();
      await page.getByText('No pinned hosts yet').waitFor();
      assertEqual((await invoke(page, 'list_known_hosts')).value.length, 0, 'pins after unpinning');
      await page.locator('.bv-nav-item[data-section="servers"]').click();
      await page.locator('.bv-fleet-card', { hasText: 'loopback' }).click();
      await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor({ timeout: 30000 });
      const repinned = (await invoke(page, 'list_known_hosts')).value;
      assertEqual(
        repinned.map((k) => `${k.host}:${k.port} ${k.fingerprint}`).join(','),
        `127.0.0.1:${sshd.port} ${sshd.fingerprint}`,
        'pin after reconnecting',
      );

      // The file browser lists the server's folder over SFTP.
      await page.getByRole('button', { name: 'Files', exact: true }).click();
      const win = page.getByRole('dialog', { name: 'Navrillo — loopback' });
      await win.waitFor();
      await page
        .waitForFunction(() => {
          const w = document.querySelector('.bv-files-window');
          return w && !w.textContent.includes('Connecting to');
        })
        .catch(async (e) => {
          const shown = await win.innerText().catch(() => '');
          throw new Error(`the file browser stayed connecting (${JSON.stringify(shown.slice(0, 300))}): ${e.message}`);
        });
      const failed = await calloutTexts(win);
      if (failed.length) {
        await shot(page, 'files');
        throw new Error(`the file browser did not open: ${failed.join(' | ')}`);
      }
      const remote = win.locator('section[aria-label="loopback"]');
      await remote.locator('.bv-file-row', { hasText: folder }).dblclick();
      await remote.locator('.bv-file-row', { hasText: 'hello-from-e2e.txt' }).waitFor();
      await shot(page, 'files');
      // The pane shows what the core lists for that folder, nothing more.
      const serverId = servers.value[0].id;
      const listing = await invoke(page, 'sftp_list', { serverId, path: remoteDir });
      assert(listing.ok, `sftp_list: ${listing.error}`);
      assertEqual(listing.value.map((e) => e.name).join(','), 'hello-from-e2e.txt', 'the core listing');
      assertEqual((await remote.locator('.bv-file-row .bv-file-name').allInnerTexts()).join(','), 'hello-from-e2e.txt', 'rows of the pane');

      // A whole-file download into the local pane's folder (this run's HOME).
      await remote.locator('.bv-file-row', { hasText: 'hello-from-e2e.txt' }).click();
      await win.getByRole('button', { name: 'Download selected to this computer' }).click();
      await page.locator('.bv-toast.ok', { hasText: 'Downloaded 1 file.' }).waitFor();
      await win.locator('section[aria-label="This computer"] .bv-file-row', { hasText: 'hello-from-e2e.txt' }).waitFor();
      assertEqual(fs.readFileSync(downloaded, 'utf8'), 'hi\n', 'downloaded bytes');
      // The core refuses the taken name with its sentence and the code the page asks by.
      const refusal = await page.evaluate(
        (a) =>
          window.__BREVANE_BRIDGE__.invoke('sftp_download', JSON.stringify(a)).then(
            () => null,
            (e) => ({ text: String(e), code: e.code ?? null }),
          ),
        { serverId, remotePath: `${remoteDir}/hello-from-e2e.txt`, localPath: downloaded },
      );
      assertEqual(
        JSON.stringify(refusal),
        JSON.stringify({ text: `${downloaded} already exists; choose Replace to overwrite it`, code: 'exists' }),
        'the refusal of a taken name',
      );
      // Downloaded again, the file replaces the copy only once the user says so.
      await remote.locator('.bv-file-row', { hasText: 'hello-from-e2e.txt' }).click();
      await win.getByRole('button', { name: 'Download selected to this computer' }).click();
      const ask = page.locator('.bv-modal', { hasText: 'Replace hello-from-e2e.txt?' });
      await ask.getByText('already exists; choose Replace to overwrite it').waitFor();
      await ask.getByRole('button', { name: 'Replace' }).click();
      await ask.waitFor({ state: 'detached' });
      await win.getByRole('button', { name: 'Close' }).click();
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await sshd.stop();
    process.off('exit', dropFolder);
    dropFolder();
  }
});

// Over a link that passes about 1 MB a second an upload runs long enough to be seen: its row in the
// file window shows what the server has taken so far (never the megabytes still waiting in the
// link), and its Cancel stops it before the server has the whole file.
test('an upload over a slow link shows its progress and Cancel stops it', async () => {
  const sshd = await startSshd();
  const proxy = await startSlowProxy(sshd.port, 1024 * 1024);
  const folder = `bv-e2e-slow-${crypto.randomBytes(4).toString('hex')}`;
  const remoteDir = path.join(sshd.home, folder);
  const name = `slow-${crypto.randomBytes(3).toString('hex')}.bin`;
  const local = path.join(os.homedir(), name);
  const size = 24 * 1024 * 1024;
  const drop = () => {
    fs.rmSync(remoteDir, { recursive: true, force: true });
    fs.rmSync(local, { force: true });
  };
  process.on('exit', drop);
  let host;
  try {
    fs.mkdirSync(remoteDir);
    sh('chown', ['-R', `${SSH_USER}:`, remoteDir]);
    fs.writeFileSync(local, crypto.randomBytes(size));
    host = await startHost();
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await addPasswordCredential(page, 'slow password', SSH_PASSWORD);
      await addServer(page, 'slow-link', proxy.port, 'slow password');
      await page.locator('.bv-fleet-card', { hasText: 'slow-link' }).click();
      await page.getByRole('button', { name: 'Files', exact: true }).click();
      const win = page.getByRole('dialog', { name: 'Navrillo — slow-link' });
      await win.waitFor();
      await page.waitForFunction(() => {
        const w = document.querySelector('.bv-files-window');
        return w && !w.textContent.includes('Connecting to');
      }, null, { timeout: 60000 });
      await win.locator('section[aria-label="slow-link"] .bv-file-row', { hasText: folder }).dblclick();
      await win.locator('section[aria-label="slow-link"] .bv-file-crumbs, section[aria-label="slow-link"]', { hasText: folder }).first().waitFor();
      await win.locator('section[aria-label="This computer"] .bv-file-row', { hasText: name }).click();
      await win.getByRole('button', { name: 'Upload selected to the server' }).click();

      // The row shows the bytes sent so far of the whole, the bar part filled.
      const row = win.locator('.bv-transfer', { hasText: name });
      await row.waitFor({ timeout: 30000 });
      await page.waitForFunction((n) => {
        const r = [...document.querySelectorAll('.bv-transfer')].find((e) => e.textContent.includes(n));
        const bar = r?.querySelector('progress');
        return !!bar && bar.value > 0 && bar.value < 100;
      }, name, { timeout: 60000 }).catch(async (e) => {
        await shot(page, 'upload-progress');
        throw new Error(`${e.message}; the transfer row shows: ${await row.innerText().catch(() => 'nothing')}`);
      });
      // What the row counts has reached the server: read the row, then the staging file it grows.
      const figures = await row.locator('.bv-transfer-figures').innerText();
      const staged = Math.max(0, ...fs.readdirSync(remoteDir).map((f) => fs.statSync(path.join(remoteDir, f)).size));
      const m = /^([\d.]+) (KB|MB) of 24 MB/.exec(figures);
      assert(m, `figures: ${figures}`);
      // The least the rounded figure can stand for (one decimal below 10, whole units above).
      const shown = (Number(m[1]) - (Number(m[1]) < 10 ? 0.05 : 0.5)) * (m[2] === 'KB' ? 1024 : 1024 * 1024);
      assert(shown <= staged, `the row shows ${figures} while the server has ${staged} bytes`);
      await shot(page, 'upload-progress');

      await row.getByRole('button', { name: `Cancel ${name}` }).click();
      await row.waitFor({ state: 'detached', timeout: 30000 });
      await page.locator('.bv-toast.bad', { hasText: `${name}:` }).first().waitFor({ timeout: 30000 });
      const listing = await invoke(page, 'sftp_list', { serverId: (await invoke(page, 'list_servers')).value[0].id, path: remoteDir });
      assert(listing.ok, `sftp_list: ${listing.error}`);
      const left = listing.value.find((e) => e.name === name);
      assert(!left || left.size < size, `the server has the whole file after Cancel: ${JSON.stringify(listing.value)}`);
      assert(!fs.existsSync(path.join(remoteDir, name)) || fs.statSync(path.join(remoteDir, name)).size < size, 'the whole file reached the server');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await proxy.stop();
    await sshd.stop();
    process.off('exit', drop);
    drop();
  }
});

test('SSH failures reach the workspace in the core\'s words: a wrong password and a changed host key', async () => {
  const sshd = await startSshd();
  let host;
  try {
    host = await startHost();
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await addPasswordCredential(page, 'wrong password', 'not-the-password-1');
      await addPasswordCredential(page, 'right password', SSH_PASSWORD);
      await addServer(page, 'bad-login', sshd.port, 'wrong password');
      await addServer(page, 'good-login', sshd.port, 'right password');
      // A server whose polls fail says why on its card instead of waiting for metrics for ever.
      await addServer(page, 'refusing', await freePort(), 'right password');
      const note = (name) => page.locator('.bv-fleet-card', { has: page.getByText(name, { exact: true }) }).locator('.bv-fleet-note');
      await note('refusing').filter({ hasText: 'Not reachable: connection refused' }).waitFor({ timeout: 45000 });
      await note('bad-login').filter({ hasText: 'Authentication failed' }).waitFor({ timeout: 45000 });
      await shot(page, 'ssh-poll-failures');
      const servers = (await invoke(page, 'list_servers')).value;
      const idOf = (name) => servers.find((x) => x.name === name).id;
      const alertText = () => page.locator('.bv-server-detail [role=alert]').innerText();

      // A refused password: the page shows the failure and the core's own sentence.
      await openWorkspace(page, 'bad-login', 'Connection failed');
      const refused = await invoke(page, 'open_terminal', { serverId: idOf('bad-login'), size: { cols: 80, rows: 24 } });
      assert(!refused.ok, 'a wrong password opened a terminal');
      assert(refused.error.startsWith(`SSH authentication failed for ${SSH_USER}@127.0.0.1: `), `the core sentence: ${refused.error}`);
      assertEqual((await alertText()).trim(), refused.error, 'the workspace message');
      await waitForTerminal(page, refused.error);
      await shot(page, 'ssh-wrong-password');

      // The right password pins the host key on first sight.
      await openWorkspace(page, 'good-login', 'Connected');
      const pinned = (await invoke(page, 'list_known_hosts')).value.map((k) => k.fingerprint);
      assertEqual(pinned.join(','), sshd.fingerprint, 'pin after the first connection');
      const oldKey = sshd.fingerprint;

      // The server comes back with another host key: the connection is refused, the pin stays.
      await page.locator('.bv-server-detail .bv-connection-head').getByRole('button', { name: 'Servers' }).click();
      await page.locator('.bv-fleet-page').waitFor();
      await sshd.newHostKey();
      assert(sshd.fingerprint !== oldKey, 'the host key did not change');
      await openWorkspace(page, 'good-login', 'Connection failed');
      const changed = await invoke(page, 'open_terminal', { serverId: idOf('good-login'), size: { cols: 80, rows: 24 } });
      assert(!changed.ok, 'a changed host key opened a terminal');
      assert(/host key/i.test(changed.error), `the refusal names the host key: ${changed.error}`);
      assertEqual((await alertText()).trim(), changed.error, 'the workspace message for a changed key');
      assertEqual((await invoke(page, 'list_known_hosts')).value.map((k) => k.fingerprint).join(','), oldKey, 'pin after the refusal');
      await shot(page, 'ssh-host-key-changed');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (host) await stopChild(host.child);
    await sshd.stop();
  }
});

// A server record for the team pages; nothing connects to it.
test('team host against the real core: accounts, a grant, the listener and an invite that a second installation pastes', async () => {
  const a = await startHost();
  let b;
  try {
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, a);
      const consoleText = [];
      page.on('console', (m) => consoleText.push(m.text()));
      await registerFirstAdmin(page);
      await addPlainServer(page, 'team-01');
      await page.locator('[data-section="team"]').first().click();

      // Members: the local check, the core's password rule, an added and a removed account.
      // The tabs' badges come with the page's first summary and widen the tabs: a click before them
      // can land on Overview once they have moved the strip.
      const membersTab = page.getByRole('tab', { name: /^Members/ });
      await membersTab.locator('.bv-tab-badge', { hasText: '1' }).waitFor();
      await membersTab.click();
      const members = page.locator('.bv-members-tab');
      await members.getByText('1 user', { exact: true }).waitFor();
      const addUser = async (name, password) => {
        await members.getByRole('button', { name: 'Add user' }).click();
        const dlg = page.locator('.bv-modal', { hasText: 'Add user' });
        await dlg.getByPlaceholder('jane').fill(name);
        await dlg.getByPlaceholder('stored in the OS keychain').fill(password);
        await dlg.locator('.bv-modal-foot').getByRole('button', { name: 'Add user' }).click();
        return dlg;
      };
      let dlg = await addUser('mona', 'short');
      const refused = await invoke(page, 'add_user', { input: { username: 'x', password: 'short', role: 'member' } });
      await dlg.locator('.callout.bad', { hasText: refused.error }).waitFor();
      await dlg.getByRole('button', { name: 'Cancel' }).click();
      await addUser('mona', 'member-pass-1');
      await toastOk(page, 'Added mona (Member).');
      await addUser('pat', 'member-pass-2');
      await toastOk(page, 'Added pat (Member).');
      await members.locator('tr[data-user="pat"]').getByRole('button', { name: 'Remove' }).click();
      await page.locator('.bv-modal', { hasText: 'Remove user "pat"?' }).getByRole('button', { name: 'Confirm' }).click();
      await toastOk(page, 'Removed pat.');
      await members.getByText('2 users').waitFor();
      await shot(page, 'team-members');

      // The listener: the core refuses a low port; a free one starts it.
      await page.getByRole('tab', { name: /^Server/ }).click();
      const hostCard = page.locator('.bv-host-card');
      await hostCard.getByLabel('Port').fill('80');
      await hostCard.getByRole('button', { name: 'Start' }).click();
      await page.locator('.bv-toast.bad', { hasText: '80' }).first().waitFor();
      const port = await freePort();
      await hostCard.getByLabel('Port').fill(String(port));
      await hostCard.getByRole('button', { name: 'Start' }).click();
      await toastOk(page, 'Team server is listening.');
      await hostCard.getByText('Listening', { exact: true }).waitFor();
      const status = (await invoke(page, 'brevane_status')).value;
      assert(status.running && status.port === port, `status after start: ${JSON.stringify(status)}`);
      assert(await portOpen(port), 'nothing listens on the team port');
      await hostCard.getByText(`${status.certFingerprint.slice(0, 32)}…`).waitFor();

      // A grant: Invite waits for servers; the saved grant is the core's.
      const row = page.locator('.bv-grants-card tr[data-user="mona"]');
      await row.getByText('none').waitFor();
      assert(await row.getByRole('button', { name: 'Invite' }).isDisabled(), 'Invite enabled without servers');
      await row.getByRole('button', { name: 'Grant' }).click();
      const ed = page.locator('.bv-access-editor');
      await ed.getByRole('button', { name: 'Read + write' }).click();
      await ed.locator('input[name=terminal]').check();
      await ed.locator('input[name=metrics]').check();
      await ed.locator('.bv-check-row', { hasText: 'team-01' }).locator('input').check();
      await ed.getByRole('button', { name: 'Save' }).click();
      await toastOk(page, 'Access updated.');
      await row.getByText('1 of 1').waitFor();
      await row.getByText('terminal, metrics').waitFor();
      const mona = (await invoke(page, 'list_users')).value.find((u) => u.username === 'mona');
      const grant = (await invoke(page, 'brevane_status')).value.access.find((g) => g.userId === mona.id);
      assertEqual(JSON.stringify([grant.level, grant.features, grant.serverIds.length]), JSON.stringify(['write', ['terminal', 'metrics'], 1]), 'stored grant');

      // No address yet: the core's sentence. With one, the handout carries the listener's pin.
      await row.getByRole('button', { name: 'Invite' }).click();
      await toastBad(page, 'Set the address teammates should connect to first.');
      await hostCard.getByRole('button', { name: 'Stop' }).click();
      await toastOk(page, 'Team server stopped.');
      await hostCard.getByLabel('Address teammates connect to').fill('127.0.0.1');
      await hostCard.getByRole('button', { name: 'Start' }).click();
      await toastOk(page, 'Team server is listening.');
      await row.getByRole('button', { name: 'Invite' }).click();
      const inv = page.locator('.bv-modal', { hasText: 'Invite a teammate' });
      const handout = await inv.locator('.bv-invite-text').innerText();
      const pin = (await invoke(page, 'brevane_status')).value.certFingerprint;
      const want = new RegExp(`^Address: {5}127\\.0\\.0\\.1\\nPort: {8}${port}\\nInvite code: [A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}\\nFingerprint: ${pin}$`);
      assert(want.test(handout), `handout: ${handout}`);
      await shot(page, 'team-invite');
      await inv.getByRole('button', { name: 'Done' }).click();

      await page.getByRole('tab', { name: /^Overview/ }).click();
      const overview = page.locator('.bv-team-overview');
      await overview.locator('.bv-stat', { hasText: 'Status' }).getByText('Listening').waitFor();
      await overview.locator('.bv-stat', { hasText: 'Address' }).getByText(`127.0.0.1:${port}`).waitFor();
      await overview.locator('.bv-stat', { hasText: 'Invites waiting' }).getByText('1', { exact: true }).waitFor();
      await overview.locator('.bv-team-row[data-user="mona"]', { hasText: 'no device enrolled yet' }).waitFor();
      await shot(page, 'team-overview');

      // The second installation pastes the handout into its join dialog.
      b = await startHost();
      const other = await openPage(browser, b, { errors });
      await registerFirstAdmin(other.page);
      await other.page.locator('[data-section="team"]').first().click();
      await other.page.getByRole('tab', { name: /^Server/ }).click();
      await other.page.getByRole('button', { name: 'Join', exact: true }).click();
      const join = other.page.locator('.bv-modal', { hasText: 'Join a Brevane' });
      await join.getByPlaceholder('Address: … / Port: … / Invite code: … / Fingerprint: …').fill(handout);
      assertEqual(await join.getByLabel('Port').inputValue(), String(port), 'parsed port');
      await join.getByLabel('Username').fill('mona');
      await join.getByLabel('Password').fill('member-pass-1');
      await join.getByRole('button', { name: 'Join this Brevane' }).click();
      const enrolled = await Promise.race([
        join.locator('.bv-err').waitFor().then(() => false),
        other.page.locator('.bv-member-card').waitFor().then(() => true),
      ]);
      assert(enrolled, `join refused: ${enrolled ? '' : await join.locator('.bv-err').innerText()}`);
      await other.page.locator('.bv-member-card', { hasText: `127.0.0.1:${port} — signed in as mona` }).waitFor();
      await page.getByRole('tab', { name: /^Server/ }).click();
      await page.locator('.bv-devices-card tbody tr', { hasText: 'mona' }).waitFor();
      await shot(other.page, 'team-join');
      await assertNotStored(page, [handout.split('\n')[2].slice(13), 'member-pass-1']);
      await assertNotStored(other.page, [handout.split('\n')[2].slice(13), 'member-pass-1']);
      const code = handout.split('\n')[2].slice(13);
      assert(!consoleText.some((l) => l.includes(code) || l.includes('member-pass-1')), 'a secret was written to the console');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    if (b) await stopChild(b.child);
    await stopChild(a.child);
  }
});

test('backup against the real core: without an OAuth client the Drive tab says so and leads to the file backup', async () => {
  const host = await startHost();
  try {
    await withBrowser(async (browser) => {
      const { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await page.locator('[data-section="backup"]').first().click();
      await page.getByRole('tab', { name: /^Google Drive/ }).click();
      const drive = page.locator('#bv-backup-panel-drive');
      await drive.getByText('Google Drive backup needs a Google OAuth client ID and secret built into the installation', { exact: false }).waitFor();
      await drive.getByText('Back up to an encrypted file instead', { exact: false }).waitFor();
      await shot(page, 'backup-drive-unconfigured');
      await drive.getByRole('button', { name: 'Back up to a file' }).click();
      await page.locator('.bv-export-form').getByRole('button', { name: 'Export bundle' }).waitFor();
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    await stopChild(host.child);
  }
});

test('backup against the real core: a bundle exported by password imports into a fresh data directory', async () => {
  const dirA = tempDir('brevane-e2e-backup-a-');
  const dirB = tempDir('brevane-e2e-backup-b-');
  let host = await startHost({ dataDir: dirA });
  try {
    await withBrowser(async (browser) => {
      let { page, errors } = await openPage(browser, host);
      await registerFirstAdmin(page);
      await addPlainServer(page, 'kept-01');
      await page.locator('[data-section="backup"]').first().click();
      const form = page.locator('.bv-export-form');
      const exportBtn = form.getByRole('button', { name: 'Export bundle' });
      await form.getByPlaceholder('at least 8 characters').fill('bundle-p');
      await form.getByPlaceholder('repeat the password').fill('bundle-q');
      await form.getByText('The two passwords do not match.').waitFor();
      assert(await exportBtn.isDisabled(), 'export enabled with different passwords');
      await form.getByPlaceholder('repeat the password').fill('bundle-p');
      await exportBtn.click();
      await page.locator('.bv-toast.ok', { hasText: /^Bundle written \(\d/ }).first().waitFor({ timeout: 60000 });
      const bundle = await form.locator('.bv-export-result .bv-path').first().innerText();
      assert(fs.existsSync(bundle), `no bundle at ${bundle}`);
      await form.locator('.bv-export-result .pill', { hasText: '1 servers' }).waitFor();
      await shot(page, 'backup-export');
      await page.context().close();
      await stopChild(host.child);

      // A fresh installation: a wrong password shows the core's sentence, the right one restores.
      host = await startHost({ dataDir: dirB });
      ({ page, errors } = await openPage(browser, host, { errors }));
      await page.getByRole('button', { name: 'Register this machine' }).click();
      await page.locator('input[name=username]').fill('fresh');
      await page.locator('input[name=displayName]').fill('Fresh Admin');
      await page.locator('input[name=password]').fill('fresh-pass-1');
      await page.locator('input[name=confirm]').fill('fresh-pass-1');
      await page.locator('input[name=orgName]').fill('Fresh Org');
      await page.locator('form button[type=submit]').click();
      await page.locator('.bv-topbar').waitFor();
      assertEqual((await invoke(page, 'list_servers')).value.length, 0, 'servers before the import');
      await page.locator('[data-section="backup"]').first().click();
      await page.getByRole('tab', { name: 'Restore' }).click();
      const imp = page.locator('.bv-import-form');
      await imp.getByPlaceholder('~/Downloads/brevane-20260729-101500.bvbundle').fill(bundle);
      const importOnce = async (password) => {
        await imp.getByPlaceholder('the password used at export').fill(password);
        await imp.getByRole('button', { name: 'Import bundle…' }).click();
        await page.locator('.bv-modal', { hasText: 'Replace all data?' }).getByRole('button', { name: 'Replace all data' }).click();
      };
      await importOnce('wrong-pass');
      const wrong = await invoke(page, 'import_backup', { opts: { path: bundle, password: 'wrong-pass' } });
      assert(!wrong.ok, 'a wrong password imported');
      await imp.locator('.callout.bad', { hasText: wrong.error }).waitFor({ timeout: 60000 });
      await importOnce('bundle-p');
      await toastOk(page, 'Bundle imported — restart Brevane.');
      await imp.locator('.bv-import-result .pill', { hasText: /^\s*restored$/ }).waitFor();
      await imp.locator('.bv-import-result .pill', { hasText: '1 servers' }).waitFor();
      await shot(page, 'backup-import');
      await assertNotStored(page, ['bundle-p']);
      await page.context().close();
      await stopChild(host.child);

      // After the restart the exported installation's account signs in and finds its server.
      host = await startHost({ dataDir: dirB });
      ({ page, errors } = await openPage(browser, host, { errors }));
      await signIn(page, ADMIN.password, false);
      await page.locator('.bv-topbar').waitFor();
      const names = (await invoke(page, 'list_servers')).value.map((s) => s.name);
      assertEqual(names.join(','), 'kept-01', 'servers after the import');
      assertEqual(errors.join('\n'), '', 'page errors');
    });
  } finally {
    await stopChild(host.child);
    fs.rmSync(dirA, { recursive: true, force: true });
    fs.rmSync(dirB, { recursive: true, force: true });
  }
});

await runAll();
