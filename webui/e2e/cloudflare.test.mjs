// Browser tests of the Cloudflare page against the preview's Cloudflare simulation: zone cards with
// domain expiry, DNS records (add, edit, context menu, move, export, import), batch runs, purges,
// zone settings, access rules, analytics and certificates.
import { test, expect, signIn, screenshots } from './harness.mjs';

const shot = (page, name) => screenshots(page, 'cloudflare', name);
const toast = (page, text) => page.locator('.bv-toast', { hasText: text }).waitFor();

async function openCloudflare(page, baseUrl) {
  await signIn(page, baseUrl);
  await page.getByRole('button', { name: 'Cloudflare' }).first().click();
  await page.locator('.bv-cf-page .bv-h1', { hasText: 'Cloudflare' }).waitFor();
  await page.locator('.bv-cf-zone').first().waitFor();
}

async function themed(page, name) {
  await shot(page, name);
  await page.getByRole('button', { name: 'Light' }).click();
  await shot(page, `${name}-light`);
  await page.getByRole('button', { name: 'Dark' }).click();
}

test('the Domains tab shows every zone with its pills and the registration expiry from the monitor', async ({ page, baseUrl }) => {
  await openCloudflare(page, baseUrl);
  const tab = page.getByRole('tab', { name: /Domains/ });
  await tab.locator('.bv-tab-badge', { hasText: '4' }).waitFor();
  const card = (id) => page.locator(`.bv-cf-zone[data-zone="${id}"]`);
  await card('z_nwd0001').getByText('6 DNS records').waitFor();
  await card('z_hbr0004').locator('.pill.am', { hasText: 'pending' }).waitFor();
  await card('z_hbr0004').locator('.pill.bad', { hasText: 'SSL: off' }).waitFor();
  await card('z_kst0003').locator('.pill.ok', { hasText: 'SSL: strict' }).waitFor();
  // 21 days left: a warning card, badge and callout; 350 days: a muted line; no date: the error.
  await card('z_kst0003').locator('.bv-cf-expiry-badge', { hasText: '! 21d' }).waitFor();
  expect(await card('z_kst0003').evaluate((el) => el.classList.contains('expiry-warn')), 'warn mark');
  await card('z_kst0003').getByText('expires in 21 days — renew soon ·', { exact: false }).waitFor();
  await card('z_nwd0001').locator('.bv-cf-expiry-line.mut', { hasText: 'expires in 350 days' }).waitFor();
  await card('z_hbr0004').locator('.bv-cf-expiry-line[title="no RDAP server for this TLD"]', { hasText: 'expiry unavailable' }).waitFor();
  await page.locator('.bv-cf-expiry-callout', { hasText: '1 domain expires within 30 days: kestrel.example (21d).' }).waitFor();
  await themed(page, 'domains');
  // Every zone's whole name shows, beside a badge too, in the window sizes the cards are laid out for.
  for (const [width, height] of [[1024, 700], [1280, 800], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    const cut = await page.locator('.bv-cf-zone-name').evaluateAll((els) =>
      els.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > e.closest('.bv-cf-zone').getBoundingClientRect().right).map((e) => e.textContent),
    );
    expect(cut.length === 0, `${width}x${height}: zone names cut: ${cut.join(', ')}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });

  // A manual check goes zone by zone and ends with the summary toast; the button shows the run.
  await page.getByRole('button', { name: 'Check expiry' }).click();
  await page.getByRole('button', { name: 'Checking…' }).waitFor();
  await toast(page, 'Checked 4 domains — 1 expiring within 30 days — 1 with no published expiry.');
  await page.getByRole('button', { name: 'Check expiry' }).waitFor();
  // The 21-day domain raised a notification once.
  await page.getByRole('button', { name: /Notifications/ }).first().click();
  await page.getByText('Domain "kestrel.example" expires in 21 days').first().waitFor();
});

test('zone detail: records are added, edited, moved through the context menu, exported and imported', async ({ page, baseUrl, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseUrl });
  await openCloudflare(page, baseUrl);
  await page.locator('.bv-cf-zone[data-zone="z_nwd0001"]').click();
  const detail = page.locator('.bv-cf-detail');
  await detail.locator('.bv-cf-records tbody tr').nth(5).waitFor();
  expect((await page.getByRole('tablist').count()) === 0, 'tab strip hidden in the detail view');
  await detail.locator('tr', { hasText: 'mail.northwind.example' }).getByText('(prio 10)').waitFor();
  await themed(page, 'zone-detail');
  await detail.getByLabel('SSL mode').selectOption('strict');
  await toast(page, 'SSL mode set to strict for northwind.example.');
  await detail.locator('.bv-card', { hasText: 'Cloudflare settings' }).locator('select:not([disabled])').waitFor();

  // The form refuses an empty content; a double click on "Add record" sends once.
  await detail.getByRole('button', { name: 'Add record' }).click();
  const add = page.locator('.bv-modal', { hasText: 'Add DNS record' });
  await add.getByLabel('Name', { exact: true }).fill('blog.northwind.example');
  await add.getByRole('button', { name: 'Add record' }).click();
  await add.getByText('Name and content are required.').waitFor();
  await add.getByLabel('Content', { exact: true }).fill('203.0.113.77');
  await add.getByRole('button', { name: 'Add record' }).dblclick();
  await toast(page, 'Record added.');
  await detail.locator('tr', { hasText: 'blog.northwind.example' }).waitFor();
  expect((await detail.locator('tr', { hasText: 'blog.northwind.example' }).count()) === 1, 'one record added by a double click');

  // A proxied A record: TTL shows Auto and is locked; switching to DNS only frees it.
  await detail.getByRole('button', { name: 'Edit A blog.northwind.example' }).click();
  const edit = page.locator('.bv-modal', { hasText: 'Edit A record' });
  expect(await edit.getByLabel('TTL').isDisabled(), 'TTL locked while proxied');
  await edit.getByLabel('Proxy status').selectOption('off');
  await edit.getByLabel('TTL').selectOption('300');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await toast(page, 'DNS record updated.');
  await detail.locator('tr', { hasText: 'blog.northwind.example' }).locator('.pill', { hasText: 'DNS only' }).waitFor();

  // Right-click: move the record to another zone; the name follows the target zone.
  await detail.locator('tr', { hasText: 'blog.northwind.example' }).click({ button: 'right' });
  await page.locator('.bv-ctx').waitFor();
  await shot(page, 'record-menu');
  await page.getByRole('menuitem', { name: /Cut & move to domain/ }).click();
  const move = page.locator('.bv-modal', { hasText: 'Cut & move A blog.northwind.example' });
  await move.getByRole('button', { name: 'Move' }).click();
  await move.getByText('Select at least one target domain.').waitFor();
  await move.locator('label', { hasText: 'brightlane.example' }).locator('input').check();
  await move.getByRole('button', { name: 'Move' }).click();
  await toast(page, 'Moved to 1 domain.');
  await detail.locator('tr', { hasText: 'blog.northwind.example' }).waitFor({ state: 'detached' });

  // Export shows the zone file and copies it; import reports refused lines and keeps the dialog open.
  await detail.getByRole('button', { name: 'Export BIND' }).click();
  const exp = page.locator('.bv-modal', { hasText: 'Export DNS — northwind.example' });
  await exp.getByText('6 records in standard BIND format, exactly as Cloudflare returns it.').waitFor();
  await exp.getByRole('button', { name: 'Copy zone file' }).click();
  await toast(page, 'BIND zone file copied to the clipboard.');
  expect((await page.evaluate(() => navigator.clipboard.readText())).includes(';; Domain:     northwind.example.'), 'clipboard holds the zone file');
  await exp.getByRole('button', { name: 'Close', exact: true }).first().click();

  await detail.getByRole('button', { name: 'Import BIND' }).click();
  const imp = page.locator('.bv-modal', { hasText: 'Import DNS — northwind.example' });
  expect(await imp.getByRole('button', { name: 'Import records' }).isDisabled(), 'import disabled while empty');
  await imp.getByLabel('BIND zone file').fill('$TTL 3600\ncdn.northwind.example. 300 IN CNAME edge.example.net.\nwww 300 IN A 192.0.2.1\nx.northwind.example. IN LOC 1 2 3');
  await imp.getByRole('button', { name: 'Import records' }).click();
  await toast(page, 'Imported 1 record, 2 failed.');
  await imp.getByText('2 lines skipped').waitFor();
  await imp.getByText('line 3: "www" is not inside northwind.example').waitFor();
  await shot(page, 'import-skipped');
  await imp.getByRole('button', { name: 'Cancel' }).click();
  await detail.locator('tr', { hasText: 'cdn.northwind.example' }).waitFor();

  // Back on the Domains tab the counts followed the changes: +1 add, -1 move, +1 import.
  await detail.getByRole('button', { name: '← Back' }).click();
  await page.locator('.bv-cf-zone[data-zone="z_nwd0001"]').getByText('7 DNS records').waitFor();
  await page.locator('.bv-cf-zone[data-zone="z_nwd0001"] .pill.ok', { hasText: 'SSL: strict' }).waitFor();
}, { ownBrowser: true });

test('batch runs confirm risky operations and report per zone; purges check their items first', async ({ page, baseUrl }) => {
  await openCloudflare(page, baseUrl);
  await page.getByRole('tab', { name: 'Batch operations' }).click();
  await page.getByRole('button', { name: 'Run on 0 domains' }).click();
  await toast(page, 'Select at least one domain.');
  await page.getByRole('button', { name: 'Select all' }).click();
  await page.getByText('4 of 4 selected').waitFor();
  await page.getByRole('button', { name: 'Clear all' }).click();
  await page.getByText('0 of 4 selected').waitFor();
  await page.locator('.bv-cf-tick-row[data-zone="z_kst0003"] input').check();
  await page.locator('.bv-cf-tick-row[data-zone="z_brl0002"] input').check();
  await page.getByLabel('Operation').selectOption('ssl-strict');
  await page.getByRole('button', { name: 'Run on 2 domains' }).click();
  const ask = page.locator('.bv-modal', { hasText: 'Run "SSL → Strict" on 2 domains?' });
  // Affected domains in zone-list order, whatever the tick order.
  expect((await ask.locator('.bv-cf-affected').innerText()).trim() === 'brightlane.example\nkestrel.example', 'affected list order');
  await shot(page, 'batch-confirm');
  await ask.getByRole('button', { name: 'Run on 2' }).click();
  await toast(page, 'SSL → Strict: 1 applied, 1 skipped, 0 failed.');
  await page.locator('.bv-cf-results tr[data-zone="z_kst0003"]').getByText('skipped').waitFor();
  // The zone list was reloaded: the row pill shows the new mode.
  await page.locator('.bv-cf-tick-row[data-zone="z_brl0002"] .pill.ok', { hasText: 'SSL: strict' }).waitFor();
  await themed(page, 'batch');
  // WAF on runs without asking.
  await page.getByLabel('Operation').selectOption('waf-on');
  await page.getByRole('button', { name: 'Run on 2 domains' }).click();
  await toast(page, 'WAF on: 1 applied, 1 skipped, 0 failed.');
  expect((await page.locator('.bv-modal').count()) === 0, 'no confirmation for WAF on');

  await page.getByRole('tab', { name: 'Cache' }).click();
  await page.getByLabel('Purge mode').selectOption('urls');
  await page.locator('.bv-cf-tick-row[data-zone="z_nwd0001"] input').check();
  await page.getByRole('button', { name: 'Purge 1 domain' }).click();
  await toast(page, 'Add at least one url to purge.');
  await page.getByLabel('URLs to purge').fill('https://northwind.example/a.css, https://northwind.example/b.css');
  await page.getByText('2 items · Cloudflare accepts up to 30 per request.').waitFor();
  await page.getByRole('button', { name: 'Purge 1 domain' }).click();
  await toast(page, 'Cache purged for 1 domain.');
  await page.locator('.bv-cf-results').getByText('purged 2 URLs').waitFor();
  await page.getByLabel('Purge mode').selectOption('everything');
  await page.locator('.bv-cf-tick-row[data-zone="z_hbr0004"] input').check();
  await page.getByRole('button', { name: 'Purge 2 domains' }).click();
  const purge = page.locator('.bv-modal', { hasText: 'Purge everything?' });
  await purge.getByRole('button', { name: 'Purge everything' }).click();
  await toast(page, 'Purged 1 of 2 domains, 1 failed.');
  await page.locator('.bv-cf-results tr[data-zone="z_hbr0004"]').getByText('error').waitFor();
  await themed(page, 'cache');
});

test('zone settings change one at a time and roll back on refusal; access rules are added and deleted', async ({ page, baseUrl }) => {
  await openCloudflare(page, baseUrl);
  await page.getByRole('tab', { name: 'Settings' }).click();
  const row = (id) => page.locator(`.bv-set-row[data-setting="${id}"]`);
  await row('browser_cache_ttl').waitFor();
  expect((await page.locator('.bv-set-row').count()) === 14, 'fourteen settings');
  await row('0rtt').locator('.pill', { hasText: 'read-only' }).waitFor();
  expect(await row('0rtt').getByRole('switch').isDisabled(), '0-RTT locked on a Free zone');
  await row('browser_cache_ttl').getByLabel('Browser Cache TTL').selectOption('2419200');
  await toast(page, 'Browser Cache TTL → 28 days.');
  // Always Online is refused on the Free plan: the switch goes back.
  await row('always_online').getByRole('switch').click();
  await toast(page, 'northwind.example: Always Online requires a paid plan (code 1015)');
  await row('always_online').locator('.bv-toggle.on').waitFor();
  await themed(page, 'settings');
  await page.getByLabel('Domain').selectOption('z_hbr0004');
  await page.getByText('— Cloudflare serves these settings read-only until the zone is active.').waitFor();

  await page.getByRole('tab', { name: 'Firewall' }).click();
  await page.locator('.bv-cf-rules tbody tr').nth(3).waitFor();
  await page.getByRole('button', { name: 'Add rule' }).click();
  await toast(page, 'Enter an IP, IP range, ASN or country code.');
  await page.getByLabel('Value').fill('203.0.113.99');
  await page.getByLabel('Notes').fill('Load test box');
  await page.getByRole('button', { name: 'Add rule' }).click();
  const ask = page.locator('.bv-modal', { hasText: 'Add Block rule?' });
  await ask.getByText('— that is all 4 domains in this Cloudflare account').waitFor();
  await ask.getByText('Notes: Load test box').waitFor();
  await ask.getByRole('button', { name: 'Add rule' }).click();
  await toast(page, 'Block rule added for 203.0.113.99.');
  await page.locator('.bv-cf-rules tbody tr').first().getByText('203.0.113.99').waitFor();
  await themed(page, 'firewall');
  await page.getByRole('button', { name: 'Delete rule for 203.0.113.99' }).click();
  const del = page.locator('.bv-modal', { hasText: 'Delete access rule?' });
  await del.getByText('Traffic from it will no longer be blocked.', { exact: false }).waitFor();
  await del.getByRole('button', { name: 'Delete rule' }).click();
  await toast(page, 'Access rule for 203.0.113.99 deleted.');
  // A whitelist rule in zone scope goes in without asking.
  await page.getByRole('button', { name: 'This domain' }).click();
  await page.getByText('Domain rules apply to northwind.example only, on top of the account rules.').waitFor();
  await page.getByLabel('Action').selectOption('whitelist');
  await page.getByLabel('Value').fill('192.0.2.10');
  await page.getByRole('button', { name: 'Add rule' }).click();
  await toast(page, 'Allow (whitelist) rule added for 192.0.2.10.');
  expect((await page.locator('.bv-modal').count()) === 0, 'no confirmation for a zone whitelist');
});

test('analytics show figures and the chart per range; security lists rulesets and certificates', async ({ page, baseUrl }) => {
  await openCloudflare(page, baseUrl);
  await page.getByRole('tab', { name: 'Analytics' }).click();
  const chart = page.getByRole('img', { name: /^Requests over time, peak \d+ requests$/ });
  await chart.waitFor();
  await page.getByText('24h · 24 buckets').waitFor();
  await page.locator('.bv-cf-stat', { hasText: 'Cached' }).getByText(/^\d+%$/).waitFor();
  await themed(page, 'analytics');
  await page.getByRole('button', { name: '30d' }).click();
  await page.getByText('30d · 30 buckets').waitFor();
  await page.getByLabel('Domain').selectOption('z_kst0003');
  await page.getByText('30d · 30 buckets').waitFor();

  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByText('Cloudflare Managed Ruleset').waitFor();
  await page.getByText('northwind.example custom rules').waitFor();
  await page.locator('.bv-cf-cert-notice', { hasText: '1 certificate expires within 30 days: shop.northwind.example.' }).waitFor();
  await page.locator('tr[data-cert="cert_edge_z_nwd0001"] .pill.am', { hasText: '23d left' }).waitFor();
  await page.locator('tr[data-cert="cert_univ_z_nwd0001"] .pill.ok', { hasText: '67d left' }).waitFor();
  await themed(page, 'security');
});

test('a zone with hundreds of records shows them a page at a time', async ({ page, baseUrl }) => {
  await openCloudflare(page, baseUrl);
  await page.locator('.bv-cf-zone[data-zone="z_kst0003"]').click();
  const detail = page.locator('.bv-cf-detail');
  await detail.getByText('No DNS records').waitFor();
  await detail.getByRole('button', { name: 'Import BIND' }).click();
  const lines = Array.from({ length: 600 }, (_, i) => `host-${i}.kestrel.example. 300 IN A 198.51.100.${i % 250}`).join('\n');
  const imp = page.locator('.bv-modal', { hasText: 'Import DNS — kestrel.example' });
  await imp.getByLabel('BIND zone file').fill(lines);
  await imp.getByRole('button', { name: 'Import records' }).click();
  await toast(page, 'Imported 600 records into kestrel.example.');
  const pager = detail.locator('.bv-pager');
  await pager.getByText('1–250 of 600 records').waitFor();
  expect((await detail.locator('.bv-cf-records tbody tr').count()) === 250, 'one page of rows');
  expect(await pager.getByRole('button', { name: 'Previous' }).isDisabled(), 'Previous on the first page');
  await pager.getByRole('button', { name: 'Next' }).click();
  await pager.getByRole('button', { name: 'Next' }).click();
  await pager.getByText('501–600 of 600 records').waitFor();
  await detail.locator('tr', { hasText: 'host-599.kestrel.example' }).waitFor();
  expect(await pager.getByRole('button', { name: 'Next' }).isDisabled(), 'Next on the last page');
  await shot(page, 'records-paged');
});
