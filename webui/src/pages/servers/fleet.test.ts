import { describe, expect, it } from 'vitest';
import {
  buildReadout,
  emptyFleetFilter,
  evaluateLogicFilter,
  filterFleet,
  fmtBytePair,
  fmtBytes,
  fmtOneDecimal,
  fmtRate,
  freshnessKey,
  mainDisk,
  metricsValid,
  patchBadge,
  pollFailureText,
  pollIntervalMs,
  pollDelayMs,
  pollDue,
  POLL_BACKOFF_CAP_MS,
  statusPill,
  UNSPECIFIED,
  type FleetReadout,
  type LogicRule,
  type Metrics,
  type Server,
} from './fleet';
import { buildServerInput, initialForm, jumpCandidates, protocolsWithoutCredential, providerOptions } from './editor';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const srv = (over: Partial<Server> = {}): Server => ({ id: 's1', name: 'web-01', host: '10.0.0.1', status: 'up', metricSource: 'ssh-poll', pollIntervalSec: 15, source: 'manual', tags: [], ...over });
const met = (over: Partial<Metrics> = {}): Metrics => ({
  serverId: 's1',
  updatedAt: new Date(NOW - 5000).toISOString(),
  cpuPct: 60,
  memPct: 40,
  memUsedGb: 4,
  memTotalGb: 10,
  netRxKbps: 10,
  netTxKbps: 5,
  networkAvailable: true,
  disks: [{ mount: '/', usedGb: 10, totalGb: 20, pct: 50 }],
  ...over,
});

describe('metricsValid', () => {
  it.each([
    ['plausible and recent', {}, {}, true],
    ['10 s in the future', { updatedAt: new Date(NOW + 10_000).toISOString() }, {}, false],
    ['4 s in the future', { updatedAt: new Date(NOW + 4000).toISOString() }, {}, true],
    ['50 s old at a 15 s interval', { updatedAt: new Date(NOW - 50_000).toISOString() }, {}, false],
    ['29 s old at a 5 s interval', { updatedAt: new Date(NOW - 29_000).toISOString() }, { pollIntervalSec: 5 }, true],
    ['31 s old at a 5 s interval', { updatedAt: new Date(NOW - 31_000).toISOString() }, { pollIntervalSec: 5 }, false],
    ['another server', { serverId: 's2' }, {}, false],
    ['server down', {}, { status: 'down' }, false],
    ['metric source none', {}, { metricSource: 'none' }, false],
    ['cpu above 100', { cpuPct: 101 }, {}, false],
    ['used memory above total', { memUsedGb: 11 }, {}, false],
    ['zero total memory', { memTotalGb: 0, memUsedGb: 0 }, {}, false],
    ['negative network rate', { netTxKbps: -1 }, {}, false],
    ['disk used above total', { disks: [{ mount: '/', usedGb: 30, totalGb: 20, pct: 50 }] }, {}, false],
    ['disks not a list', { disks: null as unknown as [] }, {}, false],
    ['unparsable time', { updatedAt: 'yesterday' }, {}, false],
  ])('%s', (_name, m, s, ok) => {
    expect(metricsValid(srv(s), met(m), NOW)).toBe(ok);
  });

  it('polls no faster than every 4 s and takes 0 as 15 s', () => {
    expect(pollIntervalMs(srv({ pollIntervalSec: 2 }))).toBe(5000);
    expect(pollIntervalMs(srv({ pollIntervalSec: 0 }))).toBe(15000);
  });
});

describe('poll backoff', () => {
  // [interval s, failed polls in a row, wait s]
  it.each([
    [15, 0, 15],
    [15, 1, 30],
    [15, 3, 120],
    [15, 5, 300],
    [15, 60, 300],
    [5, 4, 80],
    [2, 1, 10],
    [600, 3, 600],
    [15, -1, 15],
    [15, Number.NaN, 15],
  ])('interval %s s after %s failures waits %s s', (interval, failures, wait) => {
    expect(pollDelayMs(srv({ pollIntervalSec: interval }), failures)).toBe(wait * 1000);
  });

  it('is due when never polled or once the wait is over, and a success resets the wait', () => {
    const s = srv({ pollIntervalSec: 15 });
    expect(pollDue(s, undefined, 4, NOW)).toBe(true);
    expect(pollDue(s, NOW - 15_000, 0, NOW)).toBe(true);
    expect(pollDue(s, NOW - 15_000, 1, NOW)).toBe(false);
    expect(pollDue(s, NOW - 30_000, 1, NOW)).toBe(true);
    expect(pollDue(s, NOW - 299_999, 9, NOW)).toBe(false);
    expect(pollDue(s, NOW - POLL_BACKOFF_CAP_MS, 9, NOW)).toBe(true);
  });

  it('leaves 2,000 refusing servers at under seven polls a second once backed off', () => {
    const servers = Array.from({ length: 2000 }, (_, i) => srv({ id: `s${i}`, pollIntervalSec: 15 }));
    const last = new Map<string, number>();
    const failures = new Map<string, number>();
    let calls = 0;
    // Ten simulated minutes at the page's one-second tick, every poll failing.
    for (let t = 0; t <= 600_000; t += 1000) {
      for (const s of servers) {
        if (!pollDue(s, last.get(s.id), failures.get(s.id) ?? 0, t)) continue;
        last.set(s.id, t);
        failures.set(s.id, (failures.get(s.id) ?? 0) + 1);
        if (t >= 300_000) calls++;
      }
    }
    expect(calls / 300).toBeLessThan(7);
  });
});

describe('mainDisk', () => {
  const d = (mount: string) => ({ mount, usedGb: 1, totalGb: 2, pct: 50 });
  it.each([
    [['/data', '/'], '/'],
    [['D:\\', 'C:'], 'C:'],
    [['E:', 'D:\\'], 'E:'],
    [['/data', 'Allocated'], 'Allocated'],
    [['/data', '/srv'], '/data'],
  ])('%j gives %s', (mounts, want) => {
    expect(mainDisk(mounts.map(d))?.mount).toBe(want);
  });
  it('has none for no disks', () => expect(mainDisk([])).toBeUndefined());
});

describe('filterFleet', () => {
  const fleet = [
    srv({ id: 'a', name: 'db-1', tags: ['db'] }),
    srv({ id: 'b', name: 'web-1', tags: ['web'] }),
    srv({ id: 'c', name: 'bare', tags: [] }),
    srv({ id: 'd', name: 'eu-1', tags: ['prod-eu'] }),
    srv({ id: 'e', name: 'x', group: 'Production' }),
  ];
  const ids = (list: Server[]) => list.map((s) => s.id);
  it('tags match any of the selected ones and drop untagged servers', () => {
    expect(ids(filterFleet(fleet, { ...emptyFleetFilter(), selectedTags: new Set(['db', 'web']) }))).toEqual(['a', 'b']);
  });
  it('the query searches group and tags; blanks filter nothing', () => {
    expect(ids(filterFleet(fleet, { ...emptyFleetFilter(), query: 'PROD' }))).toEqual(['d', 'e']);
    expect(ids(filterFleet(fleet, { ...emptyFleetFilter(), query: '   ' }))).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
  it('group and source compare exactly', () => {
    expect(ids(filterFleet(fleet, { ...emptyFleetFilter(), group: 'Production' }))).toEqual(['e']);
    expect(ids(filterFleet(fleet, { ...emptyFleetFilter(), source: 'pve' }))).toEqual([]);
  });
});

describe('evaluateLogicFilter', () => {
  const rule = (field: LogicRule['field'], operator: LogicRule['operator'], value: number): LogicRule => ({ id: 'r', field, operator, value });
  const run = (servers: Server[], metrics: Record<string, Metrics | undefined>, rules: LogicRule[], cloudProvider = '') => {
    const readouts = new Map<string, FleetReadout>(servers.map((s) => [s.id, buildReadout(s, metrics[s.id], true, NOW)]));
    return evaluateLogicFilter(servers, { rules, cloudProvider }, readouts).map((s) => s.id);
  };
  it('hides a server whose sample is older than its window', () => {
    const s = srv();
    expect(run([s], { s1: met({ updatedAt: new Date(NOW - 50_000).toISOString() }) }, [rule('cpuPct', '>', 50)])).toEqual([]);
    expect(run([s], { s1: met() }, [rule('cpuPct', '>', 50)])).toEqual(['s1']);
  });
  it('network rules need a reporting network', () => {
    expect(run([srv()], { s1: met({ networkAvailable: false }) }, [rule('netRxKbps', '>=', 0)])).toEqual([]);
  });
  it('any-volume and main-volume disk rules differ', () => {
    const disks = [
      { mount: '/', usedGb: 5, totalGb: 10, pct: 50 },
      { mount: '/data', usedGb: 95, totalGb: 100, pct: 95 },
    ];
    expect(run([srv()], { s1: met({ disks }) }, [rule('diskMaxPct', '>=', 90)])).toEqual(['s1']);
    expect(run([srv()], { s1: met({ disks }) }, [rule('diskPct', '>=', 90)])).toEqual([]);
  });
  it('an empty value removes every server; no rules lets servers without metrics show', () => {
    expect(run([srv()], { s1: met() }, [rule('cpuPct', '>=', NaN)])).toEqual([]);
    expect(run([srv()], {}, [])).toEqual(['s1']);
  });
  it('the unspecified provider matches blanks only', () => {
    const servers = [srv({ id: 'a', cloudProvider: '   ' }), srv({ id: 'b', cloudProvider: 'AWS' }), srv({ id: 'c' })];
    expect(run(servers, {}, [], UNSPECIFIED)).toEqual(['a', 'c']);
    expect(run(servers, {}, [], 'AWS')).toEqual(['b']);
  });
});

describe('formats', () => {
  it.each([
    [fmtOneDecimal(16), '16'],
    [fmtOneDecimal(3.04), '3'],
    [fmtOneDecimal(7.25), '7.3'],
    [fmtOneDecimal(123.4), '123'],
    [fmtRate(16), '16.0'],
    [fmtRate(Infinity), '—'],
    [fmtBytePair(512 * 1024 ** 2, 2 * 1024 ** 3), '0.5 / 2.0 GiB'],
    [fmtBytePair(-1, 10), 'Unknown'],
    [fmtBytes(512 * 1024), '512 KiB'],
    [fmtBytes(1.5 * 1024 ** 3), '1.5 GiB'],
  ])('%s is %s', (got, want) => expect(got).toBe(want));
});

describe('patchBadge and status', () => {
  const hoursAgo = (h: number) => new Date(NOW - h * 3_600_000).toISOString();
  it('classifies only recent scans of supported managers', () => {
    expect(patchBadge({ serverId: 's1', pm: 'brew', scannedAt: hoursAgo(2), updates: [{}, {}, {}] }, NOW).text).toBe('security unknown');
    expect(patchBadge({ serverId: 's1', pm: 'apt', scannedAt: hoursAgo(25), updates: [{}] }, NOW).text).toBe('security unknown');
    const b = patchBadge(
      { serverId: 's1', pm: 'apt', scannedAt: hoursAgo(23), rebootRequired: true, updates: [{ security: true }, {}, {}, {}] },
      NOW,
    );
    expect(b).toEqual({ text: '4 upd · 1 sec · reboot', tooltip: '4 updates (1 security); reboot required — open Patches', look: 'bad' });
    expect(patchBadge(undefined, NOW).text).toBe('patch status unknown');
    expect(patchBadge({ serverId: 's1', error: 'timeout' }, NOW)).toMatchObject({ text: 'scan failed', tooltip: 'timeout' });
  });
  it('an unknown status with fresh metrics reads Up, stale reads Unverified', () => {
    expect(statusPill(srv({ status: 'unknown' }), true)).toMatchObject({ text: 'Up', tooltip: 'Reachable', cls: 'up' });
    expect(statusPill(srv({ status: 'unknown' }), false).text).toBe('Unverified');
  });
});

describe('server editor input', () => {
  it('an emptied SSH port and no credential send port 22 and a null credential', () => {
    const f = initialForm(undefined, '22', '15');
    f.name = ' web-02 ';
    f.host = '203.0.113.40';
    f.access.ssh.port = '';
    const input = buildServerInput(f);
    expect(input.access).toEqual([{ protocol: 'ssh', port: 22, authId: null }]);
    expect(input.name).toBe('web-02');
    expect('jumpServerId' in input).toBe(false);
  });
  it.each([
    ['0', 15],
    ['', 15],
    ['3', 3],
  ])('interval %j is sent as %d', (text, want) => {
    const f = initialForm(undefined, '22', '15');
    f.pollIntervalSec = text;
    expect(buildServerInput(f).pollIntervalSec).toBe(want);
  });
  it('editing clears jump host and engine, keeps a sandbox source and other protocols', () => {
    const s = srv({ source: 'sandbox', isSandbox: true, jumpServerId: 'j', dbEngine: 'mysql', cloudProvider: 'Linode', access: [{ protocol: 'docker', port: 2375, authId: null }] });
    const f = initialForm(s, '22', '15');
    f.jumpServerId = '';
    f.dbEngine = '';
    f.isSandbox = false;
    const input = buildServerInput(f, s);
    expect(input).toMatchObject({ jumpServerId: null, dbEngine: null, source: 'sandbox', cloudProvider: 'Linode' });
    expect(input.access).toEqual([{ protocol: 'docker', port: 2375, authId: null }]);
    expect(providerOptions('Linode')).toContain('Linode');
  });
  it('names the switched-on access methods that no stored credential fits', () => {
    const f = initialForm(undefined, '22', '15');
    const on = { ...f, access: { ...f.access, vnc: { ...f.access.vnc, on: true } } };
    const cases: [typeof f, { kind: string }[], string[]][] = [
      [f, [], ['ssh']],
      [on, [], ['ssh', 'vnc']],
      [on, [{ kind: 'ssh-key' }], ['vnc']],
      [on, [{ kind: 'password' }], []],
      [{ ...f, access: { ...f.access, ssh: { ...f.access.ssh, on: false } } }, [], []],
    ];
    for (const [form, creds, want] of cases) expect(protocolsWithoutCredential(form, creds)).toEqual(want);
  });

  it('jump candidates have SSH and no jump host of their own', () => {
    const all = [
      srv({ id: 'a', access: [{ protocol: 'ssh', port: 22, authId: null }] }),
      srv({ id: 'b', access: [{ protocol: 'ssh', port: 22, authId: null }], jumpServerId: 'a' }),
      srv({ id: 'c', access: [{ protocol: 'vnc', port: 5900, authId: null }] }),
    ];
    expect(jumpCandidates(all, 'x').map((s) => s.id)).toEqual(['a']);
    expect(jumpCandidates(all, 'a').map((s) => s.id)).toEqual([]);
  });
});

describe('freshnessKey', () => {
  // The page re-renders for the clock only when this key moves: it must stay put while nothing
  // crosses a freshness edge, and move as soon as something does.
  const servers = [srv(), srv({ id: 's2', name: 'db-01' })];
  const metrics = { s1: met(), s2: met({ serverId: 's2' }) };
  const patches = { s2: { serverId: 's2', scannedAt: new Date(NOW - 3_600_000).toISOString(), pm: 'apt', updates: [] } as any };
  it.each([
    [0, 0, false],
    [0, 20_000, false],
    [0, 41_000, true],
    [41_000, 60_000, false],
    [0, 24 * 3_600_000, true],
  ])('from %i ms to %i ms later the key moves: %s', (a, b, moves) => {
    expect(freshnessKey(servers, metrics, patches, NOW + a) !== freshnessKey(servers, metrics, patches, NOW + b)).toBe(moves);
  });
});

describe('pollFailureText', () => {
  it.each([
    ['SSH connect to 10.0.0.5:22 failed: Connection refused', 'Not reachable: connection refused'],
    ['SSH authentication failed for root@h: the server refused the password', 'Authentication failed'],
    ['SSH connect to h:22 timed out after 15s — check the host, port, and firewall', 'Timed out'],
    ['SSH connect to h:22 failed: No route to host', 'Not reachable: no route to the host'],
    ['SSH connect to nowhere:22 failed: Failed to resolve hostname nowhere (Name or service not known)', 'Not reachable: the host name is unknown'],
    ['the metrics probe failed: Unexpected output', 'Metrics failed: unexpected output'],
    ['', 'Metrics failed'],
  ])('%s', (message, text) => {
    expect(pollFailureText(message)).toBe(text);
  });
});
