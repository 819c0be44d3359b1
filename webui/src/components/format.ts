// Small formatting helpers shared by every page.
export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d >= 1) return `${d}d ${h}h`;
  if (h >= 1) return `${h}h ${m}m`;
  return `${m}m`;
}

export function timeAgo(timestamp: string | number | Date, now: number = Date.now()): string {
  const t = timestamp instanceof Date ? timestamp.getTime() : typeof timestamp === 'number' ? timestamp : Date.parse(timestamp);
  const secs = Math.floor((now - t) / 1000);
  if (!Number.isFinite(secs) || secs < 5) return 'just now';
  if (secs < 60) return `${secs}s ago`;
  const mins = Math.floor(secs / 60);
  if (mins < 60) return `${mins}m ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string')
    return (value as { message: string }).message;
  return String(value);
}

// The codes a refusal may carry beside its sentence: the page offers a choice by them.
export const REFUSAL_EXISTS = 'exists'; // the name is taken; the same call may replace it

export function errorCode(value: unknown): string | undefined {
  const code = value && typeof value === 'object' ? (value as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : undefined;
}

// The core refuses with a plain sentence: that sentence is what the user reads. The fixed text is
// only for a refusal that carries none.
export function errorSentence(value: unknown, fallback: string): string {
  if (value === undefined || value === null) return fallback;
  const text = errorText(value).trim();
  return text === '' || text === '[object Object]' ? fallback : text;
}

export function userInitials(user: { displayName?: string | null; username?: string | null } | null | undefined): string {
  if (!user) return '?';
  const name = (user.displayName && user.displayName !== '' ? user.displayName : (user.username ?? '')).trim();
  const words = name.split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

export function meterLevel(pct: number): '' | 'warn' | 'crit' {
  return pct >= 90 ? 'crit' : pct >= 75 ? 'warn' : '';
}

export function clampPct(pct: number): number {
  const v = Number(pct);
  if (!Number.isFinite(v)) return 0;
  return Math.min(100, Math.max(0, v));
}

// The day of a stored time (ISO text or milliseconds) in the viewer's locale; '—' where there is none.
export function localDate(value: unknown): string {
  const t = typeof value === 'string' || typeof value === 'number' ? new Date(value).getTime() : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleDateString() : '—';
}

// "1 record", "2 records": the count with the word's form for one or for many.
export function plural(n: number, word: string, many = `${word}s`): string {
  return `${n} ${n === 1 ? word : many}`;
}
