// The browser preview's Cloudflare account and domain-expiry monitor: zones, DNS records, batch runs,
// purges, zone settings, access rules, rulesets, certificates, analytics and RDAP expiry, all in
// memory. Refusals imitate the provider's wording so the pages show realistic errors.
const DAY = 86_400_000;
const HOUR = 3_600_000;

export interface CfSimContext {
  // The preview's whole state (zones land in state.zones, which the scheduler also reads).
  state: any;
  fresh: boolean;
  now: () => number;
  wait: (ms: number) => Promise<void>;
  refuse: (message: string) => Promise<never>;
  copy: <T>(v: T) => T;
  randomId: (prefix: string) => string;
  notify: (input: { kind: string; title: string; body: string; severity: string }) => void;
  expiryHandlers: Set<(p: any) => void>;
}

// 32-bit FNV-1a of a text.
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h >>> 0;
}

// The mulberry32 output for one 32-bit state, as a fraction in [0, 1).
export function mulberry32(state: number): number {
  let a = (state | 0) + 0x6d2b79f5;
  a |= 0;
  let t = Math.imul(a ^ (a >>> 15), 1 | a);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

type SettingDef = { id: string; label: string; kind: 'toggle' | 'select'; options?: string[]; def: (z: any) => string };
const TOGGLE = ['on', 'off'];
export const SIM_SETTINGS: SettingDef[] = [
  { id: 'development_mode', label: 'Development Mode', kind: 'toggle', def: () => 'off' },
  { id: 'always_use_https', label: 'Always Use HTTPS', kind: 'toggle', def: (z) => (z.alwaysHttps ? 'on' : 'off') },
  { id: 'automatic_https_rewrites', label: 'Automatic HTTPS Rewrites', kind: 'toggle', def: (z) => (z.sslMode === 'off' ? 'off' : 'on') },
  { id: 'min_tls_version', label: 'Minimum TLS Version', kind: 'select', options: ['1.0', '1.1', '1.2', '1.3'], def: (z) => (z.plan === 'Free' ? '1.0' : '1.2') },
  { id: 'tls_1_3', label: 'TLS 1.3', kind: 'toggle', def: () => 'on' },
  { id: 'opportunistic_encryption', label: 'Opportunistic Encryption', kind: 'toggle', def: () => 'on' },
  { id: 'brotli', label: 'Brotli', kind: 'toggle', def: () => 'on' },
  { id: 'http3', label: 'HTTP/3 (with QUIC)', kind: 'toggle', def: (z) => (z.plan === 'Free' ? 'off' : 'on') },
  { id: '0rtt', label: '0-RTT Connection Resumption', kind: 'toggle', def: () => 'off' },
  { id: 'ipv6', label: 'IPv6 Compatibility', kind: 'toggle', def: () => 'on' },
  { id: 'websockets', label: 'WebSockets', kind: 'toggle', def: () => 'on' },
  {
    id: 'security_level',
    label: 'Security Level',
    kind: 'select',
    options: ['off', 'essentially_off', 'low', 'medium', 'high', 'under_attack'],
    def: (z) => (z.wafEnabled ? 'high' : 'medium'),
  },
  {
    id: 'browser_cache_ttl',
    label: 'Browser Cache TTL',
    kind: 'select',
    options: ['0', '1800', '3600', '7200', '14400', '28800', '43200', '86400', '172800', '691200', '2419200', '31536000'],
    def: (z) => (z.plan === 'Free' ? '14400' : '3600'),
  },
  { id: 'always_online', label: 'Always Online', kind: 'toggle', def: () => 'on' },
];

const ADD_TYPES = new Set(['A', 'AAAA', 'CNAME', 'TXT', 'MX', 'NS', 'SRV', 'CAA']);
const proxiable = (t: string) => t === 'A' || t === 'AAAA' || t === 'CNAME';

export function cloudflareSeed(load: number) {
  const iso = (ms: number) => new Date(ms).toISOString();
  const zones = [
    { id: 'z_nwd0001', name: 'northwind.example', status: 'active', plan: 'Free', sslMode: 'full', wafEnabled: true, alwaysHttps: true, recordCount: 6 },
    { id: 'z_brl0002', name: 'brightlane.example', status: 'active', plan: 'Free', sslMode: 'flexible', wafEnabled: false, alwaysHttps: false, recordCount: 3 },
    { id: 'z_kst0003', name: 'kestrel.example', status: 'active', plan: 'Pro', sslMode: 'strict', wafEnabled: true, alwaysHttps: true, recordCount: 9 },
    { id: 'z_hbr0004', name: 'harbor.example', status: 'pending', plan: 'Free', sslMode: 'off', wafEnabled: false, alwaysHttps: false, recordCount: 2 },
  ];
  const rec = (zoneId: string, id: string, type: string, name: string, content: string, proxied: boolean, ttl: number, priority?: number) => ({
    id,
    zoneId,
    type,
    name,
    content,
    proxied,
    ttl,
    ...(priority !== undefined ? { priority } : {}),
  });
  const records: Record<string, any[]> = {
    z_nwd0001: [
      rec('z_nwd0001', 'r_nwd0001', 'A', 'northwind.example', '203.0.113.10', true, 1),
      rec('z_nwd0001', 'r_nwd0002', 'A', 'www.northwind.example', '203.0.113.10', true, 1),
      rec('z_nwd0001', 'r_nwd0003', 'A', 'api.northwind.example', '203.0.113.24', false, 300),
      rec('z_nwd0001', 'r_nwd0004', 'CNAME', 'shop.northwind.example', 'northwind.example', true, 1),
      rec('z_nwd0001', 'r_nwd0005', 'MX', 'northwind.example', 'mail.northwind.example', false, 3600, 10),
      rec('z_nwd0001', 'r_nwd0006', 'TXT', 'northwind.example', 'v=spf1 mx -all', false, 3600),
    ],
    z_brl0002: [
      rec('z_brl0002', 'r_brl0001', 'A', 'brightlane.example', '198.51.100.40', false, 3600),
      rec('z_brl0002', 'r_brl0002', 'A', 'www.brightlane.example', '198.51.100.40', false, 300),
      rec('z_brl0002', 'r_brl0003', 'TXT', 'brightlane.example', 'site-verification=4f2a9c', false, 3600),
    ],
    z_kst0003: [],
    z_hbr0004: [],
  };
  const rule = (id: string, mode: string, target: string, value: string, notes: string, daysAgo: number, scope: string) => ({
    id,
    mode,
    target,
    value,
    notes,
    addedOn: iso(load - daysAgo * DAY),
    scope,
  });
  const rules: Record<string, any[]> = {
    account: [
      rule('ar_acc0001', 'block', 'ip', '198.51.100.23', 'Credential stuffing from this address', 2, 'account'),
      rule('ar_acc0002', 'challenge', 'country', 'AQ', 'No customers in this region', 9, 'account'),
      rule('ar_acc0003', 'whitelist', 'ip', '203.0.113.8', 'Office uplink', 14, 'account'),
      rule('ar_acc0004', 'js_challenge', 'asn', 'AS64500', 'Scraper network', 21, 'account'),
    ],
    z_nwd0001: [
      rule('ar_nwd0001', 'block', 'ip_range', '198.51.100.0/24', 'Abusive hosting range', 5, 'zone'),
      rule('ar_nwd0002', 'managed_challenge', 'country', 'BV', 'Checkout fraud', 12, 'zone'),
    ],
    z_kst0003: [rule('ar_kst0001', 'whitelist', 'ip', '192.0.2.44', 'Uptime monitor', 7, 'zone')],
  };
  const dated = (zoneId: string, domain: string, days: number, registrar: string, statuses: string[]) => ({
    domain,
    zoneId,
    checkedAt: iso(load - 3 * HOUR),
    statuses,
    expiresOn: iso(load + days * DAY - HOUR),
    daysLeft: days,
    registrar,
  });
  const expiry = [
    dated('z_nwd0001', 'northwind.example', 350, 'Sample Registrar GmbH', ['client transfer prohibited']),
    dated('z_brl0002', 'brightlane.example', 84, 'Example Names Inc.', ['active', 'client update prohibited']),
    dated('z_kst0003', 'kestrel.example', 21, 'Sample Registrar GmbH', ['client transfer prohibited']),
    { domain: 'harbor.example', zoneId: 'z_hbr0004', checkedAt: iso(load - 4 * HOUR), statuses: [], error: 'no RDAP server for this TLD' },
  ];
  return { zones, records, rules, expiry };
}

export function cloudflareSimulation(ctx: CfSimContext): Record<string, (...args: any[]) => any> {
  const { state: s, now, wait, refuse, copy, randomId } = ctx;
  const seed = cloudflareSeed(now());
  if (!ctx.fresh && s.zones.length === 0) s.zones.push(...seed.zones);
  const records: Record<string, any[]> = ctx.fresh ? {} : seed.records;
  const rules: Record<string, any[]> = ctx.fresh ? { account: [] } : seed.rules;
  const expiry = new Map<string, any>(ctx.fresh ? [] : seed.expiry.map((e) => [e.zoneId, e]));
  const seedExpiry = new Map<string, any>(seed.expiry.map((e) => [e.zoneId, e]));
  const settings = new Map<string, Record<string, string>>();
  const warned = new Map<string, number>();

  const nowIso = () => new Date(now()).toISOString();
  const between = (a: number, b: number) => wait(a + Math.random() * (b - a));
  const zone = (id: string) => s.zones.find((z: any) => z.id === id);
  const notFound = (id: string) => `${id}: zone not found (code 1049)`;
  const daysTo = (ts: string) => Math.ceil((new Date(ts).getTime() - now()) / DAY);
  const listOf = (zoneId: string) => (records[zoneId] ??= []);
  const bump = (z: any, by: number) => {
    if (z) z.recordCount = Math.max(0, Number(z.recordCount || 0) + by);
  };

  const valuesOf = (z: any) => {
    let v = settings.get(z.id);
    if (!v) {
      v = {};
      for (const d of SIM_SETTINGS) v[d.id] = d.def(z);
      settings.set(z.id, v);
    }
    return v;
  };
  const editable = (z: any, id: string) => z.status === 'active' && !(id === '0rtt' && z.plan === 'Free');
  const settingOf = (z: any, d: SettingDef) => ({
    id: d.id,
    label: d.label,
    kind: d.kind,
    value: valuesOf(z)[d.id],
    editable: editable(z, d.id),
    ...(d.kind === 'select' ? { options: [...(d.options ?? [])] } : {}),
  });

  const renamed = (name: string, from: string, to: string) => (name.endsWith(from) ? name.slice(0, name.length - from.length) + to : `${name}.${to}`);

  const warnStep = (e: any) => {
    if (typeof e.daysLeft !== 'number') return;
    const threshold = e.daysLeft <= 7 ? 7 : e.daysLeft <= 30 ? 30 : null;
    if (threshold === null) {
      warned.delete(e.zoneId);
      return;
    }
    const before = warned.get(e.zoneId);
    if (before !== undefined && before <= threshold) return;
    warned.set(e.zoneId, threshold);
    const q = `"${e.domain}"`;
    const title = e.daysLeft < 0 ? `Domain ${q} has expired` : e.daysLeft === 0 ? `Domain ${q} expires today` : `Domain ${q} expires in ${e.daysLeft} days`;
    const body = `Registration ends ${String(e.expiresOn).slice(0, 10)}${e.registrar ? ` at ${e.registrar}` : ''}. Renew it.`;
    const severity = threshold === 7 ? 'error' : 'warn';
    s.events.unshift({ id: randomId('ev'), ts: nowIso(), category: 'cloudflare', severity, title, body, meta: { zoneId: e.zoneId, daysLeft: e.daysLeft, threshold } });
    ctx.notify({ kind: 'cloudflare', title, body, severity });
  };

  const refreshOne = async (z: any) => {
    await between(260, 480);
    const old = expiry.get(z.id) ?? seedExpiry.get(z.id) ?? {};
    const base = seedExpiry.get(z.id) ?? {};
    const expiresOn = old.expiresOn ?? base.expiresOn;
    const entry: any = { domain: z.name, zoneId: z.id, checkedAt: nowIso(), statuses: [...(old.statuses ?? [])] };
    if (!expiresOn) entry.error = old.error ?? 'registry published no expiration event';
    else {
      entry.expiresOn = expiresOn;
      entry.daysLeft = daysTo(expiresOn);
      const registrar = old.registrar ?? base.registrar;
      if (registrar) entry.registrar = registrar;
    }
    expiry.set(z.id, entry);
    warnStep(entry);
    ctx.expiryHandlers.forEach((h) => h(copy(entry)));
    return entry;
  };

  const exportLine = (r: any) =>
    [`${r.name}.`, r.ttl, 'IN', r.type, ...(r.priority !== undefined ? [r.priority] : []), r.type === 'TXT' ? `"${r.content}"` : r.content].join('\t');

  const sim: Record<string, (...args: any[]) => any> = {
    async listZones() {
      await wait(140);
      return copy(s.zones);
    },
    async listRecords(zoneId: string) {
      await wait(130);
      if (!zone(zoneId)) return refuse(notFound(zoneId));
      return copy(listOf(zoneId));
    },
    async addRecord(input: any) {
      await wait(150);
      const z = zone(input?.zoneId);
      if (!z) return refuse(notFound(String(input?.zoneId)));
      const r = { ...copy(input), id: randomId('r'), zoneId: z.id };
      listOf(z.id).push(r);
      bump(z, 1);
      return copy(r);
    },
    async updateRecord(record: any) {
      await wait(120);
      const r = listOf(record?.zoneId).find((x) => x.id === record?.id);
      if (!r) return refuse('DNS record not found');
      Object.assign(r, copy(record), { id: r.id, zoneId: r.zoneId });
      return copy(r);
    },
    async deleteRecord(recordId: string) {
      await wait(120);
      for (const [zid, list] of Object.entries(records)) {
        const i = list.findIndex((x) => x.id === recordId);
        if (i >= 0) {
          list.splice(i, 1);
          bump(zone(zid), -1);
          return null;
        }
      }
      return refuse('DNS record not found');
    },
    async transferRecord(recordId: string, targetZoneIds: string[], mode: string) {
      await wait(220);
      const targets = Array.isArray(targetZoneIds) ? targetZoneIds : [];
      const srcZoneId = Object.keys(records).find((zid) => records[zid].some((x) => x.id === recordId));
      if (!srcZoneId) return targets.map((t) => ({ zoneId: t, zoneName: zone(t)?.name ?? t, ok: false, message: 'source record not found' }));
      const src = records[srcZoneId].find((x) => x.id === recordId);
      const from = zone(srcZoneId)?.name ?? '';
      const results = targets.map((t) => {
        const tz = zone(t);
        if (!tz) return { zoneId: t, zoneName: t, ok: false, message: notFound(t) };
        const name = renamed(src.name, from, tz.name);
        const content = src.type === 'CNAME' && String(src.content).endsWith(from) ? renamed(src.content, from, tz.name) : src.content;
        listOf(t).push({ ...copy(src), id: randomId('r'), zoneId: t, name, content });
        bump(tz, 1);
        return { zoneId: t, zoneName: tz.name, ok: true, message: `${mode === 'cut' ? 'moved' : 'copied'} as ${name}` };
      });
      if (mode === 'cut') {
        records[srcZoneId] = records[srcZoneId].filter((x) => x.id !== recordId);
        bump(zone(srcZoneId), -1);
      }
      return results;
    },
    async setSslMode(zoneId: string, mode: string) {
      await wait(120);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      z.sslMode = mode;
      return null;
    },
    async batchOperation(op: string, zoneIds: string[]) {
      const out: any[] = [];
      for (const id of Array.isArray(zoneIds) ? zoneIds : []) {
        await wait(180);
        const z = zone(id);
        if (!z) {
          out.push({ zoneId: id, zoneName: id, ok: false, skipped: false, message: notFound(id) });
          continue;
        }
        const result = (skipped: boolean, message: string) => out.push({ zoneId: z.id, zoneName: z.name, ok: true, skipped, message });
        if (op === 'ssl-full' || op === 'ssl-strict') {
          const mode = op === 'ssl-full' ? 'full' : 'strict';
          if (z.sslMode === mode) result(true, `already ${mode}`);
          else {
            z.sslMode = mode;
            result(false, `SSL → ${mode}`);
          }
        } else if (op === 'waf-on') {
          if (z.wafEnabled) result(true, 'already on');
          else {
            z.wafEnabled = true;
            result(false, 'WAF enabled');
          }
        } else if (op === 'always-https-on') {
          if (z.alwaysHttps) result(true, 'already on');
          else {
            z.alwaysHttps = true;
            if (settings.has(z.id)) valuesOf(z).always_use_https = 'on';
            result(false, 'Always-HTTPS enabled');
          }
        } else result(false, 'cache purged');
      }
      return out;
    },
    async purgeCache(zoneIds: string[], scope: any) {
      const ids = Array.isArray(zoneIds) ? zoneIds : [];
      if (ids.length === 0) return refuse('Select at least one domain to purge.');
      const kind = String(scope?.kind ?? 'everything');
      const word = kind === 'urls' ? 'URL' : kind === 'prefixes' ? 'prefix' : 'cache-tag';
      let values: string[] = [];
      if (kind !== 'everything') {
        values = (Array.isArray(scope?.values) ? scope.values : []).map((v: unknown) => String(v).trim()).filter((v: string) => v !== '');
        if (values.length === 0) return refuse(`Provide at least one ${word} to purge.`);
        if (values.length > 30) return refuse('Cloudflare accepts at most 30 items per purge request (code 1012).');
      }
      const out: any[] = [];
      for (const id of ids) {
        await between(200, 360);
        const z = zone(id);
        const fail = (message: string) => out.push({ zoneId: id, zoneName: z?.name ?? id, ok: false, message });
        if (!z) fail(notFound(id));
        else if (z.status !== 'active') fail(`${z.name}: zone is not active — purge unavailable while status is "${z.status}" (code 1049)`);
        else if ((kind === 'prefixes' || kind === 'tags') && z.plan === 'Free')
          fail(`${z.name}: ${kind === 'tags' ? 'Cache Tag' : 'Prefix'} purge is not available on the Free plan (code 1122)`);
        else {
          const foreign = kind === 'urls' ? values.find((v) => !v.toLowerCase().includes(String(z.name).toLowerCase())) : undefined;
          if (foreign !== undefined) fail(`${z.name}: "${foreign}" is not a valid URL for this zone (code 1012)`);
          else
            out.push({
              zoneId: z.id,
              zoneName: z.name,
              ok: true,
              message: kind === 'everything' ? 'everything purged' : `purged ${values.length} ${word}${values.length === 1 ? '' : word === 'prefix' ? 'es' : 's'}`,
            });
        }
      }
      return out;
    },
    async listZoneSettings(zoneId: string) {
      await wait(180);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      return SIM_SETTINGS.map((d) => settingOf(z, d));
    },
    async setZoneSetting(zoneId: string, settingId: string, value: string) {
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      const d = SIM_SETTINGS.find((x) => x.id === settingId);
      if (!d) return refuse(`${z.name}: unknown zone setting "${settingId}" (code 1006)`);
      await between(320, 580);
      if (!editable(z, d.id))
        return refuse(
          z.status !== 'active'
            ? `${z.name}: settings are read-only while the zone status is "${z.status}" (code 1049)`
            : `${z.name}: ${d.label} is not available on the ${z.plan} plan (code 1015)`,
        );
      const v = String(value);
      if (d.kind === 'toggle' && !TOGGLE.includes(v)) return refuse(`${z.name}: ${d.label} only accepts "on" or "off" (code 1007)`);
      if (d.kind === 'select' && !(d.options ?? []).includes(v)) return refuse(`${z.name}: "${v}" is not a valid ${d.label} value (code 1007)`);
      if (d.id === 'always_online' && z.plan === 'Free') return refuse(`${z.name}: Always Online requires a paid plan (code 1015)`);
      valuesOf(z)[d.id] = v;
      if (d.id === 'always_use_https') z.alwaysHttps = v === 'on';
      return settingOf(z, d);
    },
    async exportDns(zoneId: string) {
      await wait(260);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      const list = listOf(z.id);
      const stamp = nowIso().replace('T', ' ').slice(0, 19);
      const lines = [
        ';;',
        `;; Domain:     ${z.name}.`,
        `;; Exported:   ${stamp}`,
        ';;',
        ';; This file is intended for use for informational and archival',
        ';; purposes ONLY and MUST be edited before use on a production',
        ';; DNS server.',
        '',
        ';; SOA Record',
        [`${z.name}.`, 3600, 'IN', 'SOA', 'ns1.dns.example.', 'hostmaster.dns.example.', 2038423412, 10000, 2400, 604800, 3600].join('\t'),
        '',
        ...list.map(exportLine),
        '',
      ];
      return { zoneId: z.id, zoneName: z.name, records: list.length, bind: lines.join('\n') };
    },
    async importDns(zoneId: string, text: string, proxied: boolean) {
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      if (String(text ?? '').trim() === '') return refuse(`${z.name}: nothing to import — paste a BIND zone file first.`);
      await wait(600);
      const errors: string[] = [];
      let added = 0;
      String(text)
        .split(/\r?\n/)
        .forEach((raw, i) => {
          const n = i + 1;
          const semi = raw.indexOf(';');
          const line = (semi >= 0 ? raw.slice(0, semi) : raw).trim();
          if (line === '' || line.startsWith('$')) return;
          const parts = line.split(/\s+/);
          const owner = parts[0];
          let k = 1;
          let ttl = 1;
          if (k < parts.length && /^\d+$/.test(parts[k])) ttl = Number(parts[k++]);
          if (k < parts.length && /^(IN|CH|HS)$/i.test(parts[k])) k++;
          const type = (parts[k++] ?? '').toUpperCase();
          let data = parts.slice(k);
          if (!owner || !type || data.length === 0) {
            errors.push(`line ${n}: could not parse "${line.slice(0, 60)}"`);
            return;
          }
          if (type === 'SOA') return;
          if (!ADD_TYPES.has(type)) {
            errors.push(`line ${n}: unsupported record type "${type}"`);
            return;
          }
          let priority: number | undefined;
          if ((type === 'MX' || type === 'SRV') && /^\d+$/.test(data[0])) {
            priority = Number(data[0]);
            data = data.slice(1);
          }
          let content = data.join(' ');
          if (type === 'TXT' && content.length >= 2 && content.startsWith('"') && content.endsWith('"')) content = content.slice(1, -1);
          if (content === '') {
            errors.push(`line ${n}: record has no content`);
            return;
          }
          const name = owner.replace(/\.$/, '');
          if (!name.toLowerCase().endsWith(String(z.name).toLowerCase())) {
            errors.push(`line ${n}: "${owner}" is not inside ${z.name}`);
            return;
          }
          const px = !!proxied && proxiable(type);
          listOf(z.id).push({ id: randomId('r'), zoneId: z.id, type, name, content, proxied: px, ttl: px ? 1 : ttl, ...(priority !== undefined ? { priority } : {}) });
          added++;
        });
      bump(z, added);
      return { zoneId: z.id, added, failed: errors.length, errors };
    },
    async listAccessRules(zoneId?: string) {
      await wait(200);
      if (zoneId !== undefined && zoneId !== null && zoneId !== '') {
        if (!zone(zoneId)) return refuse(notFound(zoneId));
        return copy(rules[zoneId] ?? []);
      }
      return copy(rules.account);
    },
    async addAccessRule(input: any, zoneId?: string) {
      const zoned = zoneId !== undefined && zoneId !== null && zoneId !== '';
      const z = zoned ? zone(zoneId!) : undefined;
      if (zoned && !z) return refuse(notFound(zoneId!));
      const value = String(input?.value ?? '').trim();
      if (value === '') return refuse('A value is required — an IP, IP range, ASN (AS13335) or 2-letter country code.');
      const scopeName = z ? z.name : 'the account';
      await wait(340);
      const target = /^as\d+$/i.test(value) ? 'asn' : value.includes('/') ? 'ip_range' : /^[a-z]{2}$/i.test(value) ? 'country' : 'ip';
      if (target === 'ip_range' && !['16', '24'].includes(value.split('/')[1] ?? '')) return refuse(`${scopeName}: IP ranges must be /16 or /24 (code 10009)`);
      const list = (rules[z ? z.id : 'account'] ??= []);
      if (list.some((r) => String(r.value).toLowerCase() === value.toLowerCase()))
        return refuse(`${scopeName}: an access rule for "${value}" already exists (code 10009)`);
      const rule = {
        id: randomId('ar'),
        mode: String(input?.mode ?? 'block'),
        target,
        value: target === 'country' ? value.toUpperCase() : value,
        notes: String(input?.notes ?? '').trim(),
        addedOn: nowIso(),
        scope: z ? 'zone' : 'account',
      };
      list.unshift(rule);
      return copy(rule);
    },
    async removeAccessRule(id: string, zoneId?: string) {
      const zoned = zoneId !== undefined && zoneId !== null && zoneId !== '';
      const z = zoned ? zone(zoneId!) : undefined;
      if (zoned && !z) return refuse(notFound(zoneId!));
      await wait(260);
      const key = z ? z.id : 'account';
      const list = rules[key] ?? [];
      if (!list.some((r) => r.id === id)) return refuse(`${z ? z.name : 'the account'}: access rule not found (code 10001)`);
      rules[key] = list.filter((r) => r.id !== id);
      return null;
    },
    async listWafRulesets(zoneId: string) {
      await wait(230);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      const ago = (ms: number) => new Date(now() - ms).toISOString();
      const managed = (id: string, name: string, phase: string, n: number, days: number) => ({ id, name, phase, kind: 'managed', rules: n, lastUpdated: ago(days * DAY) });
      const out: any[] = [
        managed('efb7b8c949ac4650a09736fc376e9aee', 'Cloudflare Managed Ruleset', 'http_request_firewall_managed', 384, 3),
        managed('4814384a9e5d4991b9815dcfc25d2f1f', 'Cloudflare OWASP Core Ruleset', 'http_request_firewall_managed', 202, 12),
        managed('c2e184081120413c86c3ab7e14069605', 'Cloudflare Exposed Credentials Check', 'http_request_firewall_managed', 18, 27),
        managed('4d21379b4f9f4bb088e0729962c8b3cf', 'DDoS L7 Ruleset', 'ddos_l7', 141, 5),
      ];
      if (z.wafEnabled)
        out.push({ id: `custom_${z.id}`, name: `${z.name} custom rules`, phase: 'http_request_firewall_custom', kind: 'zone', rules: z.plan === 'Pro' ? 7 : 3, lastUpdated: ago(36 * HOUR) });
      return out;
    },
    async listCertificates(zoneId: string) {
      await wait(240);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      const on = (days: number) => new Date(now() + days * DAY).toISOString();
      const out: any[] = [
        { id: `cert_univ_${z.id}`, hosts: [z.name, `*.${z.name}`], issuer: 'Google Trust Services', status: z.status === 'active' ? 'active' : 'pending_validation', expiresOn: on(67), type: 'universal' },
      ];
      if (z.plan !== 'Free')
        out.push({ id: `cert_adv_${z.id}`, hosts: [z.name, `api.${z.name}`, `app.${z.name}`], issuer: "Let's Encrypt", status: 'active', expiresOn: on(18), type: 'advanced' });
      else out.push({ id: `cert_edge_${z.id}`, hosts: [`shop.${z.name}`], issuer: "Let's Encrypt", status: 'active', expiresOn: on(23), type: 'custom' });
      return out;
    },
    async zoneAnalytics(zoneId: string, hours: number) {
      await wait(420);
      const z = zone(zoneId);
      if (!z) return refuse(notFound(zoneId));
      return analyticsFor(z, hours, now());
    },
    async listDomainExpiry() {
      await wait(70);
      const out: any[] = [];
      for (const z of s.zones) {
        const e = expiry.get(z.id);
        if (!e) continue;
        if (e.expiresOn) e.daysLeft = daysTo(e.expiresOn);
        out.push(copy(e));
      }
      return out;
    },
    async refreshDomainExpiry(zoneId?: string) {
      if (zoneId !== undefined && zoneId !== null && zoneId !== '') {
        const z = zone(zoneId);
        if (!z) return refuse(notFound(zoneId));
        return [copy(await refreshOne(z))];
      }
      const out: any[] = [];
      for (const z of [...s.zones]) out.push(copy(await refreshOne(z)));
      return out;
    },
  };

  // Every Cloudflare call first needs the account's token, as in the application.
  for (const [name, fn] of Object.entries(sim)) {
    sim[name] = (...args: any[]) =>
      s.auths.some((a: any) => a.kind === 'cf-token') ? fn(...args) : refuse('No Cloudflare token configured — add one under Authentications');
  }
  return sim;
}

// Hour-shaped traffic for one zone: a daily wave, a per-zone level, and a fixed pseudo-random spread
// per bucket, so the same zone and range give the same figures apart from the time of day.
export function analyticsFor(z: any, hours: number, at: number) {
  const H = Math.max(1, Math.round(Number(hours) || 0));
  const N = H <= 24 ? 24 : H <= 168 ? 28 : 30;
  const bucketHours = H / N;
  const F = (z.plan === 'Pro' ? 3.1 : z.plan === 'Free' ? 1 : 5) * (0.6 + Number(z.recordCount || 0) / 10) * (z.status === 'active' ? 1 : 0.04);
  const S = fnv1a(String(z.id));
  const R = (x: number) => mulberry32(x >>> 0);
  const start = at - H * HOUR;
  const series: { ts: string; requests: number; threats: number }[] = [];
  let requests = 0;
  let threats = 0;
  for (let i = 0; i < N; i++) {
    const t = start + i * bucketHours * HOUR;
    const h = new Date(t).getUTCHours();
    const r = Math.round(1800 * F * (0.55 + 0.45 * Math.sin(((h - 4) / 24) * 2 * Math.PI)) * (0.75 + 0.5 * R(S + 7919 * i)) * bucketHours);
    const th = Math.round(r * (0.004 + 0.011 * R(S + 104729 * i)));
    series.push({ ts: new Date(t).toISOString(), requests: r, threats: th });
    requests += r;
    threats += th;
  }
  const bytes = Math.round(requests * (14000 + 22000 * R(S + 1)));
  const c = 0.58 + 0.24 * R(S);
  return {
    zoneId: z.id,
    sinceHours: H,
    requests,
    threats,
    bytes,
    cachedRequests: Math.round(requests * c),
    cachedBytes: Math.round(bytes * Math.min(0.95, c + 0.11)),
    pageViews: Math.round(requests * (0.13 + 0.09 * R(S + 2))),
    series,
  };
}
