// The fleet's pure rules: when a server's last metrics count, the two filter stages, the number
// formats of the cards and gauges, and the patch badge. Nothing here touches the page or the core.
import type { Disk, Metrics, AccessMethod, Server, PatchUpdate, PatchStatus } from '../../app/records';
import type { Grant } from '../../app/records';
export type { Grant } from '../../app/records';
export type { Disk, Metrics, AccessMethod, Server, PatchUpdate, PatchStatus } from '../../app/records';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const pctOk = (v: unknown) => finite(v) && v >= 0 && v <= 100;

// ---------------------------------------------------------------- freshness

function pollSeconds(server: Server): number {
  const p = Number(server.pollIntervalSec);
  return !Number.isFinite(p) || p <= 0 ? 15 : p;
}

export function stalenessWindowMs(server: Server): number {
  return Math.max(30, 3 * Math.max(5, pollSeconds(server))) * 1000;
}

export function pollIntervalMs(server: Server): number {
  return Math.max(4, Math.max(5, pollSeconds(server))) * 1000;
}

// The longest a server that keeps failing waits between polls.
export const POLL_BACKOFF_CAP_MS = 300_000;

// The wait before a server's next poll: its interval, doubled for each failed poll in a row up to
// five minutes (an interval set longer than that stays as set). A refusing or unreachable server
// then costs a call every few minutes instead of one per interval; a poll that answers resets it.
export function pollDelayMs(server: Server, failures: number): number {
  const base = pollIntervalMs(server);
  if (!(failures > 0)) return base;
  return Math.max(base, Math.min(POLL_BACKOFF_CAP_MS, base * 2 ** Math.min(failures, 20)));
}

// Whether a server's poll is due at `now`: never polled yet, or its wait since the last start over.
export function pollDue(server: Server, lastStart: number | undefined, failures: number, now: number): boolean {
  return lastStart === undefined || now - lastStart >= pollDelayMs(server, failures);
}

// Everything the fleet page shows that depends on the clock alone: per server, whether its metrics
// are still fresh and whether its patch scan is recent. The page re-renders for the clock only when
// this changes, so an idle page does no work.
// The key names only the servers with something fresh (by place in the list): a large fleet mostly
// has neither, and the page reads the key on every render and every tick, so it is built from the
// samples and scans there are, not from a walk over every server.
export function freshnessKey(servers: Server[], metrics: Record<string, Metrics | undefined>, patches: Record<string, PatchStatus | undefined>, now: number): string {
  const marks = new Map<number, string>();
  const mark = (i: number, flag: string) => marks.set(i, (marks.get(i) ?? '') + flag);
  for (const [i, s, m] of entriesAt(servers, metrics)) if (metricsValid(s, m, now)) mark(i, 'm');
  for (const [i, , p] of entriesAt(servers, patches)) if (recentSupportedScan(p, now)) mark(i, 'p');
  let key = '';
  for (const i of [...marks.keys()].sort((a, b) => a - b)) key += `${i}${marks.get(i)},`;
  return key;
}

// Where each id stands in a list, read once per list: a new list from the core is a new array.
// Ids listed twice have no one place, and their lists are walked whole.
const places = new WeakMap<Server[], Map<string, number> | null>();
function placeIndex(servers: Server[]): Map<string, number> | null {
  let index = places.get(servers);
  if (index === undefined) {
    index = new Map();
    for (let i = 0; i < servers.length && index; i++) {
      if (index.has(servers[i].id)) index = null;
      else index.set(servers[i].id, i);
    }
    places.set(servers, index);
  }
  return index;
}

// The servers of a list that have an entry in a record by id, with their place and entry, in no
// particular order. Few servers carry a sample or a scan, so this reads the record, not the list.
export function entriesAt<T>(servers: Server[], byId: Record<string, T | undefined>): [number, Server, T][] {
  const out: [number, Server, T][] = [];
  const ids = Object.keys(byId);
  if (ids.length === 0) return out;
  const index = ids.length * 4 < servers.length ? placeIndex(servers) : null;
  if (index === null) {
    for (let i = 0; i < servers.length; i++) {
      const v = byId[servers[i].id];
      if (v !== undefined) out.push([i, servers[i], v]);
    }
    return out;
  }
  for (const id of ids) {
    const i = index.get(id);
    const v = byId[id];
    if (i !== undefined && v !== undefined) out.push([i, servers[i], v]);
  }
  return out;
}

export function metricsValid(server: Server, m: Metrics | null | undefined, now: number): boolean {
  if (!m || server.status === 'down' || server.metricSource === 'none' || m.serverId !== server.id) return false;
  const t = Date.parse(m.updatedAt);
  if (!Number.isFinite(t) || t - now > 5000 || now - t > stalenessWindowMs(server)) return false;
  if (!pctOk(m.cpuPct) || !pctOk(m.memPct)) return false;
  if (!finite(m.memUsedGb) || m.memUsedGb < 0 || !finite(m.memTotalGb) || m.memTotalGb <= 0 || m.memUsedGb > m.memTotalGb) return false;
  if (!finite(m.netRxKbps) || m.netRxKbps < 0 || !finite(m.netTxKbps) || m.netTxKbps < 0) return false;
  if (!Array.isArray(m.disks)) return false;
  for (const d of m.disks) {
    if (!finite(d?.usedGb) || d.usedGb < 0 || !finite(d.totalGb) || d.totalGb <= 0 || d.usedGb > d.totalGb || !pctOk(d.pct)) return false;
  }
  return true;
}

export function mainDisk(disks: Disk[] | undefined): Disk | undefined {
  if (!Array.isArray(disks) || disks.length === 0) return undefined;
  const trimmed = (d: Disk) => String(d.mount ?? '').trim();
  return (
    disks.find((d) => d.mount === '/') ??
    disks.find((d) => /^c:\\?$/i.test(trimmed(d))) ??
    disks.find((d) => /^[a-z]:\\?$/i.test(trimmed(d))) ??
    disks.find((d) => String(d.mount ?? '').toLowerCase() === 'allocated') ??
    disks[0]
  );
}

// ---------------------------------------------------------------- readouts and the logic filter

export const METRIC_KEYS = [
  { key: 'cpuCores', label: 'CPU cores', unit: 'cores' },
  { key: 'cpuPct', label: 'CPU usage', unit: '%' },
  { key: 'ramUsedGb', label: 'RAM used', unit: 'GB' },
  { key: 'ramCapacityGb', label: 'RAM capacity', unit: 'GB' },
  { key: 'ramPct', label: 'RAM usage', unit: '%' },
  { key: 'netRxKbps', label: 'Network download', unit: 'kbit/s' },
  { key: 'netTxKbps', label: 'Network upload', unit: 'kbit/s' },
  { key: 'diskMaxPct', label: 'Disk max usage (any volume)', unit: '%' },
  { key: 'diskPct', label: 'Disk usage (main volume)', unit: '%' },
] as const;
export type MetricKey = (typeof METRIC_KEYS)[number]['key'];
export const OPERATORS = ['=', '!=', '>', '>=', '<', '<='] as const;
export type Operator = (typeof OPERATORS)[number];

export interface FleetReadout {
  allowed: boolean;
  fresh: boolean;
  values: Partial<Record<MetricKey, number>>;
}

export function buildReadout(server: Server, m: Metrics | undefined, allowed: boolean, now: number): FleetReadout {
  const values: Partial<Record<MetricKey, number>> = {};
  if (m) {
    if (m.cpuCores !== undefined && m.cpuCores !== null) values.cpuCores = m.cpuCores;
    values.cpuPct = m.cpuPct;
    values.ramUsedGb = m.memUsedGb;
    values.ramCapacityGb = m.memTotalGb;
    values.ramPct = m.memPct;
    if (m.networkAvailable === true) {
      values.netRxKbps = m.netRxKbps;
      values.netTxKbps = m.netTxKbps;
    }
    const pcts = (Array.isArray(m.disks) ? m.disks : []).map((d) => d.pct).filter(pctOk);
    if (pcts.length) values.diskMaxPct = Math.max(...pcts);
    const main = mainDisk(m.disks);
    if (main) values.diskPct = main.pct;
  }
  return { allowed, fresh: allowed && metricsValid(server, m, now), values };
}

export interface LogicRule {
  id: string;
  field: MetricKey;
  operator: Operator;
  value: number;
}

export interface LogicFilter {
  rules: LogicRule[];
  cloudProvider: string;
}

export const UNSPECIFIED = '__unspecified__';

export function newRule(now: number = Date.now()): LogicRule {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return { id: `rule-${now}-${tail}`, field: 'cpuPct', operator: '>=', value: 0 };
}

function compare(a: number, op: Operator, b: number): boolean {
  switch (op) {
    case '=':
      return a === b;
    case '!=':
      return a !== b;
    case '>':
      return a > b;
    case '>=':
      return a >= b;
    case '<':
      return a < b;
    case '<=':
      return a <= b;
  }
}

function ruleHolds(rule: LogicRule, r: FleetReadout): boolean {
  if (!METRIC_KEYS.some((k) => k.key === rule.field) || !OPERATORS.includes(rule.operator)) return false;
  if (!finite(rule.value) || rule.value < 0) return false;
  const v = r.values[rule.field];
  if (!finite(v) || v < 0) return false;
  return compare(v, rule.operator, rule.value);
}

export function evaluateLogicFilter(servers: Server[], filter: LogicFilter, readouts: Map<string, FleetReadout>): Server[] {
  const choice = filter.cloudProvider;
  if (choice === '' && filter.rules.length === 0) return servers;
  return servers.filter((s) => {
    const provider = String(s.cloudProvider ?? '').trim();
    if (choice === UNSPECIFIED ? provider !== '' : choice !== '' && provider !== choice.trim()) return false;
    if (filter.rules.length === 0) return true;
    const r = readouts.get(s.id);
    if (!r || !r.allowed || !r.fresh) return false;
    return filter.rules.every((rule) => ruleHolds(rule, r));
  });
}

// ---------------------------------------------------------------- the toolbar filter

export interface FleetFilter {
  query: string;
  group: string;
  source: string;
  selectedTags: Set<string>;
}

export const emptyFleetFilter = (): FleetFilter => ({ query: '', group: '', source: '', selectedTags: new Set() });

export function toolbarFilterActive(f: FleetFilter): boolean {
  return f.query.trim() !== '' || f.group !== '' || f.source !== '' || f.selectedTags.size > 0;
}

// The text a search looks through, lowercased once per server record: a new list from the core
// brings new records, so a changed server is never searched by its old text.
const searchKeys = new WeakMap<Server, string>();
export function searchKey(s: Server): string {
  let key = searchKeys.get(s);
  if (key === undefined) {
    key = [s.name, s.host, s.group ?? '', s.source ?? '', ...(s.tags ?? [])].join(' ').toLocaleLowerCase();
    searchKeys.set(s, key);
  }
  return key;
}

export function filterFleet(servers: Server[], f: FleetFilter): Server[] {
  const q = f.query.trim().toLocaleLowerCase();
  // Nothing asked for keeps the list itself: the page's later stages see no new array.
  if (!q && !f.group && !f.source && f.selectedTags.size === 0) return servers;
  return servers.filter((s) => {
    if (f.group && s.group !== f.group) return false;
    if (f.source && s.source !== f.source) return false;
    if (f.selectedTags.size > 0 && !(s.tags ?? []).some((t) => f.selectedTags.has(t))) return false;
    if (q && !searchKey(s).includes(q)) return false;
    return true;
  });
}

const SOURCE_LABELS: Record<string, string> = { manual: 'Manual', pve: 'Proxmox VE', vmware: 'VMware', sandbox: 'Sandbox' };
export const sourceLabel = (source: string): string => SOURCE_LABELS[source] ?? source;

export function distinctGroups(servers: Server[]): string[] {
  return [...new Set(servers.map((s) => s.group ?? '').filter((g) => g !== ''))].sort((a, b) => a.localeCompare(b));
}

export function distinctSources(servers: Server[]): string[] {
  return [...new Set(servers.map((s) => s.source ?? '').filter((g) => g !== ''))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function tagCounts(servers: Server[]): [string, number][] {
  const counts = new Map<string, number>();
  // A server counts once per tag however often it lists it; a short list is checked without a set.
  for (const s of servers) {
    const tags = s.tags ?? [];
    if (tags.length > 8) {
      for (const t of new Set(tags)) counts.set(t, (counts.get(t) ?? 0) + 1);
      continue;
    }
    for (let i = 0; i < tags.length; i++) if (tags.indexOf(tags[i]) === i) counts.set(tags[i], (counts.get(tags[i]) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => a[0].localeCompare(b[0]));
}

export function distinctProviders(servers: Server[]): string[] {
  return [...new Set(servers.map((s) => String(s.cloudProvider ?? '').trim()).filter((p) => p !== ''))].sort((a, b) => a.localeCompare(b));
}

// ---------------------------------------------------------------- number formats

export const fmtPercent = (v: number): string => `${Math.round(v)}%`;

export function fmtOneDecimal(v: number): string {
  if (v >= 100) return String(Math.round(v));
  return String(Math.round(v * 10) / 10);
}

export function fmtRate(v: number): string {
  if (!Number.isFinite(v)) return '—';
  return v >= 100 ? String(Math.round(v)) : v.toFixed(1);
}

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];

const scaled = (v: number) => (v >= 100 ? String(Math.round(v)) : v.toFixed(1));

export function fmtBytePair(used: number | null | undefined, total: number | null | undefined): string {
  const bad = (v: unknown) => !finite(v) || v < 0;
  if (bad(used) || bad(total)) return 'Unknown';
  const u = used as number;
  const t = total as number;
  const larger = Math.max(u, t);
  let i = 0;
  while (i < UNITS.length - 1 && larger / 1024 ** i >= 1024) i++;
  const div = 1024 ** i;
  return `${scaled(u / div)} / ${scaled(t / div)} ${UNITS[i]}`;
}

export function fmtBytes(v: number | null | undefined): string {
  if (!finite(v) || v < 0) return 'Unknown';
  let n = v;
  let i = 0;
  while (n >= 1024 && i < UNITS.length - 1) {
    n /= 1024;
    i++;
  }
  return `${i <= 1 ? Math.round(n) : n.toFixed(1)} ${UNITS[i]}`;
}

export function shareOfPair(used: number | null | undefined, total: number | null | undefined): number | undefined {
  if (!finite(used) || !finite(total) || used < 0 || total <= 0) return undefined;
  return Math.min(100, Math.max(0, (used / total) * 100));
}

// ---------------------------------------------------------------- patch badge

const SUPPORTED_MANAGERS = new Set(['apt', 'dnf', 'zypper']);

export function recentSupportedScan(p: PatchStatus | undefined, now: number): boolean {
  if (!p || p.error || !SUPPORTED_MANAGERS.has(String(p.pm))) return false;
  const t = Date.parse(String(p.scannedAt));
  return Number.isFinite(t) && t - now <= 5000 && now - t <= 24 * 3_600_000;
}

export interface PatchBadgeView {
  text: string;
  tooltip: string;
  look: 'unknown' | 'clear' | 'bad' | 'warn';
}

export function patchBadge(p: PatchStatus | undefined, now: number): PatchBadgeView {
  if (!p) return { text: 'patch status unknown', tooltip: 'No patch scan is available', look: 'unknown' };
  if (p.error) return { text: 'scan failed', tooltip: String(p.error), look: 'unknown' };
  if (!recentSupportedScan(p, now))
    return { text: 'security unknown', tooltip: 'Scan is stale or this package manager cannot classify security updates', look: 'unknown' };
  const updates = p.updates ?? [];
  if (updates.length === 0) return { text: 'scanned · clear', tooltip: 'Fresh scan found no updates', look: 'clear' };
  const n = updates.length;
  const sec = updates.filter((u) => u.security).length;
  const reboot = p.rebootRequired === true;
  return {
    text: `${n} upd · ${sec} sec${reboot ? ' · reboot' : ''}`,
    tooltip: `${n} updates (${sec} security)${reboot ? '; reboot required' : ''} — open Patches`,
    look: sec > 0 ? 'bad' : 'warn',
  };
}

// ---------------------------------------------------------------- status pill

export function statusPill(server: Server, fresh: boolean): { text: string; cls: string; tooltip: string; name: string } {
  const st = server.status ?? 'unknown';
  const up = st === 'up' || (st === 'unknown' && fresh);
  return {
    text: up ? 'Up' : st === 'down' ? 'Down' : 'Unverified',
    cls: st === 'unknown' && fresh ? 'up' : st,
    tooltip: st === 'unknown' && fresh ? 'Reachable' : st,
    name: `Status: ${up ? 'Up' : st}`,
  };
}

// The fleet's counts for the side menu, every listed server read as its card's status pill reads it
// (a server whose metrics the user may not see counts by its recorded status, as its card shows it),
// so the menu's "N up" and the cards come from the same state and cover the same servers.
export function fleetSummary(
  servers: Server[],
  metrics: Record<string, Metrics | undefined>,
  allowed: (id: string) => boolean,
  now: number,
): { total: number; up: number; down: number; unknown: number } {
  // The pill's words without building a pill per server: a server of unknown status counts as up
  // by a fresh permitted sample, so only the servers with a sample are read for it.
  let up = 0;
  let down = 0;
  for (const s of servers) {
    const st = s.status ?? 'unknown';
    if (st === 'up') up++;
    else if (st === 'down') down++;
  }
  for (const [, s, m] of entriesAt(servers, metrics)) if ((s.status ?? 'unknown') === 'unknown' && allowed(s.id) && metricsValid(s, m, now)) up++;
  return { total: servers.length, up, down, unknown: servers.length - up - down };
}

// The identity of a server as far as its metrics are concerned: a change means the old samples no
// longer describe the machine now being polled.
export function metricsIdentity(s: Server): string {
  return JSON.stringify([s.host, s.metricSource, s.pollIntervalSec, s.access, s.sourceIntegrationId, s.sourceVmid, s.sourceNode, s.jumpServerId]);
}

// ---------------------------------------------------------------- grants and lists

// The grants by server id; where one server has several, the first counts.
export function grantIndex(grants: Grant[] | null | undefined): Map<string, Grant> {
  const map = new Map<string, Grant>();
  for (const g of grants ?? []) if (!map.has(g.serverId)) map.set(g.serverId, g);
  return map;
}

// Whether two values read from JSON would write the same JSON text (key order included), without
// writing either: a fleet's list is compared with its last copy every few seconds.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    if (a.length !== bb.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], bb[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i]) return false;
    if (!sameJson((a as Record<string, unknown>)[ka[i]], (b as Record<string, unknown>)[kb[i]])) return false;
  }
  return true;
}

export { fleetRefreshSeconds } from '../../app/fleetRefresh';

// The last failed poll of a server in one short sentence for its card, from the core's sentence
// (whose cause follows its last ": "); a failure of no known kind keeps that cause.
export function pollFailureText(message: string): string {
  const m = message.toLowerCase();
  if (m.includes('connection refused')) return 'Not reachable: connection refused';
  if (m.includes('authentication failed') || m.includes('refused the password') || m.includes('refused the key')) return 'Authentication failed';
  if (m.includes('timed out') || m.includes('timeout')) return 'Timed out';
  if (m.includes('no route to host') || m.includes('network is unreachable')) return 'Not reachable: no route to the host';
  if (m.includes('could not resolve') || m.includes('name or service not known') || m.includes('resolve hostname')) return 'Not reachable: the host name is unknown';
  if (m.includes('host key')) return 'The host key did not match';
  const cause = message.slice(message.lastIndexOf(': ') + 1).trim() || message.trim();
  return cause ? `Metrics failed: ${cause.charAt(0).toLowerCase()}${cause.slice(1)}` : 'Metrics failed';
}
