// Browser tests of the fleet, the server editor, the workspace, screens and credentials against the
// preview backend.
import { test, expect, installCoreBridge, signIn, screenshots, settled, shotDir } from './harness.mjs';

const shot = (page, name) => screenshots(page, 'pages', name);

const cards = (page) => page.locator('.bv-fleet-card');

test('the fleet shows cards with live metrics, filters them and switches to the list', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-fleet-page .bv-sub', { hasText: '7 saved servers · 2 Proxmox integrations' }).waitFor();
  await page.locator('.bv-fleet-card[data-server="s_web0001"] .bv-fleet-metric-tile').first().waitFor();
  await page.locator('.bv-fleet-card[data-server="s_web0001"] .bv-patch-badge', { hasText: '5 upd · 2 sec · reboot' }).waitFor();
  await page.locator('.bv-fleet-card[data-server="s_stg0001"]', { hasText: 'metrics off' }).waitFor();
  // The imported Proxmox guest is shown in its integration's inventory, not among the fleet cards.
  expect((await cards(page).count()) === 6, 'six cards');
  // At 1280x800 the first server starts in the upper two thirds of the window (it sat at 577 px
  // when the empty logic filter took two rows).
  const box = (el) => el.evaluate((e) => { const r = e.getBoundingClientRect(); return { top: r.top, height: r.height }; });
  const firstCard = await box(cards(page).first());
  expect(firstCard.top < 540, `first card at ${firstCard.top} px`);
  await shot(page, 'fleet-cards');

  await page.getByLabel('Search servers').fill('staging');
  await page.waitForFunction(() => document.querySelectorAll('.bv-fleet-card').length === 1);
  // The overview counts the servers the search leaves on the page.
  await page.locator('.bv-fleet-ring-metric', { hasText: 'servers in this view' }).locator('.bv-fleet-ring-count', { hasText: /^1\b/ }).waitFor();
  await page.getByRole('button', { name: 'Clear search' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-fleet-card').length === 6);

  // A metric condition drops the server without metrics and keeps the ones that report CPU.
  await page.getByRole('button', { name: 'Add condition' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-fleet-card').length === 5);
  await page.getByLabel('CPU usage value').fill('101');
  await page.locator('.bv-empty', { hasText: 'No servers match these filters' }).waitFor();
  await page.locator('.bv-empty').getByRole('button', { name: 'Clear filters' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-fleet-card').length === 6);

  await page.locator('.fleet-toolbar-tags .bv-fleet-tag', { hasText: 'web' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.bv-fleet-card').length === 1);
  await page.locator('.fleet-toolbar-tags').getByRole('button', { name: 'Clear filters' }).click();

  await page.getByRole('button', { name: 'List view' }).click();
  await page.locator('.bv-fleet-list .bv-fleet-card.compact').first().waitFor();
  expect((await page.evaluate(() => localStorage.getItem('bv.fleet.view'))) === 'list', 'view mode not stored');
  // A list row is one line of identity, labels, tiles and actions: well under a card's height, and
  // its four parts side by side.
  const row = page.locator('.bv-fleet-card.compact[data-server="s_web0001"]');
  const rowBox = await box(row);
  expect(rowBox.height <= 100 && rowBox.height < firstCard.height * 0.6, `list row ${rowBox.height} px tall, card ${firstCard.height} px`);
  const tops = await row.evaluate((e) => ['.bv-fleet-head', '.bv-fleet-labels', '.bv-fleet-metrics', '.bv-fleet-actions'].map((c) => e.querySelector(c).getBoundingClientRect()).map((r) => [r.left, r.top, r.bottom]));
  expect(tops.every(([left], i) => i === 0 || left > tops[i - 1][0]), `row parts not left to right: ${JSON.stringify(tops)}`);
  expect(tops.every(([, top, bottom]) => top < tops[0][2] && bottom > tops[0][1]), `row parts on more than one line: ${JSON.stringify(tops)}`);
  await shot(page, 'fleet-list');
  // A guest whose SSH access has no credential says what to do in its workspace.
  await page.getByRole('button', { name: 'Open Proxmox lab inventory' }).click();
  await page.locator('.bv-pve-workspace').getByText('3 guests · 1 imported · 2 nodes').waitFor();
  await page.locator('.bv-fleet-card[data-server="s_pveg100"]').click();
  await page.locator('.bv-connection-message.warning', { hasText: 'Bind a compatible authentication in Access before connecting' }).waitFor();
  await page.locator('.bv-connection-state', { hasText: 'Authentication required' }).waitFor();
});

test('the fleet overview keeps each ring clear of the texts beside it, wide and narrow', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  const overview = page.locator('.bv-fleet-overview');
  for (const [width, height] of [[1024, 700], [1280, 800], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await overview.locator('.bv-fleet-ring-metric').nth(2).waitFor();
    await settled(page);
    // Every text box of a metric lies inside its metric, and no metric reaches into the next one.
    const faults = await overview.evaluate((el) => {
      const out = [];
      const metrics = [...el.querySelectorAll('.bv-fleet-ring-metric')];
      metrics.forEach((m, i) => {
        const box = m.getBoundingClientRect();
        for (const t of m.querySelectorAll('.bv-fleet-ring-label, .bv-fleet-ring-detail, .bv-fleet-ring-count')) {
          const r = t.getBoundingClientRect();
          if (r.right > box.right + 0.5) out.push(`${t.textContent} runs out of metric ${i}`);
          // Only the detail line may be cut, and then its tooltip has the whole text.
          const cut = t.scrollWidth > t.clientWidth + 1;
          if (cut && !(t.classList.contains('bv-fleet-ring-detail') && t.title === t.textContent)) out.push(`${t.textContent} is cut in metric ${i}`);
        }
        const next = metrics[i + 1]?.querySelector('svg').getBoundingClientRect();
        if (next && box.right > next.left + 0.5 && Math.abs(box.top - next.top) < box.height) out.push(`metric ${i} reaches ring ${i + 1}`);
      });
      return out;
    });
    expect(faults.length === 0, `${width}x${height}: ${faults.join('; ')}`);
  }
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.screenshot({ path: `${shotDir}/fleet-overview-1024x700.png` });
});

test('servers are added with every access method, edited and removed', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await cards(page).first().waitFor();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add server' }).click();
  const dlg = page.getByRole('dialog');
  const submit = dlg.getByRole('button', { name: 'Add server' });
  expect(await submit.isDisabled(), 'submit enabled without name and host');
  await dlg.getByPlaceholder('web-02').fill('web-02');
  await dlg.getByPlaceholder('203.0.113.40').fill('203.0.113.40');
  await dlg.getByPlaceholder('prod, nginx').fill('web, edge');
  await dlg.getByLabel('SSH credential').selectOption({ label: 'Ops deploy key' });
  await dlg.locator('.bv-access-row', { hasText: 'VNC' }).locator('input[type=checkbox]').check();
  await dlg.locator('.bv-access-row', { hasText: 'RDP' }).locator('input[type=checkbox]').check();
  await dlg.getByLabel('RDP credential').selectOption({ label: 'Windows admin' });
  await dlg.getByText('This is a disposable sandbox/test server').click();
  await dlg.getByText('Not a production server').waitFor();
  await shot(page, 'editor-add');
  await submit.click();
  await page.locator('.bv-toast.ok', { hasText: 'Added web-02.' }).waitFor();
  const card = page.locator('.bv-fleet-card', { hasText: 'web-02' });
  await card.waitFor();

  await card.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Edit server…' }).click();
  await page.getByRole('dialog').getByPlaceholder('web-02').fill('web-02b');
  await page.getByRole('dialog').getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Server updated.' }).waitFor();
  const renamed = page.locator('.bv-fleet-card', { hasText: 'web-02b' });
  await renamed.waitFor();

  await renamed.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Remove server…' }).click();
  await page.getByText('Remove “web-02b”? Its credentials stay in the vault; only the server entry goes.').waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Server removed.' }).waitFor();
  await page.waitForFunction(() => ![...document.querySelectorAll('.bv-fleet-card')].some((c) => c.textContent.includes('web-02b')));
});

test('the workspace runs a terminal, binds access and shows logs', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-fleet-card[data-server="s_web0001"]').click();
  await page.locator('.bv-server-detail .bv-h1', { hasText: 'web-01' }).waitFor();
  await page.locator('.bv-connection-state', { hasText: 'Connected' }).waitFor();
  await page.locator('.xterm-rows', { hasText: 'mock shell' }).waitFor();
  await page.locator('.bv-terminal').click();
  await page.keyboard.type('whoami');
  await page.keyboard.press('Enter');
  await page.locator('.xterm-rows', { hasText: 'root' }).waitFor();
  await page.locator('.bv-card', { hasText: 'Disks' }).locator('td', { hasText: '/data' }).waitFor();
  await shot(page, 'workspace-terminal');

  await page.getByRole('button', { name: 'Add access method' }).click();
  await page.locator('.bv-toast.warn', { hasText: 'SSH access already exists — edit its port or credential in the row above.' }).waitFor();
  await page.getByLabel('New access protocol').selectOption('vnc');
  await page.getByRole('button', { name: 'Add access method' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'VNC access added — bind a credential to make it connectable.' }).waitFor();
  await page.locator('.bv-access-tbl td', { hasText: '5900' }).waitFor();

  await page.locator('.bv-connection-head').getByRole('button', { name: 'Edit', exact: true }).click();
  const edit = page.locator('.bv-modal', { hasText: 'Edit web-01' });
  await edit.locator('input').first().fill('  ');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.warn', { hasText: 'Name is required.' }).waitFor();
  await edit.locator('input').first().fill('web-01a');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Server updated.' }).waitFor();
  await page.locator('.bv-server-detail .bv-h1', { hasText: 'web-01a' }).waitFor();
  await page.getByRole('tab', { name: /Patches/ }).click();
  await page.locator('#srv-panel-patches td', { hasText: 'openssl' }).waitFor();
  await page.getByRole('tab', { name: 'Logs' }).click();
  await page.locator('#srv-panel-logs').waitFor();
  await page.getByRole('button', { name: 'Servers' }).first().click();
  await page.locator('.bv-fleet-page').waitFor();
});

test('VNC and RDP windows paint frames from the screen events', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'List view' }).click();
  await page.locator('.bv-fleet-card[data-server="s_win0001"] .bv-fleet-actions button', { hasText: 'RDP' }).click();
  await page.getByRole('dialog', { name: 'RDP — app-win-01' }).waitFor();
  // The first connection meets a certificate that is not pinned yet.
  await page.locator('.bv-modal', { hasText: 'Verify the RDP server certificate' }).getByRole('button', { name: 'Trust this certificate' }).click();
  await page.waitForFunction(() => {
    const c = document.querySelector('.bv-screen-canvas');
    if (!c || c.width !== 800) return false;
    const px = c.getContext('2d').getImageData(10, 10, 1, 1).data;
    return px[3] === 255 && px[0] === 192;
  });
  await shot(page, 'screen-rdp');
  await page.getByRole('button', { name: 'Full screen' }).click();
  await page.locator('.bv-screen-back.full').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.bv-screen-back:not(.full)').waitFor();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await page.locator('.bv-fleet-card[data-server="s_hv00001"] .bv-fleet-actions button', { hasText: 'VNC' }).click();
  const vnc = page.getByRole('dialog', { name: 'VNC — pve-node-01' });
  await vnc.waitFor();
  await page.waitForFunction(() => document.querySelector('.bv-screen-canvas')?.width === 800);
  // A picture clear of the box's rounded corners is not rounded; one that fills the box takes the
  // box's corners itself, since the box clips nothing.
  const corners = () => page.evaluate(() => document.querySelector('.bv-screen-canvas').style.borderRadius);
  expect((await corners()) === '', 'a picture with room around it was given rounded corners');
  await page.evaluate(() => {
    const r = document.querySelector('.bv-screen-canvas').getBoundingClientRect();
    Object.assign(document.querySelector('.bv-screen').style, { flex: 'none', minHeight: '0', width: `${r.width}px`, height: `${r.height}px` });
  });
  await page.waitForFunction(() => document.querySelector('.bv-screen-canvas').style.borderRadius === '10px');
  await page.evaluate(() => document.querySelector('.bv-screen').removeAttribute('style'));
  await page.waitForFunction(() => document.querySelector('.bv-screen-canvas').style.borderRadius === '');
  // The viewer is marked: the same element after full screen means the same session, not a reconnect.
  await page.evaluate(() => (document.querySelector('.bv-screen-canvas').dataset.mark = 'first'));
  // While the canvas has focus Escape is the remote machine's, in the window and in full screen.
  expect(await page.evaluate(() => document.activeElement?.classList.contains('bv-screen-canvas')), 'the canvas did not take focus');
  await page.keyboard.press('Escape');
  expect((await vnc.count()) === 1, 'Escape in the canvas closed the screen window');
  await page.getByRole('button', { name: 'Full screen' }).click();
  await page.locator('.bv-screen-back.full').waitFor();
  await page.locator('.bv-screen-canvas').click();
  await page.keyboard.press('Escape');
  expect((await page.locator('.bv-screen-back.full').count()) === 1, 'Escape in the canvas left full screen');
  await page.getByRole('button', { name: 'Exit full screen' }).click();
  await page.locator('.bv-screen-back:not(.full)').waitFor();
  expect((await page.locator('.bv-screen-canvas[data-mark="first"]').count()) === 1, 'full screen re-created the viewer');
  // Outside the canvas Escape closes the window.
  await vnc.locator('.bv-screen-head strong').click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.bv-screen-back'));
});

test('Enter in the Add authentication dialog saves it, and the menu counts the new credential at once', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  const count = page.locator('.bv-nav-item[data-section="auth"] .bv-nav-value');
  await count.filter({ hasText: /^5$/ }).waitFor();
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add authentication' }).click();
  const dlg = page.getByRole('dialog');
  await dlg.locator('select').first().selectOption('cf-token');
  await dlg.getByPlaceholder('e.g. prod-fleet SSH key').fill('Zone token');
  // Enter in a field with a required entry missing says so and keeps the dialog.
  await dlg.getByPlaceholder('e.g. prod-fleet SSH key').press('Enter');
  await page.locator('.bv-toast.warn', { hasText: 'A secret (key / password / token) is required.' }).waitFor();
  await dlg.getByPlaceholder('Paste the token / secret').fill('cf-token-value-1');
  await dlg.getByPlaceholder('Paste the token / secret').press('Enter');
  await page.locator('.bv-toast.ok', { hasText: 'Authentication "Zone token" saved to vault.' }).waitFor();
  await dlg.waitFor({ state: 'detached' });
  // Well before the menu's own 15 s poll: the bound only guards against a hang.
  await count.filter({ hasText: /^6$/ }).waitFor({ timeout: 8000 });
  const row = page.locator('.bv-auth-page tr', { hasText: 'Zone token' });
  await row.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await count.filter({ hasText: /^5$/ }).waitFor({ timeout: 8000 });
});

test('credentials are added and edited without showing secrets, and host pins are listed', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('.bv-auth-page td', { hasText: 'Ops deploy key' }).waitFor();
  await page.getByRole('tab', { name: /Known hosts/ }).locator('.bv-tab-badge', { hasText: '3' }).waitFor();
  await shot(page, 'credentials');
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add authentication' }).click();
  const dlg = page.getByRole('dialog');
  await dlg.getByPlaceholder('e.g. prod-fleet SSH key').fill('CI key');
  await dlg.getByRole('button', { name: 'Save to vault' }).click();
  await page.locator('.bv-toast.warn', { hasText: 'A secret (key / password / token) is required.' }).waitFor();
  await dlg.getByRole('button', { name: 'Browse…' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Key loaded — save it to the vault.' }).waitFor();
  // The loaded key is summarised, never shown: no field holds its text.
  await dlg.getByRole('status', { name: 'Loaded private key' }).waitFor();
  expect((await dlg.locator('textarea').count()) === 0, 'the loaded key is still in a text field');
  expect(!(await dlg.textContent()).includes('VGhpcyBp'), 'the key text is on screen');
  await shot(page, 'credential-dialog');
  await dlg.getByRole('button', { name: 'Save to vault' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Authentication "CI key" saved to vault.' }).waitFor();
  const row = page.locator('.bv-auth-page tr', { hasText: 'CI key' });
  await row.getByRole('button', { name: 'Edit' }).click();
  const secret = page.getByRole('dialog').locator('textarea');
  expect((await secret.inputValue()) === '', 'a stored secret was shown back');
  await page.getByRole('dialog').getByRole('button', { name: 'Save changes' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Authentication "CI key" updated.' }).waitFor();
  await row.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Authentication "CI key" deleted.' }).waitFor();
  // A password is typed masked; the toggle shows it and masks it again.
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add authentication' }).click();
  await page.getByRole('dialog').locator('select').first().selectOption('password');
  const pw = page.getByRole('dialog').getByLabel('Password', { exact: true });
  await pw.fill('s3cret-typed');
  expect((await pw.getAttribute('type')) === 'password', 'the password is typed in clear');
  await page.getByRole('dialog').getByRole('button', { name: 'Show password' }).click();
  expect((await pw.getAttribute('type')) === 'text', 'the toggle did not show the password');
  await page.getByRole('dialog').getByRole('button', { name: 'Hide password' }).click();
  expect((await pw.getAttribute('type')) === 'password', 'the toggle did not mask the password again');
  const stored = await page.evaluate(() => JSON.stringify(localStorage) + location.href);
  expect(!stored.includes('s3cret-typed'), 'the password reached local storage or the address');
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('tab', { name: /Known hosts/ }).click();
  await page.locator('.bv-auth-fingerprint').first().waitFor();
  await shot(page, 'known-hosts');
});

test('a member sees metrics only where granted and no administrator tools', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl, 'member', 'member');
  await cards(page).first().waitFor();
  expect((await page.getByRole('button', { name: 'Add server' }).count()) === 0, 'member sees Add server');
  expect((await page.getByRole('button', { name: 'Select', exact: true }).count()) === 0, 'member sees Select');
  await page.locator('.bv-fleet-card[data-server="s_web0001"] .bv-fleet-status').waitFor();
  expect((await page.locator('.bv-fleet-card[data-server="s_win0001"] .bv-fleet-status').count()) === 0, 'ungranted server shows a status pill');
});

test('the file browser lists, navigates, transfers, renames and removes', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-fleet-card[data-server="s_web0001"]').click();
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  const win = page.getByRole('dialog', { name: 'Navrillo — web-01' });
  const remote = win.locator('section[aria-label="web-01"]');
  const local = win.locator('section[aria-label="This computer"]');
  await remote.locator('.bv-file-row', { hasText: 'README.md' }).waitFor();
  // Folders come first.
  expect((await remote.locator('.bv-file-name').first().textContent()) === 'app', 'folders not first');
  // The modified column shows the whole time, AM/PM included where the locale has it.
  const clipped = await remote.locator('.bv-file-mod').evaluateAll((els) =>
    els.filter((e) => e.textContent && e.scrollWidth > e.clientWidth).map((e) => e.textContent),
  );
  expect(clipped.length === 0, `modified times cut off: ${clipped.join(' | ')}`);
  await remote.locator('.bv-file-row', { hasText: 'logs' }).dblclick();
  await remote.locator('.bv-file-row', { hasText: 'app.log' }).click();
  await remote.locator('.bv-file-row', { hasText: 'error.log' }).click({ modifiers: ['Control'] });
  await remote.getByRole('button', { name: 'Download to this computer ▸' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Downloaded 2 files.' }).waitFor();
  await local.locator('.bv-file-row', { hasText: 'app.log' }).waitFor();
  await shot(page, 'files');

  // A folder in the selection is named as left out while it is chosen, and the files still go.
  // Only refused entries chosen: Upload is off before the click, and its tooltip says why.
  await local.locator('.bv-file-row', { hasText: 'Desktop' }).click();
  const upload = local.getByRole('button', { name: '◂ Upload to the server' });
  await local.locator('.bv-file-refusal', { hasText: 'Not sent: Desktop (a folder: files only).' }).waitFor();
  expect(await upload.isDisabled(), 'Upload offered for a folder alone');
  expect((await upload.getAttribute('title')) === 'Not sent: Desktop (a folder: files only).', `Upload title: ${await upload.getAttribute('title')}`);
  expect(await win.getByRole('button', { name: 'Upload selected to the server' }).isDisabled(), 'the middle Upload offered for a folder alone');
  await local.locator('.bv-file-row', { hasText: 'deploy.sh' }).click();
  await local.locator('.bv-file-row', { hasText: 'Desktop' }).click({ modifiers: ['Control'] });
  expect(!(await upload.isDisabled()), 'Upload off with a file to send');
  await local.locator('.bv-file-refusal', { hasText: 'Not sent: Desktop (a folder: files only).' }).waitFor();
  await shot(page, 'files-refusal');
  await local.getByRole('button', { name: '◂ Upload to the server' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Uploaded 1 file.' }).waitFor();
  await remote.locator('.bv-file-row', { hasText: 'deploy.sh' }).waitFor();

  await remote.locator('.bv-file-row', { hasText: 'deploy.sh' }).click();
  await remote.getByRole('button', { name: 'Rename' }).click();
  const nameDlg = page.locator('.bv-modal', { hasText: 'Rename item' });
  await nameDlg.locator('input').fill('a/b');
  await nameDlg.getByRole('button', { name: 'Rename' }).click();
  await page.locator('.bv-toast.warn', { hasText: 'Enter a single file or folder name.' }).waitFor();
  await nameDlg.locator('input').fill('deploy-v2.sh');
  await nameDlg.locator('input').press('Enter');
  await remote.locator('.bv-file-row', { hasText: 'deploy-v2.sh' }).waitFor();

  // Renamed onto a taken name, a file replaces it only after the user says so.
  await local.locator('.bv-file-row', { hasText: 'deploy.sh' }).click();
  await local.getByRole('button', { name: '◂ Upload to the server' }).click();
  await remote.locator('.bv-file-row', { hasText: 'deploy.sh' }).click();
  await remote.getByRole('button', { name: 'Rename' }).click();
  await nameDlg.locator('input').fill('deploy-v2.sh');
  await nameDlg.locator('input').press('Enter');
  const replaceAsk = page.locator('.bv-modal', { hasText: 'Replace deploy-v2.sh?' });
  await replaceAsk.getByText('already exists; choose a new name or explicitly select Replace').waitFor();
  await replaceAsk.getByRole('button', { name: 'Replace' }).click();
  await nameDlg.waitFor({ state: 'detached' });
  await remote.locator('.bv-file-row', { hasText: 'deploy.sh' }).waitFor({ state: 'detached' });

  await remote.locator('.bv-file-row', { hasText: 'deploy-v2.sh' }).click();
  await remote.getByRole('button', { name: 'Delete' }).click();
  await page.getByText('Delete “deploy-v2.sh”?').waitFor();
  await page.locator('.bv-modal').getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => ![...document.querySelectorAll('.bv-file-name')].some((n) => n.textContent === 'deploy-v2.sh'));

  await remote.getByRole('button', { name: 'Parent folder' }).click();
  await remote.locator('.bv-file-row', { hasText: 'README.md' }).waitFor();
  await win.getByRole('button', { name: 'Close' }).click();
  await page.waitForFunction(() => !document.querySelector('.bv-files-back'));
});

test('a long transfer shows its progress, stops on Cancel, asks before replacing and outlives its window', async ({ page, baseUrl }) => {
  await signIn(page, baseUrl);
  await page.locator('.bv-fleet-card[data-server="s_web0001"]').click();
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  const win = page.getByRole('dialog', { name: 'Navrillo — web-01' });
  const remote = win.locator('section[aria-label="web-01"]');
  const local = win.locator('section[aria-label="This computer"]');
  await remote.locator('.bv-file-row', { hasText: 'README.md' }).waitFor();
  await remote.getByRole('button', { name: 'Parent folder' }).click();
  await remote.locator('.bv-file-row', { hasText: 'var' }).dblclick();
  await remote.locator('.bv-file-row', { hasText: 'log' }).dblclick();
  await remote.locator('.bv-file-row', { hasText: 'syslog' }).click();

  // The preview holds the 5.5 MB file half way until it is stopped, however long the steps
  // before the Cancel take on a loaded machine.
  await page.evaluate(() => { globalThis.bvPreviewHoldTransfers = true; });
  await remote.getByRole('button', { name: 'Download to this computer ▸' }).click();
  const row = win.locator('.bv-transfer', { hasText: 'syslog' });
  await row.getByText(/of 5\.5 MB · [\d.]+ [KM]B\/s/).waitFor();
  await shot(page, 'files-transfer');
  // A toast that comes up meanwhile leaves the row, its bar and its Cancel in sight.
  await local.getByRole('button', { name: 'New folder' }).click();
  const folderDlg = page.locator('.bv-modal', { hasText: 'New folder' });
  await folderDlg.locator('input').fill('a/b');
  // The toast goes after a few seconds, which a loaded machine can spend between two steps here:
  // both boxes are measured in the page the moment the toast is added.
  await page.evaluate(() => {
    globalThis.bvToastBoxes = null;
    new MutationObserver((_, seen) => {
      const toast = [...document.querySelectorAll('.bv-toast.warn')].find((t) =>
        t.textContent.includes('Enter a single file or folder name.'),
      );
      if (!toast) return;
      const row = document.querySelector('.bv-transfers');
      globalThis.bvToastBoxes = [toast.getBoundingClientRect().toJSON(), row?.getBoundingClientRect().toJSON() ?? null];
      seen.disconnect();
    }).observe(document.body, { childList: true, subtree: true });
  });
  await folderDlg.getByRole('button', { name: 'Add folder' }).click();
  const [toastBox, rowBox] = await (await page.waitForFunction(() => globalThis.bvToastBoxes)).jsonValue();
  await shot(page, 'files-transfer-toast');
  expect(!!toastBox && !!rowBox, `the toast ${JSON.stringify(toastBox)} or the transfer row ${JSON.stringify(rowBox)} is gone`);
  const apart = (t, r) => t.bottom <= r.top || t.top >= r.bottom || t.right <= r.left || t.left >= r.right;
  expect(apart(toastBox, rowBox), `the toast ${JSON.stringify(toastBox)} covers the transfer row ${JSON.stringify(rowBox)}`);
  await folderDlg.locator('input').press('Escape');
  await folderDlg.waitFor({ state: 'detached' });
  await row.getByRole('button', { name: 'Cancel syslog' }).click();
  await page.locator('.bv-toast.bad', { hasText: 'syslog: the transfer was cancelled' }).waitFor();
  await row.waitFor({ state: 'detached' });
  expect((await local.locator('.bv-file-row', { hasText: 'syslog' }).count()) === 0, 'a cancelled download was kept');

  // Closed while it runs, the transfer goes on in the notification panel and then lands.
  await remote.getByRole('button', { name: 'Download to this computer ▸' }).click();
  await row.waitFor();
  await win.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('button', { name: 'Notifications' }).click();
  await page.locator('.bv-bell-panel .bv-transfer', { hasText: 'syslog' }).waitFor();
  await page.evaluate(() => { globalThis.bvPreviewHoldTransfers = false; });
  await page.locator('.bv-toast.ok', { hasText: 'Downloaded 1 file.' }).waitFor();
  await page.locator('.bv-bell-panel .bv-transfer').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Notifications' }).click();
  await page.waitForFunction(() => !document.querySelector('.bv-toast.ok'), null, { timeout: 15000 });

  // A taken name is replaced only after the user says so.
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  await remote.locator('.bv-file-row', { hasText: 'README.md' }).waitFor();
  await remote.getByRole('button', { name: 'Parent folder' }).click();
  await remote.locator('.bv-file-row', { hasText: 'var' }).dblclick();
  await remote.locator('.bv-file-row', { hasText: 'log' }).dblclick();
  await remote.locator('.bv-file-row', { hasText: 'syslog' }).click();
  await remote.getByRole('button', { name: 'Download to this computer ▸' }).click();
  const ask = page.locator('.bv-modal', { hasText: 'Replace syslog?' });
  await ask.getByText('already exists; choose Replace to overwrite it').waitFor();
  await ask.getByRole('button', { name: 'Replace' }).click();
  await page.locator('.bv-toast.ok', { hasText: 'Downloaded 1 file.' }).waitFor();
  await win.getByRole('button', { name: 'Close' }).click();
});

test('a large fleet shows its first page at once, and counts and searches only the whole list', async ({ page, baseUrl }) => {
  // A fleet of 1,000 whose first page comes at once while the whole list's reading is held back.
  const empty = { list_auths: '[]', list_integrations: '[]', list_patch_statuses: '[]' };
  await page.addInitScript(installCoreBridge, { answers: empty, fleet: 1000 });
  await page.goto(baseUrl + '/');
  await page.locator('.bv-fleet-page .bv-sub', { hasText: '1000 saved servers' }).waitFor();
  await cards(page).first().waitFor();
  const inView = page.locator('.bv-fleet-ring-metric', { hasText: 'servers in this view' }).locator('.bv-fleet-ring-count strong');
  // Counts of the first page alone would be wrong: they are not known yet, and no batch runs on it.
  expect((await inView.textContent()) === '…', `count in view: ${await inView.textContent()}`);
  expect(await page.getByRole('button', { name: 'Batch operations' }).isDisabled(), 'Batch operations on a part of the fleet');
  await shot(page, 'fleet-first-page');
  // A search for a server beyond the first page waits for the rest instead of finding nothing.
  await page.getByLabel('Search servers').fill('server-999');
  await page.locator('.bv-empty', { hasText: 'Loading…' }).waitFor();
  expect((await page.locator('.bv-empty', { hasText: 'No servers match these filters' }).count()) === 0, 'no match claimed before the whole list');
  expect((await cards(page).count()) === 0, 'cards of a part of the fleet shown for a search');
  await page.evaluate(() => window.__releaseRest());
  await page.waitForFunction(() => [...document.querySelectorAll('.bv-fleet-name')].map((e) => e.textContent).join() === 'server-999');
  await inView.filter({ hasText: /^1$/ }).waitFor();
  await page.getByRole('button', { name: 'Clear search' }).click();
  await inView.filter({ hasText: /^1000$/ }).waitFor();
  expect(!(await page.getByRole('button', { name: 'Batch operations' }).isDisabled()), 'Batch operations once the whole fleet is here');
});
