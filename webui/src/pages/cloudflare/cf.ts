// The rules of the Cloudflare page that do not draw anything: number and date formats, the DNS record
// forms, domain-expiry levels, the outcome messages of batch runs, purges, transfers and imports, the
// zone-setting texts and the analytics chart. The tabs render what these functions answer.
import type { ToastKind } from '../../components/ui';
import type { CfZone, DnsRecord, DomainExpiry, MoveResult, ImportResult, BatchResult, AnalyticsPoint } from '../../app/records';
export type { CfZone, DnsRecord, DomainExpiry, MoveResult, ImportResult, BatchResult, AnalyticsPoint } from '../../app/records';

export interface Outcome {
  msg: string;
  kind: ToastKind;
}

import { plural } from '../../components/format';

export { plural };

// ---------------------------------------------------------------- formats

export function recordCountText(n: number | null | undefined): string {
  return typeof n === 'number' && Number.isFinite(n) ? plural(n, 'DNS record') : 'DNS records unknown';
}

// A count changed by records added or removed here; an unknown count stays unknown.
export function adjustedCount(n: number | null | undefined, by: number): number | null {
  return typeof n === 'number' && Number.isFinite(n) ? Math.max(0, n + by) : null;
}

export function formatCount(n: number): string {
  const v = Number(n);
  return (Number.isFinite(v) ? v : 0).toLocaleString(undefined, { maximumFractionDigits: 0 });
}

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB', 'PB'];

export function formatBytes(n: number): string {
  const v0 = Number(n) || 0;
  if (v0 < 1024) return `${v0} B`;
  let v = v0 / 1024;
  let unit = 0;
  while (v >= 1024 && unit < BYTE_UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  return `${v >= 100 ? v.toFixed(0) : v.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

function readable(ts: unknown): Date | null {
  if (ts === undefined || ts === null || ts === '') return null;
  const d = new Date(ts as string);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function formatDate(ts: unknown): string {
  const d = readable(ts);
  return d ? d.toLocaleDateString() : String(ts ?? '');
}

export function formatDateTime(ts: unknown): string {
  const d = readable(ts);
  return d ? d.toLocaleString() : String(ts ?? '');
}

export function sslTone(mode: string): 'bad' | 'ok' | 'am' {
  return mode === 'off' ? 'bad' : mode === 'strict' ? 'ok' : 'am';
}

export const SSL_MODES: [string, string][] = [
  ['off', 'Off'],
  ['flexible', 'Flexible'],
  ['full', 'Full'],
  ['strict', 'Full (strict)'],
];

// ---------------------------------------------------------------- DNS records

const PLAIN_TYPES = new Set(['A', 'AAAA', 'CNAME', 'MX', 'NS', 'PTR', 'TXT', 'SPF']);
export const ADD_TYPES = ['A', 'AAAA', 'CNAME', 'TXT', 'MX', 'NS', 'SRV', 'CAA'];
export const ADD_TTLS: [number, string][] = [
  [1, 'Auto'],
  [300, '5 min'],
  [3600, '1 hour'],
  [86400, '1 day'],
];

// A record whose value Cloudflare keeps as separate fields: edited as JSON rather than as content.
export function isStructuredRecord(rec: Pick<DnsRecord, 'type' | 'data'>): boolean {
  const d = rec.data;
  return !!d && typeof d === 'object' && !Array.isArray(d) && Object.keys(d).length > 0 && !PLAIN_TYPES.has(String(rec.type).toUpperCase());
}

export function isProxiable(type: string): boolean {
  return type === 'A' || type === 'AAAA' || type === 'CNAME';
}

export function isEnterprise(zone: Pick<CfZone, 'plan'> | undefined): boolean {
  return String(zone?.plan ?? '').toLowerCase().includes('enterprise');
}

export function ttlText(ttl: number): string {
  return ttl === 1 ? 'auto' : String(ttl);
}

// The TTL choices of the edit dialog: Auto, the record's own unusual value, 30 s on enterprise zones,
// then the usual values.
export function editTtlOptions(current: number, enterprise: boolean): [number, string][] {
  const out: [number, string][] = [[1, 'Auto']];
  if (![1, 30, 60, 300, 3600, 86400].includes(current)) out.push([current, `${current} sec`]);
  if (enterprise) out.push([30, '30 sec']);
  for (const v of [60, 300, 3600, 86400]) out.push([v, `${v} sec`]);
  return out;
}

export interface EditForm {
  name: string;
  content: string;
  proxied: boolean;
  ttl: number;
  priority: string;
  dataText: string;
}

export function editFormFor(rec: DnsRecord): EditForm {
  return {
    name: rec.name,
    content: rec.content ?? '',
    proxied: !!rec.proxied,
    ttl: Number(rec.ttl),
    priority: rec.priority === undefined || rec.priority === null ? '' : String(rec.priority),
    dataText: isStructuredRecord(rec) ? JSON.stringify(rec.data, null, 2) : '',
  };
}

// The priority field is offered for MX, and for SRV records that are not edited as JSON.
export function showsPriority(rec: Pick<DnsRecord, 'type' | 'data'>): boolean {
  return rec.type === 'MX' || (rec.type === 'SRV' && !isStructuredRecord(rec));
}

function priorityError(text: string): string | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return /^\d+$/.test(t) && n <= 65535 ? null : 'Priority must be an integer from 0 to 65535.';
}

// Checks the edit form and builds the record to send: {error} or {record}.
export function buildEditedRecord(rec: DnsRecord, form: EditForm, enterprise: boolean): { error: string } | { record: DnsRecord } {
  const structured = isStructuredRecord(rec);
  const name = form.name.trim();
  if (name === '' || (!structured && form.content.trim() === '')) return { error: 'Name and content are required.' };
  const proxied = isProxiable(rec.type) && form.proxied;
  const ttl = proxied ? 1 : Number(form.ttl);
  const lowest = enterprise ? 30 : 60;
  if (ttl !== 1 && (!Number.isInteger(ttl) || ttl < lowest || ttl > 86400))
    return { error: `TTL must be Auto or an integer from ${lowest} to 86400 seconds.` };
  const withPriority = showsPriority(rec);
  if (withPriority) {
    const e = priorityError(form.priority);
    if (e) return { error: e };
  }
  let data: Record<string, unknown> | undefined;
  if (structured) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(form.dataText);
    } catch {
      parsed = undefined;
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { error: 'Structured data must be a valid JSON object.' };
    data = parsed as Record<string, unknown>;
  }
  const record: DnsRecord = { ...rec, name, content: structured ? rec.content : form.content, proxied, ttl };
  if (withPriority) {
    const p = form.priority.trim() === '' ? rec.priority : Number(form.priority.trim());
    if (p === undefined) delete record.priority;
    else record.priority = p;
  }
  if (structured) record.data = data;
  else delete record.data;
  return { record };
}

export interface AddForm {
  type: string;
  name: string;
  content: string;
  proxied: boolean;
  ttl: number;
  priority: string;
}

export const ADD_FORM: AddForm = { type: 'A', name: '', content: '', proxied: true, ttl: 1, priority: '' };

export function buildAddInput(zoneId: string, form: AddForm): { error: string } | { input: Record<string, unknown> } {
  const name = form.name.trim();
  const content = form.content.trim();
  if (name === '' || content === '') return { error: 'Name and content are required.' };
  const input: Record<string, unknown> = { zoneId, type: form.type, name, content, proxied: form.proxied, ttl: Number(form.ttl) };
  if (form.type === 'MX' || form.type === 'SRV') input.priority = form.priority.trim() === '' ? 0 : Number(form.priority);
  return { input };
}

export function transferOutcome(results: MoveResult[], mode: 'copy' | 'cut'): Outcome {
  const n = results.filter((r) => r.ok).length;
  const m = results.length - n;
  const verb = mode === 'cut' ? 'Moved' : 'Copied';
  if (m === 0) return { msg: `${verb} to ${plural(n, 'domain')}.`, kind: 'ok' };
  return { msg: `${verb} to ${n}, failed for ${m}.`, kind: n > 0 ? 'warn' : 'bad' };
}

export function importOutcome(r: ImportResult, zoneName: string): Outcome {
  if (r.failed > 0) return { msg: `Imported ${plural(r.added, 'record')}, ${r.failed} failed.`, kind: r.added > 0 ? 'warn' : 'bad' };
  return { msg: `Imported ${plural(r.added, 'record')} into ${zoneName}.`, kind: 'ok' };
}

export function importPlaceholder(zoneName: string): string {
  return `www.${zoneName}.\t1\tIN\tA\t203.0.113.10`;
}

// ---------------------------------------------------------------- domain expiry

export const EXPIRY_WARN_DAYS = 30;
export const EXPIRY_CRIT_DAYS = 7;

export type ExpiryLevel = 'unknown' | 'ok' | 'warn' | 'crit';

const hasDays = (e: DomainExpiry | undefined): e is DomainExpiry & { daysLeft: number } =>
  !!e && typeof e.daysLeft === 'number' && Number.isFinite(e.daysLeft);

export function expiryLevel(e: DomainExpiry | undefined): ExpiryLevel {
  if (!e || 'error' in e || !hasDays(e)) return 'unknown';
  if (e.daysLeft <= EXPIRY_CRIT_DAYS) return 'crit';
  if (e.daysLeft <= EXPIRY_WARN_DAYS) return 'warn';
  return 'ok';
}

export function mergeExpiry(map: Record<string, DomainExpiry>, list: DomainExpiry[]): Record<string, DomainExpiry> {
  const next = { ...map };
  for (const e of list ?? []) if (e && typeof e.zoneId === 'string') next[e.zoneId] = e;
  return next;
}

export function expiryCheckOutcome(list: DomainExpiry[]): Outcome {
  const u = list.filter((e) => !hasDays(e)).length;
  const s = list.filter((e) => hasDays(e) && e.daysLeft <= EXPIRY_WARN_DAYS).length;
  let msg = `Checked ${plural(list.length, 'domain')}`;
  if (s > 0) msg += ` — ${s} expiring within 30 days`;
  if (u > 0) msg += ` — ${u} with no published expiry`;
  return { msg: `${msg}.`, kind: s > 0 ? 'warn' : 'ok' };
}

export interface ExpiryCallout {
  tone: 'bad' | '';
  expired?: { head: string; rest: string };
  due?: { head: string; rest: string };
}

// The summary above the cards: the zones' domains that ran out or run out within 30 days.
export function expiryCallout(zones: CfZone[], map: Record<string, DomainExpiry>): ExpiryCallout | null {
  const soon = zones
    .map((z) => map[z.id])
    .filter((e): e is DomainExpiry & { daysLeft: number } => hasDays(e) && e.daysLeft <= EXPIRY_WARN_DAYS)
    .sort((a, b) => a.daysLeft - b.daysLeft);
  if (soon.length === 0) return null;
  const expired = soon.filter((e) => e.daysLeft < 0);
  const due = soon.filter((e) => e.daysLeft >= 0);
  const out: ExpiryCallout = { tone: expired.length > 0 || due.some((e) => e.daysLeft <= EXPIRY_CRIT_DAYS) ? 'bad' : '' };
  if (expired.length)
    out.expired = {
      head: expired.length === 1 ? '1 domain has EXPIRED' : `${expired.length} domains have EXPIRED`,
      rest: `: ${expired.map((e) => `${e.domain} (${Math.abs(e.daysLeft)}d ago)`).join(', ')}.`,
    };
  if (due.length)
    out.due = {
      head: plural(due.length, 'domain'),
      rest: `${due.length === 1 ? ' expires' : ' expire'} within 30 days: ${due.map((e) => `${e.domain} (${e.daysLeft}d)`).join(', ')}.`,
    };
  return out;
}

export function expiryBadge(e: DomainExpiry | undefined): { text: string; title: string } | null {
  const level = expiryLevel(e);
  if (level !== 'warn' && level !== 'crit') return null;
  const days = e!.daysLeft as number;
  const date = e!.expiresOn ? formatDate(e!.expiresOn) : '';
  if (days < 0) return { text: '! expired', title: `Domain registration EXPIRED ${Math.abs(days)} days ago (${date}) — renew it immediately` };
  return { text: `! ${days}d`, title: `Domain registration expires in ${plural(days, 'day')} (${date}) — renew it` };
}

export interface ExpiryLine {
  tone: 'dim' | 'bad' | 'mut';
  bold?: string;
  text: string;
  title?: string;
}

export function expiryLine(e: DomainExpiry | undefined, loading: boolean): ExpiryLine {
  const level = expiryLevel(e);
  if (level === 'unknown') {
    if (!e)
      return loading
        ? { tone: 'dim', text: 'checking registration expiry…' }
        : { tone: 'dim', text: 'expiry not checked yet', title: 'Press “Check expiry” to look this domain up.' };
    if (typeof e.error === 'string' && e.error !== '') return { tone: 'dim', text: 'expiry unavailable', title: e.error };
    return { tone: 'dim', text: 'expiry not published', title: 'This registry publishes no expiration date over RDAP.' };
  }
  const days = e!.daysLeft as number;
  const date = e!.expiresOn ? formatDate(e!.expiresOn) : '';
  if (days < 0) return { tone: 'bad', bold: `expired ${Math.abs(days)} days ago`, text: ` — renew now · ${date}` };
  if (level === 'crit') return { tone: 'bad', bold: `expires in ${plural(days, 'day')}`, text: ` — renew now · ${date}` };
  if (level === 'warn') return { tone: 'bad', text: `expires in ${days} days — renew soon · ${date}` };
  return { tone: 'mut', text: `expires in ${days} days · ${date}` };
}

// ---------------------------------------------------------------- batch operations and purges

export const BATCH_OPS: { op: string; label: string; warning?: string }[] = [
  {
    op: 'ssl-full',
    label: 'SSL → Full',
    warning: 'Every selected domain will be switched to SSL mode Full. If an origin has no valid certificate it can start failing immediately.',
  },
  {
    op: 'ssl-strict',
    label: 'SSL → Strict',
    warning: 'Every selected domain will be switched to SSL mode Strict. Origins without a valid, trusted certificate will start failing immediately.',
  },
  { op: 'waf-on', label: 'WAF on' },
  { op: 'always-https-on', label: 'Always-HTTPS on' },
  {
    op: 'cache-purge',
    label: 'Cache purge',
    warning: 'The entire cache of every selected domain will be thrown away. Visitors are served from your origin until it refills — expect a traffic spike.',
  },
];

// A zone refused for lack of token scope comes back with ok false and skipped true: it is counted
// as skipped and as failed, since nothing was changed there.
export function batchOutcome(label: string, results: BatchResult[]): Outcome {
  const a = results.filter((r) => r.ok && !r.skipped).length;
  const s = results.filter((r) => r.skipped).length;
  const f = results.filter((r) => !r.ok).length;
  return { msg: `${label}: ${a} applied, ${s} skipped, ${f} failed.`, kind: f > 0 ? 'warn' : 'ok' };
}

export const PURGE_MODES: { kind: string; label: string; hint: string; placeholder?: string; missing?: string }[] = [
  {
    kind: 'everything',
    label: 'Everything',
    hint: 'Drops every cached asset for the selected domains. Origins will see a traffic spike while the cache refills.',
  },
  {
    kind: 'urls',
    label: 'URLs',
    hint: 'One full URL per line — scheme and host included.',
    placeholder: 'https://www.example.com/assets/site.css\nhttps://www.example.com/assets/app.js',
    missing: 'url',
  },
  {
    kind: 'prefixes',
    label: 'Prefixes',
    hint: 'One host or host/path prefix per line.',
    placeholder: 'www.example.com/assets\nwww.example.com/img',
    missing: 'prefix',
  },
  { kind: 'tags', label: 'Cache tags', hint: 'One Cache-Tag value per line, as sent by your origin.', placeholder: 'product-listing\nhomepage', missing: 'cache tag' },
];

export function purgeItems(text: string): string[] {
  return String(text ?? '')
    .split(/[\r\n,]+/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

export function purgeOutcome(results: { ok: boolean }[]): Outcome {
  const r = results.length;
  const e = results.filter((x) => x.ok).length;
  const w = r - e;
  if (w === 0) return { msg: `Cache purged for ${plural(e, 'domain')}.`, kind: 'ok' };
  return { msg: `Purged ${e} of ${r} domains, ${w} failed.`, kind: e > 0 ? 'warn' : 'bad' };
}

// Ticks kept in the order they were made; "Select all" adds the rest in list order.
export function toggleTick(ticked: string[], id: string): string[] {
  return ticked.includes(id) ? ticked.filter((x) => x !== id) : [...ticked, id];
}

// ---------------------------------------------------------------- zone settings and access rules

export const SETTING_HINTS: Record<string, string> = {
  development_mode: 'Bypasses the edge cache so origin changes are visible immediately. Expires automatically 3 hours after it is switched on.',
  always_use_https: 'Redirects every http:// request to https://.',
  automatic_https_rewrites: 'Rewrites insecure sub-resource URLs to https where it is safe.',
  min_tls_version: 'Refuse connections that negotiate an older TLS version.',
  tls_1_3: 'Faster handshakes for clients that support TLS 1.3.',
  opportunistic_encryption: 'Lets http:// clients upgrade transparently over TLS.',
  brotli: 'Compress responses with Brotli for clients that accept it.',
  http3: 'HTTP/3 over QUIC at the edge.',
  '0rtt': 'Replays early data on resumed connections — faster, at a small replay risk.',
  ipv6: 'Serve the zone over IPv6 as well as IPv4.',
  websockets: 'Allow WebSocket connections through the proxy.',
  security_level: 'How aggressively Cloudflare challenges suspicious visitors.',
  browser_cache_ttl: 'How long browsers may reuse a cached response.',
  always_online: 'Serve a cached copy from the Internet Archive when the origin is down.',
};

const SECURITY_LEVELS: Record<string, string> = {
  off: 'Off (Enterprise)',
  essentially_off: 'Essentially off',
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  under_attack: "I'm under attack!",
};

function unitText(v: number, unit: string): string {
  return `${v} ${unit}${v === 1 ? '' : 's'}`;
}

export function settingDisplay(id: string, value: string): string {
  if (id === 'security_level') return SECURITY_LEVELS[value] ?? value;
  if (id === 'min_tls_version') return `TLS ${value}`;
  if (id === 'browser_cache_ttl') {
    const n = Number(value);
    if (!Number.isFinite(n) || String(value).trim() === '' || n === 0) return 'Respect existing headers';
    if (n < 3600) return unitText(n / 60, 'minute');
    if (n < 86400) return unitText(n / 3600, 'hour');
    if (n < 2592000) return unitText(n / 86400, 'day');
    if (n < 31536000) return unitText(Math.round(n / 2592000), 'month');
    return unitText(Math.round(n / 31536000), 'year');
  }
  return value;
}

export const ACCESS_ACTIONS: { mode: string; label: string; tone: 'bad' | 'am' | 'ok' }[] = [
  { mode: 'block', label: 'Block', tone: 'bad' },
  { mode: 'challenge', label: 'Challenge (Captcha)', tone: 'am' },
  { mode: 'js_challenge', label: 'JS Challenge', tone: 'am' },
  { mode: 'managed_challenge', label: 'Managed Challenge', tone: 'am' },
  { mode: 'whitelist', label: 'Allow (whitelist)', tone: 'ok' },
];

export function accessAction(mode: string): { label: string; tone: 'bad' | 'am' | 'ok' } {
  return ACCESS_ACTIONS.find((a) => a.mode === mode) ?? { label: mode, tone: 'am' };
}

// What an added rule does to matching traffic, as the add confirmation says it.
export function accessEffect(mode: string): string {
  if (mode === 'whitelist') return 'allowed past security checks';
  if (mode === 'block') return 'blocked';
  return 'challenged before reaching the site';
}

// ---------------------------------------------------------------- analytics and certificates

export const RANGES: [number, string][] = [
  [24, '24h'],
  [168, '7d'],
  [720, '30d'],
];

export function coverageHours(series: AnalyticsPoint[] | undefined): number | null {
  if (!series || series.length < 2) return null;
  const first = readable(series[0].ts);
  const last = readable(series[series.length - 1].ts);
  if (!first || !last || last.getTime() <= first.getTime()) return null;
  const span = last.getTime() - first.getTime();
  const step = span / (series.length - 1);
  return (span + step) / 3_600_000;
}

export function shortDataNotice(series: AnalyticsPoint[] | undefined, hours: number, label: string): string | null {
  const cov = coverageHours(series);
  if (cov === null || cov >= 0.8 * hours) return null;
  return `Cloudflare returned only about ${Math.max(1, Math.round(cov / 24))} day(s) of data for this ${label} request — its retention window for this zone is shorter. The totals below cover what was actually returned, not the full range.`;
}

export function cachedShare(requests: number, cached: number): number {
  return requests > 0 ? Math.round((cached / requests) * 100) : 0;
}

export function certificateDaysLeft(ts: unknown, now: number = Date.now()): number {
  const d = readable(ts);
  return d ? Math.ceil((d.getTime() - now) / 86_400_000) : NaN;
}

export interface ChartPaths {
  line: string;
  area: string;
  threats: string;
  peakRequests: number;
  peakThreats: number;
}

// The requests line, the area under it and the threats line in a 1000 x 150 drawing.
export function chartPaths(series: AnalyticsPoint[]): ChartPaths {
  const n = series.length;
  const peakRequests = Math.max(0, ...series.map((p) => Number(p.requests) || 0));
  const peakThreats = Math.max(0, ...series.map((p) => Number(p.threats) || 0));
  const maxR = Math.max(1, peakRequests);
  const maxT = Math.max(1, peakThreats);
  const x = (i: number) => (n === 1 ? 500 : (i / (n - 1)) * 1000);
  const y = (v: number, m: number) => 144 - (v / m) * 138;
  const path = (key: 'requests' | 'threats', m: number) =>
    series.map((p, i) => `${i === 0 ? 'M' : 'L'}${x(i).toFixed(1)} ${y(Number(p[key]) || 0, m).toFixed(1)}`).join(' ');
  const line = path('requests', maxR);
  return { line, area: n ? `${line} L1000.0 150.0 L0.0 150.0 Z` : '', threats: path('threats', maxT), peakRequests, peakThreats };
}
