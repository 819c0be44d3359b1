// The pure rules of the server workspace: the SSH identity line, the connect key that reconnects
// the terminal when the way in changes, the terminal height and font preferences.
import type { Server } from '../fleet';

export interface CredentialHint {
  id: string;
  hint?: string | null;
}

export function connectable(s: Server): boolean {
  return (s.access ?? []).some((a) => a.protocol === 'docker' || (a.protocol === 'ssh' && !!a.authId));
}

export function sshIdentity(s: Server, credentials: CredentialHint[]): string {
  const ssh = (s.access ?? []).find((a) => a.protocol === 'ssh');
  if (!ssh) return `${s.host} · SSH not configured`;
  const cred = ssh.authId ? credentials.find((c) => c.id === ssh.authId) : undefined;
  const user = cred ? String(cred.hint ?? '').split(' · ')[0] : 'unbound';
  return `${user}@${s.host}:${ssh.port}`;
}

export function connectKey(s: Server): string {
  const methods = (s.access ?? []).map((a) => `${a.protocol}:${a.port}:${a.authId ?? ''}`).join(',');
  return `${s.host}|${s.jumpServerId ?? ''}|${methods}`;
}

export function clockText(ms: number): string {
  const secs = Math.floor(Math.max(0, ms) / 1000) % 86400;
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(Math.floor(secs / 3600))}:${p(Math.floor((secs % 3600) / 60))}:${p(secs % 60)}`;
}

export const TERMINAL_HEIGHT_KEY = 'bv.terminal.height';
export const MIN_TERMINAL_HEIGHT = 240;

export function initialTerminalHeight(stored: string | null, windowHeight: number): number {
  const n = stored === null || stored.trim() === '' ? NaN : Number(stored);
  if (Number.isFinite(n) && n >= MIN_TERMINAL_HEIGHT) return n;
  return Math.max(260, Math.min(620, Math.floor(windowHeight * 0.45)));
}

// Until the user sets a height with the handle, the terminal card reaches down to the bottom of the
// window (less a margin), so the terminal fills the space the page has and grows with the window.
export function fillTerminalHeight(windowHeight: number, cardTop: number, margin = 16): number {
  return Math.max(MIN_TERMINAL_HEIGHT, Math.floor(windowHeight - cardTop - margin));
}

export function clampTerminalHeight(h: number): number {
  return Math.max(MIN_TERMINAL_HEIGHT, Math.round(h));
}

// The height a key on the resize handle asks for; null for keys the handle leaves alone.
export function heightForKey(key: string, shift: boolean, height: number): number | null {
  const step = shift ? 100 : 20;
  if (key === 'ArrowUp') return clampTerminalHeight(height - step);
  if (key === 'ArrowDown') return clampTerminalHeight(height + step);
  if (key === 'Home') return 480;
  return null;
}

export const FONT_SIZES: number[] = Array.from({ length: 25 }, (_, i) => 10 + i * 0.5);

// The font shortcut in the terminal: "0" resets, "-" and "+" / "=" step by half a pixel within 10..22.
export function fontForKey(key: string, size: number): number | null {
  if (key === '0') return 12.5;
  if (key === '-') return Math.max(10, size - 0.5);
  if (key === '+' || key === '=') return Math.min(22, size + 0.5);
  return null;
}

export function prepareScriptText(name: string): string {
  return `#!/bin/sh\n# Prepared from ${name} — edit before running in bulk\n\n`;
}

// The jump-host choices of a server: none while other servers jump through it (nested jumps are not
// supported), else the other servers with their own SSH access and no jump host of their own.
export function jumpChoices(server: Server, all: Server[]): { dependants: Server[]; candidates: Server[] } {
  const dependants = all.filter((x) => x.id !== server.id && x.jumpServerId === server.id);
  const candidates = dependants.length
    ? []
    : all.filter((x) => x.id !== server.id && (x.access ?? []).some((a) => a.protocol === 'ssh') && !x.jumpServerId);
  return { dependants, candidates };
}
