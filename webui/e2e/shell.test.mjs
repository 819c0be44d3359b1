// Browser tests of the shell against the preview backend.
import { execSync } from 'node:child_process';
import { test, expect, installCoreBridge, signIn, screenshots, shotDir, shotTimeout, settled } from './harness.mjs';

const sections = [
  ['servers', 'Servers'],
  ['auth', 'Authentications'],
  ['cloudflare', 'Cloudflare'],
  ['integrations', 'Integrations'],
  ['scheduler', 'Scheduler'],
  ['logs', 'Logs'],
  ['team', 'SSH Server & Teams'],
  ['backup', 'Backup & Transfer'],
  ['files', 'Navrillo'],
];
const topSections = [
  ['support', 'Support'],
  ['organization', 'Organization'],
  ['settings', 'Settings'],
];

const shot = (page, name) => screenshots(page, 'ui', name);

test('sign-in refuses empty fields and a wrong password, then signs in', async ({ page, baseUrl }) => {
  await page.goto(baseUrl + '/');
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  expect((await page.getByRole('button', { name: 'Register', exact: true }).count()) === 0, 'Register offered with users present');
  await shot(page, 'signin');
  await page.locator('input[name=username]').fill('   ');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByText('Username and password are required.').waitFor();
  await page.locator('input[name=username]').fill('admin');
  await page.locator('input[name=password]').fill('wrong');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByText('invalid username or password').waitFor();
  await page.locator('input[name=username]').fill('ADMIN');
  await page.locator('input[name=password]').fill('admin');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.locator('.bv-topbar-crumb', { hasText: 'Servers' }).waitFor();
  expect((await page.evaluate(() => localStorage.getItem('bv.session'))) === '1', 'bv.session not stored');
});

test('first launch shows the introduction and registers the administrator', async ({ page, baseUrl }) => {
  await page.goto(baseUrl + '/?fresh');
  await page.getByRole('button', { name: 'Register this machine' }).waitFor();
  await shot(page, 'intro');
  await page.getByRole('button', { name: 'Register this machine' }).click();
  await page.getByRole('heading', { name: 'Set up the administrator account' }).waitFor();
  await page.locator('input[name=username]').fill('root');
  await page.locator('input[name=password]').fill('short');
  await page.getByRole('button', { name: 'Register', exact: true }).last().click();
  await page.getByText('Password must be at least 8 characters.').waitFor();
  await page.locator('input[name=password]').fill('longenough');
  await page.locator('input[name=confirm]').fill('different');
  await page.getByRole('button', { name: 'Register', exact: true }).last().click();
  await page.getByText('Passwords do not match.').waitFor();
  await page.locator('input[name=confirm]').fill('longenough');
  await page.getByRole('button', { name: 'Register', exact: true }).last().click();
  await page.getByText('Organization name is required.').waitFor();
  await shot(page, 'register');
  await page.locator('input[name=orgName]').fill('Test Org');
  await page.getByRole('button', { name: 'Register', exact: true }).last().click();
  await page.locator('.bv-topbar').waitFor();
  // After signing out the sign-in screen (not the registration) shows, not even for one frame.
  await page.evaluate(() => {
    window.__sawIntro = false;
    new MutationObserver(() => {
      if (document.body.textContent.includes('Register this machine')) window.__sawIntro = true;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  expect(!(await page.evaluate(() => window.__sawIntro)), 'the registration intro showed after sign-out');
  await page.getByText('This installation is registered to').waitFor();
});

test('a start after a damaged store says so on the first screen, with where the copy is', async ({ page, baseUrl }) => {
  await page.goto(baseUrl + '/?fresh&damaged-store');
  const notice = page.getByRole('alert').filter({ hasText: 'The data file was damaged' });
  await notice.waitFor();
  const text = await notice.innerText();
  expect(text.includes('nothing was overwritten'), `notice ${text}`);
  expect(text.includes('store.json.corrupt-20260101T000000Z'), `notice ${text}`);
  await page.getByRole('button', { name: 'Register this machine' }).waitFor();
  await shot(page, 'store-recovery');
  // An undamaged start shows no such notice.
  await page.goto(baseUrl + '/?fresh');
  await page.getByRole('button', { name: 'Register this machine' }).waitFor();
  expect((await page.getByText('The data file was damaged').count()) === 0, 'the notice shows without damage');
});

test('navigation reaches every section and the profile page', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  for (const [key, label] of sections) {
    await page.locator(`.bv-nav-item[data-section="${key}"]`).click();
    await page.locator('.bv-topbar-crumb', { hasText: label }).waitFor();
    await page.locator('.bv-main .bv-h1').first().waitFor();
    expect((await page.locator(`.bv-nav-item[data-section="${key}"].active`).count()) === 1, `${key} not active`);
    await shot(page, `section-${key}`);
  }
  for (const [key, label] of topSections) {
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.locator('.bv-topbar-crumb', { hasText: label }).waitFor();
    expect((await page.locator(`.bv-account-action[data-section="${key}"][aria-pressed="true"]`).count()) === 1, `${key} not pressed`);
    await shot(page, `section-${key}`);
  }
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Profile' }).click();
  await page.getByRole('button', { name: 'Save changes' }).waitFor();
  expect(await page.getByRole('button', { name: 'Save changes' }).isDisabled(), 'Save enabled before a change');
  await shot(page, 'profile');
  // The readouts have arrived by now.
  await page.locator('.bv-nav-item[data-section="servers"] .bv-nav-detail', { hasText: 'up ·' }).waitFor();
});

test('a member sees only the servers and logs sections and no bell', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl, 'member', 'member');
  await page.locator('.bv-nav-item[data-section="logs"]').waitFor();
  const keys = await page.locator('.bv-nav-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
  expect(JSON.stringify(keys) === '["servers","logs"]', `member sections: ${keys}`);
  expect((await page.locator('.bv-bell').count()) === 0, 'member sees the bell');
  expect((await page.locator('.bv-account-action').count()) === 0, 'member sees top-bar sections');
});

test('the theme switch persists in bv.theme and survives a reload', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  expect((await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark', 'default theme is not dark');
  await page.getByRole('button', { name: 'Light', exact: true }).click();
  expect((await page.evaluate(() => localStorage.getItem('bv.theme'))) === 'light', 'bv.theme not light');
  await shot(page, 'theme-light');
  // The preview forgets its sign-in on reload; the theme is applied before anything renders.
  await page.reload();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  expect((await page.evaluate(() => document.documentElement.dataset.theme)) === 'light', 'theme lost on reload');
  await signIn(page, baseUrl);
  expect((await page.getByRole('button', { name: 'Light', exact: true }).getAttribute('aria-pressed')) === 'true', 'Light not pressed');
  // Every theme from the Settings picker; the top-bar switch shows none pressed for the other nine.
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  for (const id of ['contrast', 'midnight', 'nord', 'solarized-dark', 'solarized-light', 'dracula', 'gruvbox-dark', 'ocean', 'rose-pine', 'paper', 'dark']) {
    await page.locator(`.bv-swatch[data-theme-id="${id}"]`).click();
    expect((await page.evaluate(() => localStorage.getItem('bv.theme'))) === id, `bv.theme not ${id}`);
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg !== 'rgba(0, 0, 0, 0)', `${id} has no background`);
    if (id !== 'dark') await page.screenshot({ path: `${shotDir}/ui-theme-${id}-1280x800.png`, timeout: shotTimeout });
  }
  await page.locator('.bv-swatch[data-theme-id="nord"]').click();
  expect((await page.locator('.bv-theme-seg[aria-pressed="true"]').count()) === 0, 'a switch button pressed for nord');
});

test('preview refusals show inline and a saved profile shows a toast', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Profile' }).click();
  const name = page.locator('.bv-card input').first();
  await name.waitFor();
  // Make the profile update fail by removing the signed-in user behind the page's back is not possible
  // in the preview; instead change the password with a wrong current one (inline error), then save a
  // profile change (ok toast).
  await page.locator('input[autocomplete="current-password"]').fill('nope');
  await page.locator('input[autocomplete="new-password"]').nth(0).fill('newpassword');
  await page.locator('input[autocomplete="new-password"]').nth(1).fill('newpassword');
  await page.getByRole('button', { name: 'Change password', exact: true }).click();
  await page.getByText('Current password is incorrect.').waitFor();
  await name.fill('Renamed Admin');
  await page.getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Profile updated.' }).waitFor();
  // A page whose command the preview refuses shows the sentence it got: without a Cloudflare token
  // the Cloudflare page quotes the refusal.
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('tr', { hasText: 'Cloudflare DNS token' }).getByRole('button', { name: 'Delete' }).click();
  await page.locator('.bv-modal').getByRole('button', { name: 'Delete' }).click();
  await page.locator('tr', { hasText: 'Cloudflare DNS token' }).waitFor({ state: 'detached' });
  await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
  await page.locator('.callout.bad', { hasText: 'No Cloudflare token configured — add one under Authentications' }).waitFor();
});

// A core whose user commands succeed and whose profile update is refused with a sentence. With
// `vault`, one credential is listed and its deletion is refused with a sentence.
function bridgeSpec(vault = false) {
  const answers = {};
  const refusals = { update_user_profile: 'user not found', remove_auth: 'The credential cannot be deleted: the keyring is locked.' };
  if (vault) {
    answers.list_auths = JSON.stringify([{ id: 'a_1', name: 'Deploy key', kind: 'ssh-key', hint: 'deploy', addedAt: '2026-01-02T03:04:05Z' }]);
    answers.unreadable_secrets = '[]';
  }
  return { answers, refusals };
}

test('a core refusal reaches the page unchanged, in a toast and inline', async ({ page, baseUrl }) => {
  await page.addInitScript(installCoreBridge, bridgeSpec());
  await page.goto(baseUrl + '/');
  await page.locator('.bv-topbar').waitFor();
  // The servers page shows the core's sentence, not invented data.
  await page.locator('.callout.bad', { hasText: 'list_servers_page is not available yet' }).waitFor();
  expect((await page.locator('.bv-nav-item[data-section="files"]').count()) === 0, 'Navrillo shown although unsupported');
  await page.locator('.bv-nav-item[data-section="auth"] .bv-nav-detail', { hasText: 'Status unavailable' }).waitFor();
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Profile' }).click();
  const name = page.locator('.bv-card input').first();
  await name.waitFor();
  await name.fill('Someone Else');
  await page.getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.bad', { hasText: 'user not found' }).waitFor();
  await shot(page, 'core-refusal');
  const calls = await page.evaluate(() => window.__BV_CALLS__);
  const update = calls.find((c) => c[0] === 'update_user_profile');
  expect(update && update[1] === JSON.stringify({ id: 'user-1', patch: { displayName: 'Someone Else', email: 'ops@example.com' } }), `arguments: ${update}`);
  expect(calls.some((c) => c[0] === 'auth_state' && c[1] === '{}'), 'auth_state without an empty argument object');
});

test('a refused credential deletion shows the core\'s reason, not a fixed text', async ({ page, baseUrl }) => {
  await page.addInitScript(installCoreBridge, bridgeSpec(true));
  await page.goto(baseUrl + '/');
  await page.locator('.bv-topbar').waitFor();
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('.bv-auth-page tr', { hasText: 'Deploy key' }).getByRole('button', { name: 'Delete' }).click();
  await page.locator('.bv-modal').getByRole('button', { name: 'Delete', exact: true }).click();
  await page.locator('.bv-toast.bad', { hasText: 'The credential cannot be deleted: the keyring is locked.' }).waitFor();
});

test('Escape closes the About dialog', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'About Brevane' }).click();
  await page.locator('.bv-modal-back').waitFor();
  await page.getByText('Version 1.1.34').first().waitFor();
  await shot(page, 'about');
  await page.keyboard.press('Escape');
  await page.locator('.bv-modal-back').waitFor({ state: 'detached' });
});

test('narrow windows show the menu as a drawer', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.setViewportSize({ width: 800, height: 700 });
  const menuBtn = page.getByRole('button', { name: 'Menu', exact: true });
  await menuBtn.waitFor();
  await menuBtn.click();
  expect((await menuBtn.getAttribute('aria-expanded')) === 'true', 'drawer not open');
  await settled(page);
  await page.screenshot({ path: `${shotDir}/ui-drawer-800x700.png`, timeout: shotTimeout });
  await page.locator('.bv-nav-item[data-section="logs"]').click();
  await page.locator('.bv-topbar-crumb', { hasText: 'Logs' }).waitFor();
  expect((await menuBtn.getAttribute('aria-expanded')) === 'false', 'drawer still open after choosing');
});

test('keyboard focus is visible on the tab strip and arrows move between tabs', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const first = page.getByRole('tab', { name: /Appearance/ });
  await first.focus();
  await page.keyboard.press('End');
  expect((await page.getByRole('tab', { name: /Labs/ }).getAttribute('aria-selected')) === 'true', 'End did not select the last tab');
  await page.keyboard.press('ArrowRight');
  expect((await first.getAttribute('aria-selected')) === 'true', 'ArrowRight did not wrap to the first tab');
  await page.keyboard.press('ArrowRight');
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  expect(outline === 'solid', `focus outline is ${outline}`);
  await shot(page, 'settings-general');
  await page.evaluate(() => {}); // keep the keyboard-focused screenshot above
  const stored = await page.evaluate(() => [localStorage.getItem('bv.settings.sshPort'), localStorage.getItem('bv.settings.pollIntervalSec'), localStorage.getItem('bv.settings.menuCollapsedDefault')]);
  expect(JSON.stringify(stored) === '["22","30","0"]', `settings keys: ${stored}`);
  await page.keyboard.press('ArrowRight');
  await page.getByRole('switch', { name: 'Experimental integrations' }).click();
  expect((await page.locator('.bv-tab-badge.warn', { hasText: 'On' }).count()) === 1, 'labs badge not On/warn');
});

test('the menu collapses to icons and the bell panel opens empty', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Collapse the menu' }).click();
  await page.getByRole('button', { name: 'Expand the menu' }).waitFor();
  await settled(page);
  const width = await page.locator('.bv-menu').evaluate((el) => el.getBoundingClientRect().width);
  expect(Math.round(width) === 62, `collapsed width ${width}`);
  expect((await page.locator('.bv-nav-item[data-section="logs"]').getAttribute('title')) === 'Logs', 'collapsed item has no tooltip');
  await shot(page, 'menu-collapsed');
  await page.getByRole('button', { name: 'Notifications' }).click();
  await page.locator('.bv-bell-panel').getByText('No notifications').waitFor();
  expect(await page.getByRole('button', { name: 'Mark all read' }).isDisabled(), 'Mark all read enabled with nothing unread');
  await shot(page, 'bell-open');
  await page.mouse.click(400, 400);
  await page.locator('.bv-bell-panel').waitFor({ state: 'detached' });
  // The collapsed state is not kept: a new start uses the Settings default.
  await page.reload();
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Collapse the menu' }).waitFor();
});

test('the font choices are the families this machine has, and an earlier choice of another system loads as the default', async ({ page, baseUrl }) => {
  await page.goto(baseUrl + '/');
  await page.evaluate(() => localStorage.setItem('bv.font.mono', 'menlo'));
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const mono = page.getByLabel('Monospace font (terminals, data)');
  await mono.waitFor();
  const offered = async (select) => select.locator('option').allTextContents();
  const sans = await offered(page.getByLabel('UI font'));
  const monos = await offered(mono);
  // What fontconfig lists is what may be offered; DejaVu is there (scripts/debian-packages.txt).
  const installed = new Set(execSync('fc-list : family', { encoding: 'utf8' }).split('\n').flatMap((l) => l.split(',')).map((f) => f.trim()));
  expect(sans[0] === 'System (default)' && monos[0] === 'System monospace (default)', `defaults: ${sans[0]}, ${monos[0]}`);
  const stray = [...sans.slice(1), ...monos.slice(1)].filter((f) => !installed.has(f));
  expect(stray.length === 0, `offered but not installed: ${stray.join(', ')}`);
  expect(sans.includes('DejaVu Sans') && monos.includes('DejaVu Sans Mono'), `DejaVu not offered: ${sans} / ${monos}`);
  if (installed.has('Lato')) expect(sans.includes('Lato'), 'Lato installed but not offered');
  expect((await mono.inputValue()) === 'system', `stored menlo shows as ${await mono.inputValue()}`);
  expect((await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--mono').trim())) === 'monospace', 'the monospace token');
  await mono.selectOption({ label: 'DejaVu Sans Mono' });
  // The choice is stored by the page's effect after the change: waited for, not read at once.
  await page.waitForFunction(() => localStorage.getItem('bv.font.mono') === 'dejavu').catch(() => undefined);
  expect((await page.evaluate(() => localStorage.getItem('bv.font.mono'))) === 'dejavu', 'choice not stored');
  await shot(page, 'settings-fonts');
});
