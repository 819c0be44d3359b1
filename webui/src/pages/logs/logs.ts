// The rules of the logs page: the event filter it sends, the export's proposed file, the retention
// and the alert-rule editor's checks.
import { CATEGORIES } from '../../components/logEvents';

export const SEVERITIES = ['info', 'warn', 'error'];
export const PAGE_SIZE = 100;
export const EXPORT_FORMATS = ['csv', 'pdf', 'json'] as const;


export const categoryLabel = (c: string) => CATEGORIES.find(([k]) => k === c)?.[1] ?? '';

export interface FilterState {
  categories: string[];
  minSeverity: string;
  search: string;
  user: string;
}

export function eventFilter(f: FilterState, offset: number): Record<string, unknown> {
  const out: Record<string, unknown> = { minSeverity: f.minSeverity };
  if (f.categories.length) out.categories = [...f.categories];
  if (f.search) out.search = f.search;
  if (f.user) out.user = f.user;
  out.offset = offset;
  out.limit = PAGE_SIZE;
  return out;
}

const pad = (n: number) => String(n).padStart(2, '0');
export function exportName(format: string, at: Date): string {
  const stamp = `${at.getUTCFullYear()}${pad(at.getUTCMonth() + 1)}${pad(at.getUTCDate())}-${pad(at.getUTCHours())}${pad(at.getUTCMinutes())}${pad(at.getUTCSeconds())}`;
  return `brevane-logs-${stamp}.${format}`;
}

// A whole number of months from 1 to 24, or null.
export function retentionMonths(text: string): number | null {
  const n = Math.floor(Number(text));
  if (String(text).trim() === '' || !Number.isFinite(n) || n < 1 || n > 24) return null;
  return n;
}

export { plural } from '../../components/format';

// The users offered by the "Who" filter: each device's user once, in the order of first appearance.
export function deviceUsers(devices: { userId?: string }[], users: { id: string; username: string }[]): { id: string; name: string }[] {
  const seen: string[] = [];
  for (const d of devices ?? []) if (d?.userId && !seen.includes(d.userId)) seen.push(d.userId);
  return seen.map((id) => ({ id, name: users.find((u) => u.id === id)?.username ?? '(deleted user)' }));
}

// New events of a further page, leaving out those already shown.
export function appendEvents<T extends { id: string }>(shown: T[], more: T[]): T[] {
  const ids = new Set(shown.map((e) => e.id));
  return [...shown, ...more.filter((e) => !ids.has(e.id))];
}

export function isAddress(s: string): boolean {
  if (/\s/.test(s)) return false;
  const parts = s.split('@');
  if (parts.length !== 2 || parts[0] === '') return false;
  const domain = parts[1];
  for (let i = 1; i < domain.length - 1; i++) if (domain[i] === '.') return true;
  return false;
}

export interface RuleDraft {
  name: string;
  categories: string[];
  minSeverity: string;
  recipients: string;
  throttle: string;
}

export function ruleInput(d: RuleDraft, enabled: boolean): { input?: any; error?: string } {
  const name = d.name.trim();
  if (!name) return { error: 'Name is required.' };
  const recipients = d.recipients
    .split(/[\s,]+/)
    .map((x) => x.trim())
    .filter(Boolean);
  const bad = recipients.find((r) => !isAddress(r));
  if (bad !== undefined) return { error: `"${bad}" doesn't look like a valid email address.` };
  const throttle = Math.floor(Number(d.throttle));
  if (d.throttle.trim() === '' || !Number.isFinite(throttle) || throttle < 1) return { error: 'Throttle must be at least 1 minute.' };
  return { input: { name, enabled, categories: [...d.categories], minSeverity: d.minSeverity, recipients, throttleMin: throttle } };
}
