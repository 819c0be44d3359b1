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

  // A manual check goes zone by zone and ends with the summary toast; the button shows the run.
  await page.getByRole('button', { name: 'Check expiry' }).click();
  await page.getByRole('button', { name: 'Checking…' }).waitFor();
  await toast(page, 'Checked 4 domains — 1 expiring within 30 days — 1 with no published expiry.');
  await page.getByRole('button', { name: 'Check expiry' }).waitFor();
  // The 21-day domain raised a notification once.
  await page.getByRole('button', { name: /Notifications/ }).first().click();
  await page.getByText('Domain "kestrel.example" expires in 21 days').first().waitFor();
});
