// Sizes, checks and labels of the backup page.
import type { BackupSummary, BackupImportResult } from '../../app/records';
export type { BackupSummary, BackupImportResult } from '../../app/records';

export const ITEM_LABELS: [keyof BackupSummary, string][] = [
  ['servers', 'servers'],
  ['auths', 'authentications'],
  ['integrations', 'integrations'],
  ['users', 'users'],
  ['schedules', 'schedules'],
  ['secrets', 'vault secrets'],
];

const KIB = 1024;
const MIB = 1024 * 1024;

export function formatBundleSize(bytes: number): string {
  const b = Number(bytes) || 0;
  if (b < KIB) return `${b} B`;
  if (b < MIB) return `${(b / KIB).toFixed(1)} KB`;
  return `${(b / MIB).toFixed(2)} MB`;
}

export function driveFileSize(bytes: number | string): string {
  const b = Number(bytes) || 0;
  if (b >= MIB) return `${(b / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(b / KIB))} KB`;
}

export const MIN_PASSWORD = 8;

// The line under the export passwords, and whether they allow an export.
export function exportPasswordHint(password: string, confirm: string): string {
  if (password !== '' && password.length < MIN_PASSWORD) return 'Password must be at least 8 characters.';
  if (confirm !== '' && confirm !== password) return 'The two passwords do not match.';
  return 'You will need this exact password to import the bundle. It is not stored anywhere — if you forget it, the bundle is unrecoverable.';
}
export const exportAllowed = (mode: string, password: string, confirm: string) =>
  mode !== 'password' || (password.length >= MIN_PASSWORD && password === confirm);

export const partiallyRestored = (r: BackupImportResult) =>
  (r.secretsFailed ?? 0) > 0 || (r.navrilloSecretsFailed ?? 0) > 0 || !!r.navrilloRestoreFailed;

// The arguments of export_backup and import_backup: a password only in password mode, a key file
// only in certificate mode, and no label when it is blank.
export function exportOpts(mode: string, password: string, label: string): Record<string, unknown> {
  const opts: Record<string, unknown> = { mode };
  if (mode === 'password') opts.password = password;
  if (label.trim() !== '') opts.label = label.trim();
  return opts;
}
export function importOpts(path: string, mode: string, password: string, keyPath: string): Record<string, unknown> {
  const opts: Record<string, unknown> = { path: path.trim() };
  if (mode === 'password') opts.password = password;
  else opts.keyPath = keyPath.trim();
  return opts;
}

export function driveBadge(status: { configured?: boolean; connected?: boolean } | undefined): string {
  if (!status) return 'Checking…';
  if (!status.configured) return 'Unavailable';
  return status.connected ? 'Connected' : 'Disconnected';
}
