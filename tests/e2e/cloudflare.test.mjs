// The Cloudflare page in Chromium against the real core (the browser test host) whose Cloudflare
// and RDAP endpoints are the stand-ins of cf_standin.mjs on 127.0.0.1.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { CloudflareStandIn, RdapStandIn, makeCa } from './cf_standin.mjs';
import { assert, assertEqual, launchChromium, mkScreenshotDir, runAll, screenshotDir, startHost, stopChild, test, websocketAdapter } from './harness.mjs';

const ADMIN = { username: 'admin', displayName: 'Ada Admin', password: 'loopback-pass-1', org: 'Loopback Ops' };
const TOKEN = `cf-e2e-${crypto.randomBytes(6).toString('hex')}`;

function shot(page, name) {
  mkScreenshotDir();
  return page.screenshot({ path: path.join(screenshotDir, `real-cloudflare-${name}.png`) });
}

async function registerFirstAdmin(page) {
  await page.getByRole('button', { name: 'Register this machine' }).click();
  await page.locator('input[name=username]').fill(ADMIN.username);
  await page.locator('input[name=displayName]').fill(ADMIN.displayName);
  await page.locator('input[name=password]').fill(ADMIN.password);
  await page.locator('input[name=confirm]').fill(ADMIN.password);
  await page.locator('input[name=orgName]').fill(ADMIN.org);
  await page.locator('form button[type=submit]').click();
  await page.locator('.bv-topbar').waitFor();
}

const toast = (page, text, kind = 'ok') => page.locator(`.bv-toast.${kind}`, { hasText: text }).waitFor();

// A fresh core whose Cloudflare and RDAP endpoints are stand-ins sharing one throwaway CA, with its
// first administrator registered in a page; fn gets {page, cf, rdap}. `rdapUrl` points the core's
// RDAP bootstrap elsewhere instead. Everything started here is stopped again, and the page must end
// without errors.
async function withStandIns(fn, { rdapUrl } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-cf-e2e-'));
  const tls = makeCa(dir);
  const cf = new CloudflareStandIn(tls, TOKEN);
  const rdap = new RdapStandIn(tls);
  let host;
  let browser;
  try {
    const api = await cf.start();
    const bootstrap = await rdap.start();
    host = await startHost({ extraArgs: ['--cloudflare-api', api, '--rdap-bootstrap', rdapUrl ?? bootstrap, '--extra-ca', path.join(dir, 'ca.pem')] });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1320, height: 860 } });
    await context.addInitScript({ content: websocketAdapter(host.token) });
    const page = await context.newPage();
    // As long as the other real-core pages wait: on two loaded cores two of these tests ran out of
    // waits of 20 s.
    page.setDefaultTimeout(60000);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(host.url);
    await registerFirstAdmin(page);
    await fn({ page, cf, rdap });
    assertEqual(errors.join('\n'), '', 'page errors');
    await context.close();
  } finally {
    if (browser) await browser.close();
    if (host) await stopChild(host.child);
    await cf.stop();
    await rdap.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The token straight into the core while the page stays open.
async function addToken(page) {
  const added = await page.evaluate(
    (secret) =>
      window.__BREVANE_BRIDGE__.invoke('add_auth', JSON.stringify({ input: { name: 'Loopback Cloudflare', kind: 'cf-token', hint: '', secret } })).then(
        () => 'ok',
        (e) => String(e),
      ),
    TOKEN,
  );
  assertEqual(added, 'ok', 'add_auth');
}

test('zones and DNS records against a Cloudflare stand-in: add, edit, delete, copy and export reach it as requests', () =>
  withStandIns(async ({ page, cf }) => {
    // Without a token the core's sentence stands above the unavailable line; nothing was sent.
    await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
    await page.locator('.bv-cf-error', { hasText: 'No Cloudflare token configured — add one under Authentications' }).waitFor();
    await page.getByText('Domain information is unavailable. Retry the connection above.').waitFor();
    await page.getByRole('tab', { name: /Domains/ }).locator('.bv-tab-badge', { hasText: '0' }).waitFor();
    assertEqual(cf.log.length, 0, 'requests before a token exists');

    // The token straight into the core while the page stays open, then "Retry": the callout goes.
    await addToken(page);
    await page.locator('.bv-cf-error').getByRole('button', { name: 'Retry' }).click();
    const shop = page.locator(`.bv-cf-zone[data-zone="${cf.zones[0].id}"]`);
    const blog = page.locator(`.bv-cf-zone[data-zone="${cf.zones[1].id}"]`);
    await shop.waitFor();
    await page.locator('.bv-cf-error').waitFor({ state: 'detached' });
    await shop.locator('.pill.ok', { hasText: 'SSL: strict' }).waitFor();
    await shop.locator('.pill.ok', { hasText: 'WAF on' }).waitFor();
    await shop.getByText('2 DNS records').waitFor();
    await shop.locator('.pill', { hasText: 'Pro Website' }).waitFor();
    await blog.locator('.pill.am', { hasText: 'pending' }).waitFor();
    await blog.getByText('0 DNS records').waitFor();
    assertEqual(await page.locator('.bv-cf-error').count(), 0, 'error callout after a good load');
    await shot(page, 'domains');
    assert(cf.log.every((r) => r.auth === `Bearer ${TOKEN}`), 'every request carries the stored token');
    const listed = cf.log.map((r) => `${r.method} ${r.path}${r.query ? `?${r.query}` : ''}`);
    assert(listed.includes('GET /zones?per_page=50&page=1'), `zone list request: ${listed.join(', ')}`);
    assert(listed.includes(`GET /zones/${cf.zones[0].id}/settings`), 'settings read per zone');

    // The zone's records as the stand-in holds them.
    await shop.click();
    const detail = page.locator('.bv-cf-detail');
    await detail.locator('tr[data-record="rec00000000000000000000000000002"]').getByText('mx.loopback-shop.example (prio 10)').waitFor();
    await detail.locator('tr[data-record="rec00000000000000000000000000001"] .pill.cy', { hasText: 'proxied' }).waitFor();

    // A record the stand-in refuses: its own sentence in the dialog, the dialog stays open.
    await detail.getByRole('button', { name: 'Add record' }).click();
    const add = page.locator('.bv-modal', { hasText: 'Add DNS record' });
    await add.getByLabel('Name', { exact: true }).fill('api.loopback-shop.example');
    await add.getByLabel('Content', { exact: true }).fill('not-an-address');
    await add.getByRole('button', { name: 'Add record' }).click();
    await add.locator('.callout.bad', { hasText: 'Content for A record must be a valid IPv4 address.' }).waitFor();
    await shot(page, 'add-refused');

    // Then a good one, DNS only with a one-hour TTL.
    cf.log.length = 0;
    await add.getByLabel('Content', { exact: true }).fill('192.0.2.55');
    await add.getByLabel('TTL').selectOption('3600');
    await add.getByLabel('Proxy status').selectOption('off');
    // A double click sends the record once.
    await add.getByRole('button', { name: 'Add record' }).dblclick();
    await toast(page, 'Record added.');
    assertEqual(cf.log.filter((r) => r.method === 'POST').length, 1, 'record creations sent');
    const post = cf.log.find((r) => r.method === 'POST');
    assert(post && post.path === `/zones/${cf.zones[0].id}/dns_records`, `POST request: ${JSON.stringify(cf.log)}`);
    assertEqual(JSON.stringify(post.body), JSON.stringify({ content: '192.0.2.55', name: 'api.loopback-shop.example', proxied: false, ttl: 3600, type: 'A' }), 'created record body');
    const created = cf.records.get(cf.zones[0].id).find((r) => r.name === 'api.loopback-shop.example');
    const row = detail.locator(`tr[data-record="${created.id}"]`);
    await row.getByText('192.0.2.55').waitFor();

    // Edit: new content and TTL reach the stand-in as a PATCH of that record.
    cf.log.length = 0;
    await row.getByRole('button', { name: 'Edit A api.loopback-shop.example' }).click();
    const edit = page.locator('.bv-modal', { hasText: 'Edit A record' });
    await edit.getByLabel('Content', { exact: true }).fill('192.0.2.56');
    await edit.getByLabel('TTL').selectOption('300');
    await edit.getByRole('button', { name: 'Save changes' }).click();
    await toast(page, 'DNS record updated.');
    await row.getByText('192.0.2.56').waitFor();
    const patch = cf.log.find((r) => r.method === 'PATCH');
    assert(patch && patch.path === `/zones/${cf.zones[0].id}/dns_records/${created.id}`, `PATCH request: ${JSON.stringify(cf.log)}`);
    assertEqual(patch.body.content, '192.0.2.56', 'patched content');
    assertEqual(patch.body.ttl, 300, 'patched TTL');

    // Delete through the context menu.
    cf.log.length = 0;
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await toast(page, 'Deleted A api.loopback-shop.example.');
    await row.waitFor({ state: 'detached' });
    assert(cf.log.some((r) => r.method === 'DELETE' && r.path === `/zones/${cf.zones[0].id}/dns_records/${created.id}`), `DELETE request: ${JSON.stringify(cf.log)}`);
    assert(!cf.records.get(cf.zones[0].id).some((r) => r.id === created.id), 'record gone from the stand-in');
    await shot(page, 'records');

    // Copy the MX record into the other zone: the core rewrites its name for the target.
    cf.log.length = 0;
    await detail.locator('tr[data-record="rec00000000000000000000000000002"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Copy to domain/ }).click();
    const copy = page.locator('.bv-modal', { hasText: 'Copy MX loopback-shop.example' });
    await copy.locator('label', { hasText: 'loopback-blog.example' }).locator('input').check();
    await copy.getByRole('button', { name: 'Copy', exact: true }).click();
    await toast(page, 'Copied to 1 domain.');
    const copied = cf.records.get(cf.zones[1].id);
    assertEqual(copied.length, 1, 'records in the target zone');
    assertEqual(copied[0].name, 'loopback-blog.example', 'name rewritten for the target zone');
    assertEqual(copied[0].priority, 10, 'priority copied');
    assertEqual(copied[0].content, 'mx.loopback-blog.example', 'mail host rewritten for the target zone');

    // The zone file as the stand-in exports it.
    await detail.getByRole('button', { name: 'Export BIND' }).click();
    const exported = page.locator('.bv-modal', { hasText: 'Export DNS — loopback-shop.example' });
    await exported.getByText(/^\d+ records? in standard BIND format, exactly as Cloudflare returns it\.$/).waitFor();
    const bind = await exported.getByLabel('BIND zone file').inputValue();
    assert(bind.includes('loopback-shop.example.\t3600\tIN\tMX\t10\tmx.loopback-shop.example'), `exported text: ${bind}`);
    await exported.getByRole('button', { name: 'Close', exact: true }).first().click();

    // Back on the cards, the count followed (add +1, delete -1) without asking the core again.
    await detail.getByRole('button', { name: '← Back' }).click();
    await shop.getByText('2 DNS records').waitFor();

    // A purge of everything reaches the stand-in as one request for that zone.
    cf.log.length = 0;
    await page.getByRole('tab', { name: 'Cache' }).click();
    await page.locator(`.bv-cf-tick-row[data-zone="${cf.zones[0].id}"] input`).check();
    await page.getByRole('button', { name: 'Purge 1 domain' }).click();
    await page.locator('.bv-modal', { hasText: 'Purge everything?' }).getByRole('button', { name: 'Purge everything' }).click();
    await toast(page, 'Cache purged for 1 domain.');
    const purges = cf.log.filter((r) => r.path.endsWith('/purge_cache'));
    assertEqual(JSON.stringify(purges.map((r) => [r.method, r.path, r.body])), JSON.stringify([['POST', `/zones/${cf.zones[0].id}/purge_cache`, { purge_everything: true }]]), 'purge requests');
  }));

test('expiry warning over RDAP, zone settings with a rollback, access rules, analytics and a batch run against the stand-ins', () =>
  withStandIns(async ({ page, cf, rdap }) => {
    const [shop, blog] = cf.zones;
    // 21 days and some hours: the core counts whole days, the page warns at 30 and below.
    rdap.expiries.set(shop.name, new Date(Date.now() + 21 * 86400000 + 5 * 3600000).toISOString().replace(/\.\d+Z$/, 'Z'));
    await addToken(page);
    await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
    const card = (z) => page.locator(`.bv-cf-zone[data-zone="${z.id}"]`);
    await card(shop).waitFor();

    // Expiry: the manual check asks RDAP through the bootstrap's redirect for each zone.
    await page.getByRole('button', { name: 'Check expiry' }).click();
    await toast(page, 'Checked 2 domains — 1 expiring within 30 days — 1 with no published expiry.', 'warn');
    assert(rdap.log.includes(`/domain/${shop.name}`) && rdap.log.includes(`/registry/domain/${shop.name}`), `RDAP requests: ${rdap.log.join(', ')}`);
    await card(shop).locator('.bv-cf-expiry-badge', { hasText: '! 21d' }).waitFor();
    assert(await card(shop).evaluate((el) => el.classList.contains('expiry-warn')), 'the 21-day zone is not marked');
    await card(blog).locator('.bv-cf-expiry-line[title="no RDAP server for this TLD"]', { hasText: 'expiry unavailable' }).waitFor();
    await page.locator('.bv-cf-expiry-callout', { hasText: `1 domain expires within 30 days: ${shop.name} (21d).` }).waitFor();
    await shot(page, 'expiry');
    // What the core keeps survives a reload of the page.
    await page.reload();
    await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
    await card(shop).locator('.bv-cf-expiry-badge', { hasText: '! 21d' }).waitFor();

    // Settings: a change reaches the stand-in with Cloudflare's number; a refusal puts the switch back.
    await page.getByRole('tab', { name: 'Settings' }).click();
    const row = (id) => page.locator(`.bv-set-row[data-setting="${id}"]`);
    await row('browser_cache_ttl').waitFor();
    assertEqual(await page.locator('.bv-set-row').count(), 14, 'settings listed');
    cf.log.length = 0;
    await row('browser_cache_ttl').getByLabel('Browser Cache TTL').selectOption('2419200');
    await toast(page, 'Browser Cache TTL → 28 days.');
    const patched = cf.log.find((r) => r.method === 'PATCH');
    assertEqual(patched && patched.path, `/zones/${shop.id}/settings/browser_cache_ttl`, 'setting request');
    assertEqual(JSON.stringify(patched.body), '{"value":2419200}', 'setting body');
    assertEqual(shop.settings.browser_cache_ttl, 2419200, 'stored setting');
    await row('always_online').locator('.bv-toggle:not(.on)').waitFor();
    await row('always_online').getByRole('switch').click();
    await toast(page, `${shop.name}: cloudflare error [1015]: Always Online requires a paid plan`, 'bad');
    await row('always_online').locator('.bv-toggle:not(.on)').waitFor();
    assertEqual(shop.settings.always_online, 'off', 'refused setting at the stand-in');
    await shot(page, 'settings');

    // Access rules: the account's list, a block rule added after the question, then deleted.
    await page.getByRole('tab', { name: 'Firewall' }).click();
    const rules = page.locator('.bv-cf-rules tbody tr');
    await rules.filter({ hasText: 'XX' }).waitFor();
    await page.getByLabel('Value').fill('203.0.113.99');
    await page.getByLabel('Notes').fill('Load test box');
    await page.getByRole('button', { name: 'Add rule' }).click();
    await page.locator('.bv-modal', { hasText: 'Add Block rule?' }).getByRole('button', { name: 'Add rule' }).click();
    await toast(page, 'Block rule added for 203.0.113.99.');
    await rules.filter({ hasText: '203.0.113.99' }).waitFor();
    const account = cf.rules.get('account');
    assertEqual(JSON.stringify([account[0].mode, account[0].configuration, account[0].notes]), JSON.stringify(['block', { target: 'ip', value: '203.0.113.99' }, 'Load test box']), 'rule at the stand-in');
    await shot(page, 'firewall');
    await page.getByRole('button', { name: 'Delete rule for 203.0.113.99' }).click();
    await page.locator('.bv-modal', { hasText: 'Delete access rule?' }).getByRole('button', { name: 'Delete rule' }).click();
    await toast(page, 'Access rule for 203.0.113.99 deleted.');
    await rules.filter({ hasText: '203.0.113.99' }).waitFor({ state: 'detached' });
    assertEqual(account.length, 1, 'account rules after the delete');

    // Analytics: the totals are the stand-in's buckets summed by the core.
    cf.log.length = 0;
    await page.getByRole('tab', { name: 'Analytics' }).click();
    await page.getByRole('img', { name: /^Requests over time/ }).waitFor();
    const query = cf.log.find((r) => r.path === '/graphql');
    assert(query && query.body.variables.zoneTag === shop.id && /httpRequests1hGroups/.test(query.body.query), `analytics request: ${JSON.stringify(cf.log)}`);
    const n = cf.lastBuckets;
    assert(n >= 24 && n <= 25, `hourly buckets for a day: ${n}`);
    await page.getByText(`24h · ${n} buckets`).waitFor();
    await page.locator('.bv-cf-stat', { hasText: 'Requests' }).getByText((n * 1000).toLocaleString('en-US'), { exact: true }).waitFor();
    await page.locator('.bv-cf-stat', { hasText: 'Cached' }).getByText('25%', { exact: true }).waitFor();
    await page.locator('.bv-cf-stat', { hasText: 'Threats' }).getByText(String(n * 2), { exact: true }).waitFor();
    await page.getByRole('img', { name: 'Requests over time, peak 1000 requests' }).waitFor();
    await shot(page, 'analytics');

    // A batch run where the token may not edit one zone: applied on one, refused for lack of scope on
    // the other. The core answers such a zone as skipped and not ok, which the page counts under
    // both and shows with the error pill and the core's reason.
    blog.readOnly = true;
    cf.log.length = 0;
    await page.getByRole('tab', { name: 'Batch operations' }).click();
    await page.getByRole('button', { name: 'Select all' }).click();
    await page.getByLabel('Operation').selectOption('ssl-strict');
    await page.getByRole('button', { name: 'Run on 2 domains' }).click();
    await page.locator('.bv-modal', { hasText: 'Run "SSL → Strict" on 2 domains?' }).getByRole('button', { name: 'Run on 2' }).click();
    await toast(page, 'SSL → Strict: 1 applied, 1 skipped, 1 failed.', 'warn');
    await page.locator(`.bv-cf-results tr[data-zone="${blog.id}"]`).getByText(/^insufficient token scope .*\[9109\]: Unauthorized to access requested resource$/).waitFor();
    await page.locator(`.bv-cf-results tr[data-zone="${shop.id}"]`).getByText('SSL set to Full (strict)').waitFor();
    const sent = cf.log.filter((r) => r.method === 'PATCH').map((r) => `${r.path} ${JSON.stringify(r.body)}`).sort();
    assertEqual(sent.join('\n'), [`/zones/${blog.id}/settings/ssl {"value":"strict"}`, `/zones/${shop.id}/settings/ssl {"value":"strict"}`].sort().join('\n'), 'batch requests');
    assertEqual(blog.settings.ssl, 'flexible', 'the refused zone kept its mode');
    await shot(page, 'batch');
  }));

test('an RDAP server that accepts and never answers: the expiry check still ends, and each zone says why', async () => {
  // Connections are taken and held open without a byte, as a hung registry would.
  const held = new Set();
  let reached = 0;
  const silent = net.createServer((socket) => {
    reached++;
    held.add(socket);
    socket.on('close', () => held.delete(socket));
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  try {
    await withStandIns(
      async ({ page, cf }) => {
        await addToken(page);
        await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
        await page.locator(`.bv-cf-zone[data-zone="${cf.zones[0].id}"]`).waitFor();
        await page.getByRole('button', { name: 'Check expiry' }).click();
        await page.getByRole('button', { name: 'Checking…' }).waitFor();
        // The core's query limit (and one retry) bounds the check; the wait here only bounds the test.
        await page.locator('.bv-toast.ok', { hasText: 'Checked 2 domains — 2 with no published expiry.' }).waitFor({ timeout: 90000 });
        await page.getByRole('button', { name: 'Check expiry' }).waitFor();
        for (const z of cf.zones) {
          const line = page.locator(`.bv-cf-zone[data-zone="${z.id}"] .bv-cf-expiry-line`, { hasText: 'expiry unavailable' });
          await line.waitFor();
          assert(/^RDAP (request|read) failed: /.test(await line.getAttribute('title')), `reason for ${z.name}: ${await line.getAttribute('title')}`);
        }
        assert(reached >= cf.zones.length, `connections to the silent server: ${reached}`);
      },
      { rdapUrl: `https://127.0.0.1:${silent.address().port}` },
    );
  } finally {
    for (const s of held) s.destroy();
    await new Promise((resolve) => silent.close(resolve));
  }
});

await runAll();
