import { describe, expect, it } from 'vitest';
import {
  adjustedCount,
  batchOutcome,
  buildAddInput,
  buildEditedRecord,
  cachedShare,
  certificateDaysLeft,
  chartPaths,
  coverageHours,
  editFormFor,
  editTtlOptions,
  expiryBadge,
  expiryCallout,
  expiryCheckOutcome,
  expiryLevel,
  expiryLine,
  formatBytes,
  importOutcome,
  isStructuredRecord,
  purgeItems,
  purgeOutcome,
  settingDisplay,
  shortDataNotice,
  transferOutcome,
  type CfZone,
  type DnsRecord,
  recordCountText,
} from './cf';

const rec = (over: Partial<DnsRecord>): DnsRecord => ({ id: 'r1', zoneId: 'z1', type: 'A', name: 'www.example.com', content: '192.0.2.1', proxied: false, ttl: 300, ...over });

describe('formats', () => {
  it('shows a record count Cloudflare refused as unknown, and keeps it unknown through local changes', () => {
    expect([recordCountText(0), recordCountText(1), recordCountText(7), recordCountText(null)]).toEqual([
      '0 DNS records',
      '1 DNS record',
      '7 DNS records',
      'DNS records unknown',
    ]);
    expect([adjustedCount(3, -1), adjustedCount(0, -1), adjustedCount(2, 5), adjustedCount(null, 1)]).toEqual([2, 0, 7, null]);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [150 * 1024, '150 KB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [2048 * 1024 ** 5, '2048 PB'],
  ])('formatBytes(%d) = %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    ['0', 'Respect existing headers'],
    ['abc', 'Respect existing headers'],
    ['30', '0.5 minutes'],
    ['60', '1 minute'],
    ['1800', '30 minutes'],
    ['3600', '1 hour'],
    ['7200', '2 hours'],
    ['86400', '1 day'],
    ['691200', '8 days'],
    ['2419200', '28 days'],
    ['4838400', '2 months'],
    ['31536000', '1 year'],
  ])('browser cache TTL %s reads %s', (v, text) => expect(settingDisplay('browser_cache_ttl', v)).toBe(text));

  it('names security levels and TLS versions, other values as they are', () => {
    expect(settingDisplay('security_level', 'under_attack')).toBe("I'm under attack!");
    expect(settingDisplay('security_level', 'extreme')).toBe('extreme');
    expect(settingDisplay('min_tls_version', '1.2')).toBe('TLS 1.2');
    expect(settingDisplay('brotli', 'on')).toBe('on');
  });
});

describe('DNS record forms', () => {
  it('treats only non-plain types with data as structured', () => {
    expect(isStructuredRecord(rec({ type: 'SRV', data: { port: 5060 } }))).toBe(true);
    expect(isStructuredRecord(rec({ type: 'SRV', data: {} }))).toBe(false);
    expect(isStructuredRecord(rec({ type: 'MX', data: { priority: 1 } }))).toBe(false);
  });

  it('offers the record own odd TTL, and 30 s only on enterprise zones', () => {
    expect(editTtlOptions(120, false).map(([, l]) => l)).toEqual(['Auto', '120 sec', '60 sec', '300 sec', '3600 sec', '86400 sec']);
    expect(editTtlOptions(300, true).map(([v]) => v)).toEqual([1, 30, 60, 300, 3600, 86400]);
  });

  it.each([
    ['empty name', rec({}), { name: '  ' }, false, 'Name and content are required.'],
    ['empty content', rec({}), { content: ' ' }, false, 'Name and content are required.'],
    ['TTL 30 on a plain zone', rec({ ttl: 30 }), {}, false, 'TTL must be Auto or an integer from 60 to 86400 seconds.'],
    ['TTL above a day', rec({}), { ttl: 90000 }, true, 'TTL must be Auto or an integer from 30 to 86400 seconds.'],
    ['MX priority out of range', rec({ type: 'MX', priority: 10 }), { priority: '70000' }, false, 'Priority must be an integer from 0 to 65535.'],
    ['MX priority with a fraction', rec({ type: 'MX', priority: 10 }), { priority: '1.5' }, false, 'Priority must be an integer from 0 to 65535.'],
    ['SRV data not JSON', rec({ type: 'SRV', data: { port: 1 } }), { dataText: '{port' }, false, 'Structured data must be a valid JSON object.'],
    ['SRV data an array', rec({ type: 'SRV', data: { port: 1 } }), { dataText: '[1]' }, false, 'Structured data must be a valid JSON object.'],
    ['SRV data null', rec({ type: 'SRV', data: { port: 1 } }), { dataText: 'null' }, false, 'Structured data must be a valid JSON object.'],
  ])('refuses %s before sending', (_what, r, patch, enterprise, message) => {
    expect(buildEditedRecord(r, { ...editFormFor(r), ...patch }, enterprise)).toEqual({ error: message });
  });

  it('sends TTL 1 for a proxied record whatever TTL was chosen, and keeps an odd TTL of a TXT record', () => {
    const a = rec({ ttl: 3600 });
    const out = buildEditedRecord(a, { ...editFormFor(a), proxied: true, ttl: 300 }, false);
    expect(out).toEqual({ record: { ...a, proxied: true, ttl: 1 } });
    const txt = rec({ type: 'TXT', ttl: 120, content: 'v=spf1 -all' });
    expect(buildEditedRecord(txt, { ...editFormFor(txt), proxied: true }, false)).toEqual({ record: { ...txt, proxied: false, ttl: 120 } });
  });

  it('keeps the old MX priority when the field is cleared, and edits SRV data as JSON', () => {
    const mx = rec({ type: 'MX', priority: 10, content: 'mail.example.com' });
    expect(buildEditedRecord(mx, { ...editFormFor(mx), priority: '' }, false)).toMatchObject({ record: { priority: 10 } });
    expect(buildEditedRecord(mx, { ...editFormFor(mx), priority: '5' }, false)).toMatchObject({ record: { priority: 5 } });
    const srv = rec({ type: 'SRV', content: '', priority: 1, data: { priority: 1, weight: 5, port: 5060, target: 'sip.example.com' } });
    const form = editFormFor(srv);
    expect(form.dataText).toBe(JSON.stringify(srv.data, null, 2));
    const out = buildEditedRecord(srv, { ...form, dataText: '{"priority":2,"weight":5,"port":5061,"target":"sip.example.com"}' }, false);
    expect(out).toEqual({ record: { ...srv, data: { priority: 2, weight: 5, port: 5061, target: 'sip.example.com' } } });
  });

  it('builds the add input with trimmed fields, priority only for MX and SRV', () => {
    expect(buildAddInput('z1', { type: 'TXT', name: ' a.example.com ', content: ' hi ', proxied: true, ttl: 1, priority: '' })).toEqual({
      input: { zoneId: 'z1', type: 'TXT', name: 'a.example.com', content: 'hi', proxied: true, ttl: 1 },
    });
    expect(buildAddInput('z1', { type: 'MX', name: 'example.com', content: 'mx.example.com', proxied: false, ttl: 300, priority: '' })).toMatchObject({ input: { priority: 0 } });
    expect(buildAddInput('z1', { type: 'A', name: 'x', content: '  ', proxied: true, ttl: 1, priority: '' })).toEqual({ error: 'Name and content are required.' });
  });
});

describe('outcome messages', () => {
  const r = (ok: boolean) => ({ zoneId: 'z', zoneName: 'z', ok, message: '' });
  it.each([
    [[r(true)], 'copy', 'Copied to 1 domain.', 'ok'],
    [[r(true), r(true)], 'cut', 'Moved to 2 domains.', 'ok'],
    [[r(true), r(false), r(true)], 'cut', 'Moved to 2, failed for 1.', 'warn'],
    [[r(false)], 'copy', 'Copied to 0, failed for 1.', 'bad'],
  ] as const)('transfer %#', (results, mode, msg, kind) => expect(transferOutcome([...results], mode)).toEqual({ msg, kind }));

  it('counts imports, batch runs and purges', () => {
    expect(importOutcome({ added: 0, failed: 3, errors: ['a', 'b', 'c'] }, 'example.com')).toEqual({ msg: 'Imported 0 records, 3 failed.', kind: 'bad' });
    expect(importOutcome({ added: 1, failed: 0, errors: [] }, 'example.com')).toEqual({ msg: 'Imported 1 record into example.com.', kind: 'ok' });
    const b = (ok: boolean, skipped: boolean) => ({ zoneId: 'z', zoneName: 'z', ok, skipped, message: '' });
    expect(batchOutcome('WAF on', [b(true, false), b(true, true)])).toEqual({ msg: 'WAF on: 1 applied, 1 skipped, 0 failed.', kind: 'ok' });
    expect(batchOutcome('WAF on', [b(true, false), b(false, true)])).toEqual({ msg: 'WAF on: 1 applied, 1 skipped, 1 failed.', kind: 'warn' });
    expect(purgeOutcome([r(true), r(false), r(false)])).toEqual({ msg: 'Purged 1 of 3 domains, 2 failed.', kind: 'warn' });
    expect(purgeOutcome([r(true)])).toEqual({ msg: 'Cache purged for 1 domain.', kind: 'ok' });
    expect(purgeOutcome([r(false)])).toEqual({ msg: 'Purged 0 of 1 domains, 1 failed.', kind: 'bad' });
    expect(purgeItems('a.css, b.css\n\n  c.js ,')).toEqual(['a.css', 'b.css', 'c.js']);
  });
});

describe('domain expiry', () => {
  const e = (zoneId: string, daysLeft?: number, extra: object = {}) => ({ zoneId, domain: `${zoneId}.example`, expiresOn: '2030-01-01T00:00:00Z', ...(daysLeft !== undefined ? { daysLeft } : {}), ...extra });
  it.each([
    [undefined, 'unknown'],
    [e('a', 3, { error: 'lookup failed' }), 'unknown'],
    [e('a'), 'unknown'],
    [e('a', -3), 'crit'],
    [e('a', 0), 'crit'],
    [e('a', 7), 'crit'],
    [e('a', 8), 'warn'],
    [e('a', 30), 'warn'],
    [e('a', 31), 'ok'],
  ])('level of %j is %s', (entry, level) => expect(expiryLevel(entry as any)).toBe(level));

  it('words badges and lines by days left', () => {
    expect(expiryBadge(e('a', 1))?.text).toBe('! 1d');
    expect(expiryBadge(e('a', 1))?.title).toContain('expires in 1 day (');
    expect(expiryBadge(e('a', -3))).toMatchObject({ text: '! expired' });
    expect(expiryBadge(e('a', 31))).toBeNull();
    expect(expiryLine(e('a', 7), false)).toMatchObject({ tone: 'bad', bold: 'expires in 7 days', text: expect.stringContaining(' — renew now · ') });
    expect(expiryLine(e('a', 0), false)).toMatchObject({ bold: 'expires in 0 days' });
    expect(expiryLine(e('a', -3), false)).toMatchObject({ bold: 'expired 3 days ago' });
    expect(expiryLine(undefined, true).text).toBe('checking registration expiry…');
    expect(expiryLine(undefined, false).text).toBe('expiry not checked yet');
    expect(expiryLine({ zoneId: 'a', domain: 'a' }, false).text).toBe('expiry not published');
  });

  it('summarises expired and due domains in zone order by days left, ignoring zones not listed', () => {
    const zones = ['a', 'b', 'c'].map((id) => ({ id, name: id }) as CfZone);
    const map = { a: e('a', 20), b: e('b', -3), c: e('c', 31), x: e('x', 1) };
    expect(expiryCallout(zones, map)).toEqual({
      tone: 'bad',
      expired: { head: '1 domain has EXPIRED', rest: ': b.example (3d ago).' },
      due: { head: '1 domain', rest: ' expires within 30 days: a.example (20d).' },
    });
    expect(expiryCallout(zones, { a: e('a', 20) })?.tone).toBe('');
    expect(expiryCallout(zones, { c: e('c', 31) })).toBeNull();
    expect(expiryCheckOutcome([e('a', 10), { zoneId: 'b', domain: 'b' }])).toEqual({
      msg: 'Checked 2 domains — 1 expiring within 30 days — 1 with no published expiry.',
      kind: 'warn',
    });
    expect(expiryCheckOutcome([e('a', 100)])).toEqual({ msg: 'Checked 1 domain.', kind: 'ok' });
  });
});

describe('analytics and certificates', () => {
  const at = (h: number) => new Date(Date.UTC(2026, 0, 1) + h * 3_600_000).toISOString();
  it('measures the returned span and warns when it is short of the range', () => {
    const eightDays = Array.from({ length: 8 }, (_, i) => ({ ts: at(i * 24), requests: 1, threats: 0 }));
    expect(coverageHours(eightDays)).toBe(192);
    expect(shortDataNotice(eightDays, 720, '30d')).toContain('about 8 day(s) of data for this 30d request');
    expect(shortDataNotice(eightDays, 168, '7d')).toBeNull();
    expect(coverageHours([{ ts: at(0), requests: 1, threats: 0 }])).toBeNull();
    expect(coverageHours([{ ts: 'x', requests: 1, threats: 0 }, { ts: at(1), requests: 1, threats: 0 }])).toBeNull();
    expect(cachedShare(0, 0)).toBe(0);
    expect(cachedShare(200, 150)).toBe(75);
  });

  it('draws one point at the middle and a series without threats on the base line', () => {
    expect(chartPaths([{ ts: at(0), requests: 5, threats: 0 }]).line).toBe('M500.0 6.0');
    const p = chartPaths([
      { ts: at(0), requests: 0, threats: 0 },
      { ts: at(1), requests: 10, threats: 0 },
    ]);
    expect(p.line).toBe('M0.0 144.0 L1000.0 6.0');
    expect(p.threats).toBe('M0.0 144.0 L1000.0 144.0');
    expect(p.area).toBe('M0.0 144.0 L1000.0 6.0 L1000.0 150.0 L0.0 150.0 Z');
    expect([p.peakRequests, p.peakThreats]).toEqual([10, 0]);
  });

  it('counts certificate days rounded up, NaN when unreadable', () => {
    const now = Date.UTC(2026, 0, 1);
    expect(certificateDaysLeft(new Date(now + 29.2 * 86_400_000).toISOString(), now)).toBe(30);
    expect(certificateDaysLeft(new Date(now - 2 * 86_400_000).toISOString(), now)).toBe(-2);
    expect(certificateDaysLeft('soon', now)).toBeNaN();
  });
});
