import { describe, expect, it } from 'vitest';
import { driveBadge, driveFileSize, exportAllowed, exportOpts, exportPasswordHint, formatBundleSize, importOpts, partiallyRestored } from './backup';

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [5 * 1048576 + 524288, '5.50 MB'],
  ])('bundle of %i bytes reads %s', (b, want) => expect(formatBundleSize(b)).toBe(want));

  it.each([
    [0, '1 KB'],
    [500, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    ['2097152', '2.0 MB'],
  ])('Drive file of %s bytes reads %s', (b, want) => expect(driveFileSize(b)).toBe(want));
});

describe('export password checks', () => {
  const NEUTRAL = exportPasswordHint('', '');
  it.each([
    ['1234567', '', 'Password must be at least 8 characters.', false],
    ['12345678', '', NEUTRAL, false],
    ['12345678', '1234567', 'The two passwords do not match.', false],
    ['12345678', '12345678', NEUTRAL, true],
  ])('%s / %s', (pw, confirm, hint, allowed) => {
    expect(exportPasswordHint(pw, confirm)).toBe(hint);
    expect(exportAllowed('password', pw, confirm)).toBe(allowed);
  });
  it('certificate mode needs no password', () => expect(exportAllowed('certificate', '', '')).toBe(true));
});

describe('command arguments', () => {
  it('sends the password only in password mode and the label only when set', () => {
    expect(exportOpts('password', 'pw-123456', '  ')).toEqual({ mode: 'password', password: 'pw-123456' });
    expect(exportOpts('certificate', 'ignored', ' office ')).toEqual({ mode: 'certificate', label: 'office' });
    expect(importOpts(' /b.bvbundle ', 'password', ' p ', '/k.pem')).toEqual({ path: '/b.bvbundle', password: ' p ' });
    expect(importOpts('/b', 'certificate', 'p', ' /k.pem ')).toEqual({ path: '/b', keyPath: '/k.pem' });
  });
});

describe('import outcome', () => {
  const base = { mode: 'password', items: {}, backupPath: '/x' };
  it.each([
    [{}, false],
    [{ secretsFailed: 1 }, true],
    [{ navrilloSecretsFailed: 2 }, true],
    [{ navrilloRestoreFailed: true }, true],
    [{ secretsFailed: 0, navrilloSecretsFailed: 0, navrilloRestoreFailed: false }, false],
  ])('%o partial: %s', (extra, want) => expect(partiallyRestored({ ...base, ...extra })).toBe(want));

  it('names the Drive state', () => {
    expect([driveBadge(undefined), driveBadge({ configured: false }), driveBadge({ configured: true, connected: true }), driveBadge({ configured: true })]).toEqual([
      'Checking…',
      'Unavailable',
      'Connected',
      'Disconnected',
    ]);
  });
});
