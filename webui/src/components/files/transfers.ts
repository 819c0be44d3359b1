// Uploads and downloads in flight, kept apart from the file window so that a transfer outlives the
// window that started it: the window shows its own, the notification panel shows the rest. The core
// reports each named transfer's progress in "sftp://progress" events and stops one on sftp_cancel.
import { backend } from '../../app/client';
import { formatSize } from './paths';

export interface Transfer {
  id: string;
  serverId: string;
  name: string;
  direction: 'download' | 'upload';
  startedAt: number;
  bytes: number;
  total: number;
  // Bytes per second over the whole transfer so far.
  rate: number;
  cancelling: boolean;
}

// A transfer is shown once it has run this long; shorter ones would only flicker.
export const SHOW_AFTER_MS = 1000;

const running = new Map<string, Transfer>();
const watchers = new Set<() => void>();
let stopEvents: (() => void) | null = null;
let counter = 0;

const changed = () => watchers.forEach((w) => w());

function listen() {
  if (stopEvents) return;
  stopEvents = backend.onSftpProgress((p: any) => {
    const t = running.get(p?.transferId);
    if (!t) return;
    const bytes = Number(p.bytes) || 0;
    const elapsed = Math.max(1, Date.now() - t.startedAt) / 1000;
    running.set(t.id, { ...t, bytes, total: Number(p.total) || t.total, rate: bytes / elapsed });
    changed();
  });
}

// File windows open per server: their transfers show there, the others in the notification panel.
const openWindows = new Map<string, number>();

export function fileWindowOpened(serverId: string): () => void {
  openWindows.set(serverId, (openWindows.get(serverId) ?? 0) + 1);
  changed();
  return () => {
    const n = (openWindows.get(serverId) ?? 1) - 1;
    if (n > 0) openWindows.set(serverId, n);
    else openWindows.delete(serverId);
    changed();
  };
}

export function hasFileWindow(serverId: string): boolean {
  return openWindows.has(serverId);
}

// Resolves once no transfer of the server is running.
export function whenNoTransfers(serverId: string): Promise<void> {
  const busy = () => [...running.values()].some((t) => t.serverId === serverId);
  if (!busy()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = subscribeTransfers(() => {
      if (busy()) return;
      stop();
      resolve();
    });
  });
}

export function subscribeTransfers(watch: () => void): () => void {
  watchers.add(watch);
  return () => void watchers.delete(watch);
}

export function runningTransfers(now: number = Date.now()): Transfer[] {
  return [...running.values()].filter((t) => now - t.startedAt >= SHOW_AFTER_MS);
}

// Runs one transfer under a fresh id; `call` receives the id to hand to sftp_upload/sftp_download.
export async function runTransfer<T>(
  info: { serverId: string; name: string; direction: 'download' | 'upload'; total?: number },
  call: (transferId: string) => Promise<T>,
): Promise<T> {
  listen();
  const id = `t${Date.now().toString(36)}-${(++counter).toString(36)}`;
  running.set(id, { id, ...info, total: info.total ?? 0, startedAt: Date.now(), bytes: 0, rate: 0, cancelling: false });
  // The row appears once the transfer has run long enough to be worth showing.
  const show = setTimeout(changed, SHOW_AFTER_MS);
  try {
    return await call(id);
  } finally {
    clearTimeout(show);
    running.delete(id);
    changed();
  }
}

export async function cancelTransfer(id: string): Promise<void> {
  const t = running.get(id);
  if (!t || t.cancelling) return;
  running.set(id, { ...t, cancelling: true });
  changed();
  await backend.sftpCancel(id);
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatSize(Math.round(bytesPerSecond), false)}/s`;
}

// 0..100, or null when the size is unknown.
export function transferPercent(t: Pick<Transfer, 'bytes' | 'total'>): number | null {
  if (!t.total) return null;
  return Math.min(100, Math.floor((t.bytes / t.total) * 100));
}
