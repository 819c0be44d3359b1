// A zone with 10,000 DNS records on the Cloudflare page: the real core (the browser test host) reads
// them from the Cloudflare stand-in on loopback (100 pages of 100), and Chromium draws the table.
// Prints the core's list_records time, the page's time from the click on the zone card to its first
// page of rows on screen, the time to turn to the next page, and the ratio of page to core.
//   node bench/cloudflare_records.mjs [--records 10000] [--runs 3]
// Needs a Secret Service on the session bus (bench/cloudflare_records.sh provides one).
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CloudflareStandIn, makeCa } from '../tests/e2e/cf_standin.mjs';
import { fillRecords } from './cf_records.mjs';
import { launchChromium, startHost, stopChild, websocketAdapter } from '../tests/e2e/harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const count = arg('records', 10000);
const runs = arg('runs', 3);
const token = `cf-bench-${crypto.randomBytes(6).toString('hex')}`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-cf-bench-'));
const cf = new CloudflareStandIn(makeCa(dir), token);
const zone = fillRecords(cf, count);
let host;
let browser;
try {
  const api = await cf.start();
  host = await startHost({ extraArgs: ['--cloudflare-api', api, '--extra-ca', path.join(dir, 'ca.pem')] });
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1320, height: 860 } });
  await context.addInitScript({ content: websocketAdapter(host.token) });
  const page = await context.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(host.url);
  const invoke = (command, args) =>
    page.evaluate(([c, a]) => window.__BREVANE_BRIDGE__.invoke(c, JSON.stringify(a)).then((t) => (t ? JSON.parse(t) : null)), [command, args]);
  await invoke('register', {
    input: { username: 'admin', password: 'bench-pass-12', displayName: 'Bench', email: '', org: { name: 'Bench', contactEmail: '', website: '', phone: '', address: '' } },
  });
  await invoke('add_auth', { input: { name: 'Bench token', kind: 'cf-token', hint: '', secret: token } });
  await page.reload();
  await page.locator('.bv-topbar').waitFor();

  const core = [];
  const drawn = [];
  const paged = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    const list = await invoke('list_records', { zoneId: zone.id });
    core.push(performance.now() - t0);
    if (list.length !== count) throw new Error(`list_records answered ${list.length} records`);

    await page.locator('.bv-nav-item[data-section="cloudflare"]').click();
    const card = page.locator(`.bv-cf-zone[data-zone="${zone.id}"]`);
    await card.waitFor();
    const t1 = await page.evaluate(() => performance.now());
    await card.click();
    await page.waitForFunction(() => document.querySelector('.bv-pager')?.textContent.includes(' records'), null, { polling: 'raf' });
    const t2 = await page.evaluate(() => performance.now());
    drawn.push(t2 - t1);
    // The next page of rows, drawn from the list already in the page.
    const first = await page.locator('.bv-cf-records tbody tr').first().getAttribute('data-record');
    const t3 = await page.evaluate(() => performance.now());
    await page.getByRole('button', { name: 'Next' }).click();
    await page.waitForFunction((id) => document.querySelector('.bv-cf-records tbody tr')?.getAttribute('data-record') !== id, first, { polling: 'raf' });
    paged.push((await page.evaluate(() => performance.now())) - t3);
    await page.getByRole('button', { name: '← Back' }).click();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const c = median(core);
  const d = median(drawn);
  console.log(`records: ${count}, runs: ${runs}`);
  console.log(`core list_records (100 pages from the stand-in): ${c.toFixed(0)} ms`);
  console.log(`page, click to the first page of rows drawn:    ${d.toFixed(0)} ms`);
  console.log(`page, "Next" to the next page of rows drawn:     ${median(paged).toFixed(0)} ms`);
  console.log(`ratio page / core: ${(d / c).toFixed(2)}`);
} finally {
  if (browser) await browser.close();
  if (host) await stopChild(host.child);
  await cf.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
