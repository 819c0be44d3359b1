// Patching and diagnostics rules of the workspace: the weekly apply scripts per package manager,
// what the Patches panel shows of a scan, the number format of the test results and their one-line
// summaries.
import type { PatchStatus, PatchUpdate } from '../fleet';

export const PATCH_APPLY_SCRIPTS: Record<string, string> = {
  apt: '#!/bin/sh\nDEBIAN_FRONTEND=noninteractive apt-get -y upgrade',
  dnf: '#!/bin/sh\ndnf -y upgrade',
  zypper: '#!/bin/sh\nzypper -n up',
  apk: '#!/bin/sh\napk upgrade',
  pacman: '#!/bin/sh\npacman -Syu --noconfirm',
  brew: '#!/bin/sh\nbrew upgrade',
  winget: 'winget upgrade --all --silent',
};

export function applyScript(pm: string | null | undefined): string | null {
  return pm && Object.prototype.hasOwnProperty.call(PATCH_APPLY_SCRIPTS, pm) ? PATCH_APPLY_SCRIPTS[pm] : null;
}

export function securityOnlySupported(pm: string | null | undefined): boolean {
  return pm !== 'brew' && pm !== 'winget';
}

export interface PatchScanView {
  // A scan that succeeded: its package manager and updates are shown and can be applied.
  valid: boolean;
  updates: PatchUpdate[];
  failure: string | null;
  warning: string | null;
}

// A failed scan (its own error or that of the last Scan now) shows no table; a scan with a warning
// (lists that could not be refreshed) shows its updates with the warning above them.
export function patchScanView(st: PatchStatus | undefined, scanError: string | null): PatchScanView {
  const valid = !!st && !st.error;
  return {
    valid,
    updates: valid ? (st!.updates ?? []) : [],
    failure: scanError ?? (st?.error || null),
    warning: valid ? st!.warning || null : null,
  };
}

export { plural } from '../../../components/format';

// Whole numbers as they are, others to one decimal.
export function testNumber(v: unknown): string {
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return Number.isInteger(n) ? String(n) : (Math.round(n * 10) / 10).toFixed(1);
}

export function pingLine(r: any): string {
  const t = testNumber;
  return `${t(r.received)}/${t(r.sent)} received · ${t(r.lossPct)}% loss · avg ${t(r.avgMs)}ms (min ${t(r.minMs)} / max ${t(r.maxMs)})`;
}

export function loadLine(r: any): string {
  return `${testNumber(r.score)} ${r.unit} — ${r.detail}`;
}

export function dbLine(r: any): string {
  const t = testNumber;
  return `${r.engine} · ${t(r.queries)} queries · ${t(r.qps)} qps · avg ${t(r.avgMs)}ms`;
}

// Whole hours of the auto-scan field: 0 when empty or not a number, never below 0.
export function autoScanHours(text: string): number {
  const n = Math.trunc(Number(String(text).trim() === '' ? NaN : text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The syntax-only form of a bulk script: the script travels as Base64 and the remote shell only parses it.
export function dryRunScript(script: string): string {
  const bytes = new TextEncoder().encode(script);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return `printf %s '${btoa(bin)}' | base64 -d | sh -n && echo '[dry-run] syntax OK — nothing was executed'`;
}
