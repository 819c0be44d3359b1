// The rules of the team pages that do not depend on the page: the invite handout text and its
// parser, the grant editor's level rule, the member rows and activity of the overview, and times.
import type { AppEvent, BrevaneStatus, Invite, InviteHandout, MemberDevice, User, UserAccess } from '../../app/records';
export type { AppEvent, BrevaneStatus, Invite, InviteHandout, MemberDevice, User, UserAccess } from '../../app/records';

export type TeamFeature = 'metrics' | 'logs' | 'terminal' | 'files' | 'commands' | 'patch';
export type Level = 'read' | 'write';

export const FEATURES: { key: TeamFeature; label: string; needsWrite: boolean }[] = [
  { key: 'metrics', label: 'Live metrics', needsWrite: false },
  { key: 'logs', label: 'Server logs', needsWrite: false },
  { key: 'terminal', label: 'SSH terminal', needsWrite: true },
  { key: 'files', label: 'File transfer', needsWrite: false },
  { key: 'commands', label: 'Remote commands', needsWrite: true },
  { key: 'patch', label: 'Patch management', needsWrite: true },
];


export const DEFAULT_TEAM_PORT = 8443;

export const userName = (u: { displayName?: string; username?: string } | undefined) =>
  u ? (u.displayName && u.displayName !== '' ? u.displayName : (u.username ?? '')) : '';
export const roleLabel = (role: string) => (role === 'admin' ? 'Admin' : 'Member');
export { plural } from '../../components/format';

// The four lines a teammate receives; the values start in column 14 so the join dialog reads them back.
export function inviteText(h: InviteHandout): string {
  return [`Address:     ${h.host}`, `Port:        ${h.port}`, `Invite code: ${h.code}`, `Fingerprint: ${h.fingerprint}`].join('\n');
}

export interface JoinFields {
  address: string;
  port: string;
  code: string;
  fingerprint: string;
}

// Reads pasted handout text into the join fields; a line that is missing or empty leaves its field.
export function parseInvite(text: string, fields: JoinFields): JoinFields {
  const pick = (re: RegExp) => {
    const m = re.exec(text);
    const v = m?.[1]?.trim();
    return v ? v : undefined;
  };
  return {
    address: pick(/Address:[ \t]*([^\r\n]*)/i) ?? fields.address,
    port: pick(/Port:[ \t]*(\d+)/i) ?? fields.port,
    code: pick(/Invite code:[ \t]*([^\r\n]*)/i) ?? fields.code,
    fingerprint: pick(/Fingerprint:[ \t]*([0-9A-Fa-f]+)/) ?? fields.fingerprint,
  };
}

export const digitsOnly = (text: string) => text.replace(/\D+/g, '');
export const portOrDefault = (text: string) => Number(digitsOnly(text)) || DEFAULT_TEAM_PORT;

// A read grant keeps only the features that need no write access, in their order; write keeps all.
export function withLevel(features: string[], level: Level): string[] {
  if (level === 'write') return features;
  const allowed = FEATURES.filter((f) => !f.needsWrite).map((f) => f.key as string);
  return features.filter((f) => allowed.includes(f));
}

export function toggled<T>(list: T[], item: T, on: boolean): T[] {
  const rest = list.filter((x) => x !== item);
  return on ? [...rest, item] : rest;
}

// ---------------------------------------------------------------- times

const parse = (v: unknown): number => (typeof v === 'string' || typeof v === 'number' ? new Date(v).getTime() : NaN);

// Each step rounds the result of the one before, so 90 s reads 2 min and 23 h 40 min reads yesterday.
export function relativeTime(value: unknown, now: number = Date.now()): string {
  const t = parse(value);
  if (value === undefined || value === null || value === '' || !Number.isFinite(t)) return 'never';
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 45) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = Math.round(h / 24);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

export function shortTime(value: unknown, now: number = Date.now()): string {
  const t = parse(value);
  if (!Number.isFinite(t)) return '—';
  const d = new Date(t);
  const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (d.toDateString() === new Date(now).toDateString()) return time;
  return `${d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} ${time}`;
}

export function fullTime(value: unknown): string {
  const t = parse(value);
  return value === undefined || value === null || !Number.isFinite(t) ? '—' : new Date(t).toLocaleString();
}


// ---------------------------------------------------------------- overview

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
export const memberUser = (e: AppEvent) => text(e.meta?.user);
export const memberDevice = (e: AppEvent) => text(e.meta?.device);
export function memberTime(e: AppEvent): string {
  const ts = e.meta?.memberTs;
  return typeof ts === 'string' && Number.isFinite(new Date(ts).getTime()) ? ts : e.ts;
}

export function memberEvents(events: AppEvent[]): AppEvent[] {
  return events
    .filter((e) => memberUser(e) !== undefined)
    .map((e) => ({ e, t: new Date(memberTime(e)).getTime() }))
    .sort((a, b) => b.t - a.t)
    .map((x) => x.e);
}

export const ONLINE_WINDOW_MS = 300_000;

export interface TeamMemberRow {
  user: User;
  devices: MemberDevice[];
  lastSeenAt?: string;
  here: boolean;
  online: boolean;
  grantedServers: number;
  level?: string;
  recent: AppEvent[];
}

export function memberRows(users: User[], status: BrevaneStatus | undefined, events: AppEvent[], currentUserId: string | undefined, now: number): TeamMemberRow[] {
  const sorted = memberEvents(events);
  return users.map((user) => {
    const devices = (status?.devices ?? []).filter((d) => d.userId === user.id && !d.revoked);
    const seen = devices.map((d) => d.lastSeenAt).filter((v): v is string => typeof v === 'string' && v !== '').sort();
    const lastSeenAt = seen.length ? seen[seen.length - 1] : undefined;
    const here = currentUserId !== undefined && user.id === currentUserId;
    const seenAt = lastSeenAt ? new Date(lastSeenAt).getTime() : NaN;
    const grant = (status?.access ?? []).find((g) => g.userId === user.id);
    return {
      user,
      devices,
      lastSeenAt,
      here,
      online: here || (Number.isFinite(seenAt) && now - seenAt < ONLINE_WINDOW_MS),
      grantedServers: grant?.serverIds?.length ?? 0,
      level: grant?.level,
      recent: sorted.filter((e) => memberUser(e) === user.id).slice(0, 5),
    };
  });
}

export function waitingInvites(invites: Invite[], now: number): number {
  return invites.filter((i) => !i.usedAt && new Date(i.expiresAt).getTime() > now).length;
}

// ---------------------------------------------------------------- support tokens

export const isLive = (status: string) => status === 'waiting' || status === 'active';

// The mint input as the core takes it: an empty or zero lifetime means 30 minutes, a blank port the
// core's default.
export function mintInput(f: { label: string; host: string; port: string; ttl: string; targetServerId: string }) {
  const input: Record<string, unknown> = {
    label: f.label.trim(),
    host: f.host.trim(),
    targetServerId: f.targetServerId || null,
    ttlMin: Number(f.ttl) || 30,
  };
  if (f.port.trim() !== '') input.port = Number(f.port);
  return input;
}
