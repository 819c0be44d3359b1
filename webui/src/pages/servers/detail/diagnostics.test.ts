import { describe, expect, it } from 'vitest';
import { applyScript, autoScanHours, dbLine, dryRunScript, loadLine, patchScanView, pingLine, securityOnlySupported, testNumber } from './diagnostics';

describe('patching and diagnostics rules', () => {
  it.each([
    ['apt', '#!/bin/sh\nDEBIAN_FRONTEND=noninteractive apt-get -y upgrade'],
    ['winget', 'winget upgrade --all --silent'],
    ['yum', null],
    [undefined, null],
    ['constructor', null],
  ])('apply script of %s', (pm, want) => expect(applyScript(pm as string | undefined)).toBe(want));

  it('shows the updates of a scan whose lists were not refreshed, with the warning, and none of a failed one', () => {
    const updates = [{ name: 'openssl', current: '1', candidate: '2', security: true }];
    const stale = 'apt-get update failed: the package lists could not be refreshed, so the updates shown may be out of date';
    expect(patchScanView({ serverId: 's', pm: 'apt', updates, warning: stale }, null)).toEqual({ valid: true, updates, failure: null, warning: stale });
    expect(patchScanView({ serverId: 's', pm: 'apt', updates }, null)).toEqual({ valid: true, updates, failure: null, warning: null });
    expect(patchScanView({ serverId: 's', pm: 'unknown', updates: [], error: 'scan timed out after 120s' }, null)).toEqual({
      valid: false,
      updates: [],
      failure: 'scan timed out after 120s',
      warning: null,
    });
    // The failure of the last Scan now stands beside the stored status it could not replace.
    expect(patchScanView({ serverId: 's', pm: 'apt', updates, warning: stale }, 'server not found')).toMatchObject({ valid: true, failure: 'server not found' });
    expect(patchScanView(undefined, null)).toEqual({ valid: false, updates: [], failure: null, warning: null });
  });

  it('refuses security-only applies for brew and winget', () => {
    expect([securityOnlySupported('brew'), securityOnlySupported('winget'), securityOnlySupported('apt')]).toEqual([false, false, true]);
  });

  it.each([
    ['2.9', 2],
    ['-3', 0],
    ['', 0],
    ['abc', 0],
    ['24', 24],
  ])('auto-scan %j saves %i hours', (text, want) => expect(autoScanHours(text)).toBe(want));

  it('formats test results with whole numbers kept and others to one decimal', () => {
    expect(testNumber(12.345)).toBe('12.3');
    expect(testNumber(0)).toBe('0');
    expect(pingLine({ sent: 4, received: 4, lossPct: 0, avgMs: 12.345, minMs: 8, maxMs: 20.06 })).toBe(
      '4/4 received · 0% loss · avg 12.3ms (min 8 / max 20.1)',
    );
    expect(loadLine({ score: 301.25, unit: 'MB/s', detail: 'sha256sum hashed 512 MiB' })).toBe('301.3 MB/s — sha256sum hashed 512 MiB');
    expect(dbLine({ engine: 'PostgreSQL', queries: 100, qps: 417, avgMs: 2.4 })).toBe('PostgreSQL · 100 queries · 417 qps · avg 2.4ms');
  });

  it('sends a dry run as Base64 so quotes and non-ASCII letters keep their meaning', () => {
    const script = `echo "it's ünïcode"\nls`;
    const line = dryRunScript(script);
    const b64 = line.match(/^printf %s '([A-Za-z0-9+/=]+)' \| base64 -d \| sh -n && echo '\[dry-run\] syntax OK — nothing was executed'$/)?.[1];
    expect(b64).toBeDefined();
    const bytes = Uint8Array.from(atob(b64!), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(script);
  });
});
