import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDemoBackend } from './demo';
import { settle as settleAfter } from '../testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const settle = <T>(p: Promise<T>) => settleAfter(p, 20000);
const refusal = async (p: Promise<unknown>) => {
  try {
    await settle(p);
  } catch (e) {
    return (e as Error).message;
  }
  throw new Error('not refused');
};

const NW = 'z_nwd0001'; // Free, active
const BL = 'z_brl0002'; // Free, active
const KS = 'z_kst0003'; // Pro, active
const HB = 'z_hbr0004'; // Free, pending

describe('preview Cloudflare zones and records', () => {
  it('refuses every call without a Cloudflare token, with the core sentence', async () => {
    const d = createDemoBackend({ fresh: true });
    expect(await refusal(d.listZones())).toBe('No Cloudflare token configured — add one under Authentications');
  });

  it('adds, updates, moves and deletes records and keeps the zone counts', async () => {
    const d = createDemoBackend({ fresh: false });
    const added = await settle(d.addRecord({ zoneId: NW, type: 'CNAME', name: 'cdn.northwind.example', content: 'assets.northwind.example', proxied: true, ttl: 1 }));
    expect(added.id).toMatch(/^r_[0-9a-z]{7}$/);
    const count = async (id: string) => (await settle(d.listZones())).find((z: any) => z.id === id)!.recordCount;
    expect(await count(NW)).toBe(7);
    expect(await settle(d.updateRecord({ ...added, content: 'edge.northwind.example' }))).toMatchObject({ id: added.id, content: 'edge.northwind.example' });
    expect(await refusal(d.updateRecord({ ...added, zoneId: BL }))).toBe('DNS record not found');

    const results = await settle(d.transferRecord(added.id, [BL, 'z_missing'], 'cut'));
    expect(results).toEqual([
      { zoneId: BL, zoneName: 'brightlane.example', ok: true, message: 'moved as cdn.brightlane.example' },
      { zoneId: 'z_missing', zoneName: 'z_missing', ok: false, message: 'z_missing: zone not found (code 1049)' },
    ]);
    const moved = (await settle(d.listRecords(BL))).find((r: any) => r.name === 'cdn.brightlane.example')!;
    expect(moved.content).toBe('edge.brightlane.example');
    expect([await count(NW), await count(BL)]).toEqual([6, 4]);
    await settle(d.deleteRecord(moved.id));
    expect(await count(BL)).toBe(3);
    expect(await settle(d.transferRecord('r_gone', [BL], 'copy'))).toEqual([{ zoneId: BL, zoneName: 'brightlane.example', ok: false, message: 'source record not found' }]);
  });

  it('exports the zone as BIND text and imports lines, reporting the refused ones in order', async () => {
    const d = createDemoBackend({ fresh: false });
    const exp = await settle(d.exportDns(NW));
    expect(exp.records).toBe(6);
    expect(exp.bind).toContain(';; Domain:     northwind.example.');
    expect(exp.bind).toContain('northwind.example.\t3600\tIN\tMX\t10\tmail.northwind.example');
    expect(exp.bind).toContain('northwind.example.\t3600\tIN\tTXT\t"v=spf1 mx -all"');
    const text = [
      '$TTL 3600',
      '; a comment',
      'app.kestrel.example. 300 IN A 192.0.2.7 ; web',
      'www 300 IN A 192.0.2.1',
      'kestrel.example. 3600 IN SOA ns1 host 1 2 3 4 5',
      'kestrel.example. 300 IN MX 20 mx.kestrel.example.',
      'svc.kestrel.example. IN LOC 52 22 23 N',
      'bare.kestrel.example. A',
      'txt.kestrel.example 60 in txt "hello world"',
    ].join('\r\n');
    const r = await settle(d.importDns(KS, text, true));
    expect(r).toEqual({
      zoneId: KS,
      added: 3,
      failed: 3,
      errors: ['line 4: "www" is not inside kestrel.example', 'line 7: unsupported record type "LOC"', 'line 8: could not parse "bare.kestrel.example. A"'],
    });
    const list = await settle(d.listRecords(KS));
    expect(list.find((x: any) => x.name === 'app.kestrel.example')).toMatchObject({ proxied: true, ttl: 1 });
    expect(list.find((x: any) => x.type === 'MX')).toMatchObject({ priority: 20, content: 'mx.kestrel.example.', proxied: false, ttl: 300 });
    expect(list.find((x: any) => x.type === 'TXT')).toMatchObject({ content: 'hello world', ttl: 60 });
    expect(await refusal(d.importDns(KS, '  ', false))).toBe('kestrel.example: nothing to import — paste a BIND zone file first.');
  });
});

describe('preview Cloudflare batch runs, purges and settings', () => {
  it('skips zones already in the asked state', async () => {
    const d = createDemoBackend({ fresh: false });
    const out = await settle(d.batchOperation('ssl-strict', [KS, BL]));
    expect(out).toEqual([
      { zoneId: KS, zoneName: 'kestrel.example', ok: true, skipped: true, message: 'already strict' },
      { zoneId: BL, zoneName: 'brightlane.example', ok: true, skipped: false, message: 'SSL → strict' },
    ]);
  });

  it('refuses bad purge scopes before touching a zone and answers per zone after', async () => {
    const d = createDemoBackend({ fresh: false });
    const many = Array.from({ length: 31 }, (_, i) => `https://kestrel.example/${i}.css`);
    expect(await refusal(d.purgeCache([KS], { kind: 'urls', values: many }))).toBe('Cloudflare accepts at most 30 items per purge request (code 1012).');
    expect(await refusal(d.purgeCache([], { kind: 'everything' }))).toBe('Select at least one domain to purge.');
    expect(await refusal(d.purgeCache([KS], { kind: 'tags', values: [' '] }))).toBe('Provide at least one cache-tag to purge.');
    const prefixes = await settle(d.purgeCache([KS, NW, HB], { kind: 'prefixes', values: ['kestrel.example/a', 'kestrel.example/b'] }));
    expect(prefixes.map((r: any) => [r.ok, r.message])).toEqual([
      [true, 'purged 2 prefixes'],
      [false, 'northwind.example: Prefix purge is not available on the Free plan (code 1122)'],
      [false, 'harbor.example: zone is not active — purge unavailable while status is "pending" (code 1049)'],
    ]);
    const urls = await settle(d.purgeCache([NW], { kind: 'urls', values: ['https://northwind.example/a.css', 'https://other.example/b.css'] }));
    expect(urls[0].message).toBe('northwind.example: "https://other.example/b.css" is not a valid URL for this zone (code 1012)');
  });

  it('keeps zone settings per zone and refuses what the plan or status does not allow', async () => {
    const d = createDemoBackend({ fresh: false });
    const list = await settle(d.listZoneSettings(NW));
    expect(list.map((s: any) => s.id)).toHaveLength(14);
    expect(list.find((s: any) => s.id === '0rtt')!.editable).toBe(false);
    expect(list.find((s: any) => s.id === 'browser_cache_ttl')).toMatchObject({ value: '14400', kind: 'select' });
    expect(await refusal(d.setZoneSetting(NW, '0rtt', 'on'))).toBe('northwind.example: 0-RTT Connection Resumption is not available on the Free plan (code 1015)');
    expect(await refusal(d.setZoneSetting(KS, 'security_level', 'extreme'))).toBe('kestrel.example: "extreme" is not a valid Security Level value (code 1007)');
    expect(await refusal(d.setZoneSetting(HB, 'brotli', 'off'))).toBe('harbor.example: settings are read-only while the zone status is "pending" (code 1049)');
    expect(await refusal(d.setZoneSetting(KS, 'rocket', 'on'))).toBe('kestrel.example: unknown zone setting "rocket" (code 1006)');
    expect(await settle(d.setZoneSetting(BL, 'always_use_https', 'on'))).toMatchObject({ value: 'on' });
    expect((await settle(d.listZones())).find((z: any) => z.id === BL)!.alwaysHttps).toBe(true);
    expect((await settle(d.listZoneSettings(BL))).find((s: any) => s.id === 'always_use_https')!.value).toBe('on');
  });
});

describe('preview access rules, analytics and domain expiry', () => {
  it('adds rules first in their list with the derived target and refuses duplicates and odd ranges', async () => {
    const d = createDemoBackend({ fresh: false });
    const r = await settle(d.addAccessRule({ mode: 'block', value: ' aq ', notes: '' }, KS));
    expect(r).toMatchObject({ target: 'country', value: 'AQ', scope: 'zone' });
    expect((await settle(d.listAccessRules(KS)))[0].id).toBe(r.id);
    expect(await refusal(d.addAccessRule({ mode: 'block', value: '198.51.100.23' }))).toBe('the account: an access rule for "198.51.100.23" already exists (code 10009)');
    expect(await refusal(d.addAccessRule({ mode: 'block', value: '10.0.0.0/8' }))).toBe('the account: IP ranges must be /16 or /24 (code 10009)');
    expect((await settle(d.addAccessRule({ mode: 'challenge', value: 'as64501' }))).target).toBe('asn');
    expect(await refusal(d.removeAccessRule(r.id))).toBe('the account: access rule not found (code 10001)');
    await settle(d.removeAccessRule(r.id, KS));
  });

  it('answers 24, 28 and 30 buckets, the same figures for the same zone and range', async () => {
    const d = createDemoBackend({ fresh: false, now: () => Date.UTC(2026, 5, 1, 12) });
    const day = await settle(d.zoneAnalytics(KS, 24));
    expect(day.series).toHaveLength(24);
    expect((await settle(d.zoneAnalytics(KS, 48))).series).toHaveLength(28);
    expect((await settle(d.zoneAnalytics(KS, 720))).series).toHaveLength(30);
    expect(await settle(d.zoneAnalytics(KS, 24))).toEqual(day);
    expect(day.requests).toBe(day.series.reduce((a: number, p: any) => a + p.requests, 0));
    expect(day.cachedRequests).toBeLessThan(day.requests);
  });

  it('warns once per threshold when a refresh finds a domain close to expiry', async () => {
    const d = createDemoBackend({ fresh: false });
    const events: any[] = [];
    const stop = d.onDomainExpiry((e: any) => events.push(e));
    const first = await settle(d.refreshDomainExpiry(KS));
    expect(first).toEqual([expect.objectContaining({ zoneId: KS, daysLeft: 21, registrar: 'Sample Registrar GmbH' })]);
    expect(events).toHaveLength(1);
    const notes = await settle(d.listNotifications());
    const mine = notes.filter((n: any) => n.kind === 'cloudflare');
    expect(mine).toEqual([expect.objectContaining({ title: 'Domain "kestrel.example" expires in 21 days', severity: 'warn' })]);
    expect(mine[0].body).toMatch(/^Registration ends \d{4}-\d{2}-\d{2} at Sample Registrar GmbH\. Renew it\.$/);
    await settle(d.refreshDomainExpiry(KS));
    expect((await settle(d.listNotifications())).filter((n: any) => n.kind === 'cloudflare')).toHaveLength(1);
    const all = await settle(d.refreshDomainExpiry());
    expect(all.map((e: any) => e.zoneId)).toEqual([NW, BL, KS, HB]);
    expect(all[3]).toMatchObject({ error: 'no RDAP server for this TLD' });
    expect(await refusal(d.refreshDomainExpiry('z_nope'))).toBe('z_nope: zone not found (code 1049)');
    stop();
  });
});
