// The rules of the scheduler page: how a schedule's targets, cadence, countdown and runs read, and
// the editor's checks that turn what was typed into the input the core stores.
import type { Cadence, CfAction, Schedule, ScheduleRun } from '../../app/records';
export type { Cadence, CfAction, Schedule, ScheduleRun } from '../../app/records';

export const BATCH_OPS: [string, string][] = [
  ['ssl-full', 'SSL → Full'],
  ['ssl-strict', 'SSL → Strict'],
  ['waf-on', 'WAF on'],
  ['always-https-on', 'Always-HTTPS on'],
  ['cache-purge', 'Cache purge'],
];
export const SSL_MODES: [string, string][] = [
  ['off', 'Off'],
  ['flexible', 'Flexible'],
  ['full', 'Full'],
  ['strict', 'Strict'],
];
export const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function localDateTime(iso: string | undefined): string {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString() : '—';
}

export function actionText(s: Schedule): string {
  const a = s.cfAction;
  if (!a) return '—';
  if (a.kind === 'ssl') return `SSL mode → ${a.mode ?? ''}`;
  return BATCH_OPS.find(([op]) => op === a.op)?.[1] ?? String(a.op ?? '');
}

export function targetsText(s: Schedule): string {
  if (s.kind === 'server-command') return plural((s.serverIds ?? []).length, 'server');
  return plural((s.cfAction?.zoneIds ?? []).length, 'zone');
}

export function cadenceText(c: Cadence | undefined): string {
  const time = c?.time || '00:00';
  switch (c?.kind) {
    case 'once':
      return c.at ? `once at ${localDateTime(c.at)}` : 'once';
    case 'interval':
      return `every ${Math.max(1, Number(c.everyMin) || 1)} min`;
    case 'daily':
      return `daily at ${time}`;
    case 'weekly':
      return `weekly on ${WEEKDAYS[Number(c.weekday)] ?? WEEKDAYS[0]} at ${time}`;
    default:
      return String(c?.kind ?? '');
  }
}

// Time left until the next run, from the page's one-second clock.
export function countdown(s: Schedule, now: number): string {
  if (!s.enabled) return '—';
  const at = s.nextRunAt ? Date.parse(s.nextRunAt) : NaN;
  if (!Number.isFinite(at)) return '—';
  const secs = Math.floor((at - now) / 1000);
  if (secs <= 0) return 'due now';
  if (secs < 60) return `in ${secs}s`;
  const mins = Math.floor(secs / 60);
  if (mins < 60) return `in ${mins}m ${secs % 60}s`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `in ${hours}h ${mins % 60}m`;
  return `in ${Math.floor(hours / 24)}d ${hours % 24}h`;
}

export function runDuration(r: { startedAt: string; finishedAt: string }): string {
  const ms = Date.parse(r.finishedAt) - Date.parse(r.startedAt);
  if (!Number.isFinite(ms) || ms < 0) return '—';
  if (ms < 1000) return `${ms}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export type Tone = 'ok' | 'am' | 'bad';
export function runTone(r: { ok: boolean; missed: boolean }): [Tone, string] {
  return r.missed ? ['am', 'missed'] : r.ok ? ['ok', 'ok'] : ['bad', 'failed'];
}

// What the editor holds; text fields stay text until saved.
export interface Draft {
  name: string;
  kind: string;
  serverIds: string[];
  script: string;
  action: string;
  sslMode: string;
  zoneIds: string[];
  repeat: string;
  runAt: string;
  everyMin: string;
  time: string;
  weekday: string;
}

const pad = (n: number) => String(n).padStart(2, '0');

// An instant as the value of a local date-time input (YYYY-MM-DDTHH:MM), empty when unreadable.
export function toLocalInput(iso: string | undefined): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function draftOf(s: Schedule | null): Draft {
  if (!s)
    return { name: '', kind: 'server-command', serverIds: [], script: '', action: 'ssl-full', sslMode: 'full', zoneIds: [], repeat: 'daily', runAt: '', everyMin: '30', time: '03:00', weekday: '1' };
  const a = s.cfAction;
  const c = s.cadence ?? { kind: 'daily' };
  return {
    name: s.name ?? '',
    kind: s.kind,
    serverIds: [...(s.serverIds ?? [])],
    script: s.script ?? '',
    action: a?.kind === 'ssl' ? 'set-ssl' : a?.kind === 'batch' && a.op ? a.op : 'ssl-full',
    sslMode: a?.kind === 'ssl' && a.mode ? a.mode : 'full',
    zoneIds: [...(a?.zoneIds ?? [])],
    repeat: c.kind,
    runAt: toLocalInput(c.at),
    everyMin: c.everyMin !== undefined ? String(c.everyMin) : '30',
    time: c.time ?? '03:00',
    weekday: String(c.weekday ?? 1),
  };
}

// Ticked ids keep the order in which they were ticked; unticking removes one.
export function toggleId(list: string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

// The input of the add and update commands, or the first sentence that stops the save.
export function buildInput(d: Draft, enabled: boolean, now: number): { input?: any; error?: string } {
  const name = d.name.trim();
  if (!name) return { error: 'Name is required.' };
  if (d.kind === 'server-command') {
    if (d.serverIds.length === 0) return { error: 'Pick at least one target server.' };
    if (!d.script.trim()) return { error: 'Script must not be empty.' };
  } else if (d.zoneIds.length === 0) return { error: 'Pick at least one zone.' };
  let cadence: Cadence;
  if (d.repeat === 'once') {
    if (!d.runAt) return { error: 'Pick a date and time for the one-off run.' };
    const t = new Date(d.runAt).getTime();
    if (!Number.isFinite(t)) return { error: 'Invalid date/time.' };
    if (t <= now) return { error: 'The one-off run time must be in the future.' };
    cadence = { kind: 'once', at: new Date(t).toISOString() };
  } else if (d.repeat === 'interval') {
    const n = Math.floor(Number(d.everyMin));
    if (d.everyMin.trim() === '' || !Number.isFinite(n) || n < 1) return { error: 'Interval must be at least 1 minute.' };
    cadence = { kind: 'interval', everyMin: n };
  } else {
    if (!/^\d{2}:\d{2}$/.test(d.time)) return { error: 'Pick a time (HH:MM).' };
    cadence = d.repeat === 'weekly' ? { kind: 'weekly', time: d.time, weekday: Number(d.weekday) } : { kind: 'daily', time: d.time };
  }
  const input: any = {
    name,
    kind: d.kind,
    enabled,
    serverIds: d.kind === 'server-command' ? [...d.serverIds] : [],
    script: d.kind === 'server-command' ? d.script : '',
    cadence,
  };
  if (d.kind === 'cloudflare')
    input.cfAction = d.action === 'set-ssl' ? { kind: 'ssl', mode: d.sslMode, zoneIds: [...d.zoneIds] } : { kind: 'batch', op: d.action, zoneIds: [...d.zoneIds] };
  return { input };
}
