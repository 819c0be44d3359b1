import { describe, expect, it } from 'vitest';
import { backupDetail, badgeText, fleetCounts, fleetCountSource, nextSignal, serversSignal, sparkPoints } from './readouts';
import { fleetSummary, metricsValid, statusPill, type Metrics, type Server } from '../pages/servers/fleet';
import { joinPort, parseInvite, registerProblem } from './auth';
import { logsAllowedFor, visibleSections } from './shell';

describe('side-menu readouts', () => {
  const servers = [{ status: 'up' }, { status: 'down' }, { status: 'unknown' }];
  const now = 1_000_000;
  it('uses a fleet summary under 35 s old with the same total', () => {
    const summary = { total: 3, up: 3, down: 0, unknown: 0 };
    expect(fleetCounts(servers, { ...summary, at: now - 30_000 }, now)).toEqual(summary);
    expect(fleetCounts(servers, { ...summary, at: now - 40_000 }, now)).toEqual({ total: 3, up: 1, down: 1, unknown: 1 });
    expect(fleetCounts(servers, { ...summary, total: 4, at: now - 1000 }, now)).toEqual({ total: 3, up: 1, down: 1, unknown: 1 });
  });

  // Each round of the menu's polls (15 s apart) used to read the whole list only to count it, also
  // while the fleet page held the counts, and at 100,000 servers each read costs the page most of a
  // second.
  it.each([
    ['no summary yet and never listed', 'list', null, null],
    ['a summary 30 s old', 'summary', { at: now - 30_000 }, { polls: 1, total: 100_000 }],
    ['a summary 30 s old, never listed', 'summary', { at: now - 30_000 }, null],
    ['a summary 40 s old, a small fleet one round on', 'list', { at: now - 40_000 }, { polls: 1, total: 3 }],
    ['10,000 servers one round on', 'list', null, { polls: 1, total: 10_000 }],
    ['100,000 servers six rounds on', 'none', null, { polls: 6, total: 100_000 }],
    ['100,000 servers seven rounds (105 s) on', 'list', null, { polls: 7, total: 100_000 }],
  ] as const)('with %s the counts come from: %s', (_what, source, summary, last) => {
    expect(fleetCountSource(summary, last, now)).toBe(source);
  });

  it('words the servers signal and tones it', () => {
    expect(serversSignal(undefined, { total: 3, up: 1, down: 1, unknown: 1 })).toEqual({
      value: '3',
      detail: '1 up · 1 down · 1 unchecked',
      tone: 'warn',
      history: [1],
    });
    expect(serversSignal(undefined, { total: 0, up: 0, down: 0, unknown: 0 }).tone).toBeUndefined();
  });

  it('keeps at most 24 history points, and a signal without a point has no history', () => {
    let s = nextSignal(undefined, { detail: 'x' }, 0);
    for (let i = 1; i < 30; i++) s = nextSignal(s, { detail: 'x' }, i);
    expect(s.history).toHaveLength(24);
    expect(s.history![0]).toBe(6);
    expect(nextSignal(s, { detail: 'y' }).history).toBeUndefined();
  });

  it('draws equal points flat at y = 11 and spreads others over the height', () => {
    expect(sparkPoints([4, 4])).toEqual([
      [0, 11],
      [160, 11],
    ]);
    expect(sparkPoints([0, 5, 10])).toEqual([
      [0, 19],
      [80, 11],
      [160, 3],
    ]);
  });

  it('caps the badge and words the backup state', () => {
    expect(badgeText(150)).toBe('99+');
    expect(badgeText(99)).toBe('99');
    expect(backupDetail({ configured: true, connected: true })).toEqual({ detail: 'Drive connected · encrypted', tone: 'ok' });
    expect(backupDetail({ configured: false })).toEqual({ detail: 'Encrypted local bundles' });
  });
});

describe('sections by role', () => {
  const admin = { id: 'a', username: 'a', displayName: '', email: '', role: 'admin', addedAt: '' };
  const member = { ...admin, id: 'm', role: 'member' };
  it('shows a member servers, and logs only with a logs grant', () => {
    const withLogs = [{ serverId: 's', features: ['terminal', 'logs'], writable: false }];
    expect(visibleSections(member, [], true).menu.map((s) => s.key)).toEqual(['servers']);
    expect(visibleSections(member, withLogs, true).menu.map((s) => s.key)).toEqual(['servers', 'logs']);
    expect(visibleSections(member, withLogs, true).top).toEqual([]);
    expect(logsAllowedFor(member, withLogs)).toBe(true);
  });
  it('shows a member of a joined installation its team connection, after its other sections', () => {
    const withLogs = [{ serverId: 's', features: ['logs'], writable: false }];
    expect(visibleSections(member, withLogs, true, true).menu.map((s) => s.key)).toEqual(['servers', 'logs', 'membership']);
    expect(visibleSections(member, [], true, false).menu.map((s) => s.key)).toEqual(['servers']);
  });
  it('shows an administrator everything, Navrillo only while available', () => {
    expect(visibleSections(admin, [], false).menu.map((s) => s.key)).not.toContain('files');
    expect(visibleSections(admin, [], true).menu).toHaveLength(9);
    expect(visibleSections(admin, [], true, true).menu.map((s) => s.key)).not.toContain('membership');
    expect(visibleSections(admin, [], true).top.map((s) => s.key)).toEqual(['support', 'organization', 'settings']);
  });
});

describe('sign-in forms', () => {
  it('reads the four invite lines, and only what is there', () => {
    const text = 'Address:  team.example.internal\nPORT: 9443\nInvite code: abcd-EFGH-ijkl\nFingerprint: 3f9A1c0e trailing';
    expect(parseInvite(text)).toEqual({ address: 'team.example.internal', port: '9443', code: 'abcd-EFGH-ijkl', fingerprint: '3f9A1c0e' });
    expect(parseInvite('port: 1234')).toEqual({ port: '1234' });
    expect(parseInvite('fingerprint: abc')).toEqual({});
  });

  it('joins on 8443 when the port is empty or zero', () => {
    expect(joinPort('')).toBe(8443);
    expect(joinPort('0')).toBe(8443);
    expect(joinPort('9000')).toBe(9000);
  });

  it('checks the registration in order', () => {
    const f = { username: 'a', displayName: '', email: '', password: '1234567', confirm: 'x', orgName: '', orgContactEmail: '', orgWebsite: '', orgPhone: '', orgAddress: '' };
    expect(registerProblem({ ...f, username: '  ' })).toBe('Username is required.');
    expect(registerProblem(f)).toBe('Password must be at least 8 characters.');
    expect(registerProblem({ ...f, password: '12345678' })).toBe('Passwords do not match.');
    expect(registerProblem({ ...f, password: '12345678', confirm: '12345678' })).toBe('Organization name is required.');
    expect(registerProblem({ ...f, password: '12345678', confirm: '12345678', orgName: 'O' })).toBeNull();
  });
});

describe('the side menu and the fleet cards', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const srv = (id: string, status: string): Server => ({ id, name: id, host: '127.0.0.1', status, metricSource: 'ssh-poll', pollIntervalSec: 15, source: 'manual', tags: [] });
  const met = (serverId: string): Metrics => ({
    serverId, updatedAt: new Date(now - 5000).toISOString(), cpuPct: 10, memPct: 20, memUsedGb: 1, memTotalGb: 4, netRxKbps: 1, netTxKbps: 1, disks: [],
  });
  // A member installation sees servers of its grants, some without the metrics feature; an
  // administrator sees them all. Recorded statuses stay "unknown" for SSH servers that answer polls.
  it.each([
    ['a member with metrics on one server of two', [srv('a', 'unknown'), srv('b', 'unknown')], { a: met('a'), b: met('b') }, ['a']],
    ['a member whose unmetered server is recorded up', [srv('a', 'unknown'), srv('b', 'up')], { a: met('a') }, ['a']],
    ['an administrator with fresh and missing metrics', [srv('a', 'unknown'), srv('b', 'unknown'), srv('c', 'down')], { a: met('a') }, ['a', 'b', 'c']],
    ['before any metrics arrived', [srv('a', 'unknown')], {}, ['a']],
  ])('%s: the menu counts as many up as the cards show Up', (_name, servers, metrics, allowedIds) => {
    const allowed = (id: string) => allowedIds.includes(id);
    const cardsUp = servers.filter((s) => statusPill(s, allowed(s.id) && metricsValid(s, (metrics as Record<string, Metrics>)[s.id], now)).text === 'Up').length;
    const menu = fleetCounts(servers, { ...fleetSummary(servers, metrics, allowed, now), at: now }, now);
    expect(menu.up).toBe(cardsUp);
    expect(menu.total).toBe(servers.length);
  });
});
