// Path and size rules of the file browser panes.
import type { FsEntry } from '../../app/records';
export type { FsEntry } from '../../app/records';
export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

const bareDrive = (p: string) => /^[A-Za-z]:$/.test(p);

export function parentPath(path: string): string {
  if (path === '/' || path === '') return '/';
  const p = path.replace(/\/+$/, '');
  if (bareDrive(p)) return `${p}/`;
  const cut = p.lastIndexOf('/');
  if (cut < 0) return '/';
  const up = p.slice(0, cut);
  if (up === '') return '/';
  return bareDrive(up) ? `${up}/` : up;
}

export function formatSize(size: number, isDir: boolean): string {
  if (isDir) return '—';
  if (size < 1024) return `${size} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = size / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

export function validEntryName(raw: string): string | null {
  const name = raw.trim();
  if (name === '' || name === '.' || name === '..' || name.includes('/') || name.includes('\\')) return null;
  return name;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function sortEntries(list: FsEntry[]): FsEntry[] {
  return [...list].sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name, b.name)));
}

// One SFTP transfer carries one regular file of at most 64 MiB; the core refuses the rest only when
// the copy starts. The panes check a selection at once, name what cannot go and send the others.
export const TRANSFER_CAP = 64 * 1024 * 1024;

export interface TransferPlan {
  send: FsEntry[];
  refused: { name: string; reason: string }[];
}

// Read-only team files come down at most 4 MiB per file.
export const READ_ONLY_CAP = 4 * 1024 * 1024;

export function transferPlan(selected: FsEntry[], cap = TRANSFER_CAP): TransferPlan {
  const plan: TransferPlan = { send: [], refused: [] };
  for (const e of selected) {
    if (e.isDir) plan.refused.push({ name: e.name, reason: 'a folder: files only' });
    else if (e.size > cap) plan.refused.push({ name: e.name, reason: `over the ${cap / (1024 * 1024)} MiB limit` });
    else plan.send.push(e);
  }
  return plan;
}

export function refusedText(plan: TransferPlan): string {
  return plan.refused.length === 0 ? '' : `Not sent: ${plan.refused.map((r) => `${r.name} (${r.reason})`).join(', ')}.`;
}
