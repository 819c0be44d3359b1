import { describe, expect, it } from 'vitest';
import {
  emptyFleetFilter,
  entriesAt,
  filterFleet,
  fleetSummary,
  fleetRefreshSeconds,
  freshnessKey,
  grantIndex,
  metricsValid,
  recentSupportedScan,
  sameJson,
  searchKey,
  tagCounts,
  type Metrics,
  type PatchStatus,
  type Server,
} from './fleet';
import { gridColumns, windowRange } from './FleetWindow';

describe('the fleet window', () => {
  // 1,000 items in 4 columns are 250 rows of 100 px; the view is 300 px high (3 rows), blocks of 2
  // rows: from the block before the view's first row through at least a block past its last row.
  it.each([
    ['the grid starts below the view: the first blocks', -500, 300, { firstRow: 0, endRow: 8 }],
    ['at the top', 0, 300, { firstRow: 0, endRow: 8 }],
    ['a row and a half scrolled: still the first block, the same rows', 150, 300, { firstRow: 0, endRow: 8 }],
    ['the view reaches the second block', 200, 300, { firstRow: 0, endRow: 10 }],
    ['in the middle', 10_000, 300, { firstRow: 98, endRow: 108 }],
    ['in the middle, a row on', 10_199, 300, { firstRow: 98, endRow: 108 }],
    ['in the middle, a view three times as high', 10_000, 900, { firstRow: 98, endRow: 114 }],
    ['at the end', 24_700, 300, { firstRow: 244, endRow: 250 }],
    ['scrolled past the end (the grid shrank): still the last row', 90_000, 300, { firstRow: 249, endRow: 250 }],
  ])('%s', (_what, top, height, range) => {
    expect(windowRange(1000, 4, 100, top, height, 2)).toEqual(range);
  });

  it('draws nothing for no items and covers a partial last row', () => {
    expect(windowRange(0, 4, 100, 0, 300, 2)).toEqual({ firstRow: 0, endRow: 0 });
    // 10 items in 4 columns: 3 rows, the last of 2 items.
    expect(windowRange(10, 4, 100, 0, 5000, 2)).toEqual({ firstRow: 0, endRow: 3 });
  });

  it('keeps at least one row for a degenerate pitch, view or block', () => {
    expect(windowRange(50, 0, 0, 0, 0, 0)).toEqual({ firstRow: 0, endRow: 2 });
  });

  it('follows a resize: other columns or another row height at the same scroll position', () => {
    // Two columns of the same rows: the same rows, twice as many of them in all.
    expect(windowRange(1000, 2, 100, 10_000, 300, 2)).toEqual({ firstRow: 98, endRow: 108 });
    // Rows of 200 px: row 50 is at the top of the view.
    expect(windowRange(1000, 4, 200, 10_000, 300, 2)).toEqual({ firstRow: 48, endRow: 56 });
  });

  // A scroll through the whole grid a few pixels a frame: every row the view touches is drawn with
  // rows to spare beyond it, and the drawn rows change only where the view's first row enters
  // another block.
  it.each([1, 2, 4])('in blocks of %i rows the drawn rows cover the view and change once a block', (block) => {
    const rows = 250;
    let last = '';
    let changes = 0;
    // 7 px a frame up to 24,696: the view's first row runs through rows 0 to 246.
    for (let top = 0; top <= 24_700; top += 7) {
      const r = windowRange(1000, 4, 100, top, 300, block);
      const seenFirst = Math.floor(top / 100);
      const seenEnd = Math.min(rows, Math.ceil((top + 300) / 100));
      expect(r.firstRow).toBeLessThanOrEqual(Math.max(0, seenFirst - block));
      expect(r.endRow).toBeGreaterThanOrEqual(Math.min(rows, seenEnd + block));
      const key = `${r.firstRow}-${r.endRow}`;
      if (key !== last) changes++;
      last = key;
    }
    expect(changes).toBe(Math.floor(246 / block) + 1);
  });

  // repeat(auto-fill, minmax(300px, 1fr)) with a 14 px gap.
  it.each([
    [0, 1],
    [299, 1],
    [300, 1],
    [613, 1],
    [614, 2],
    [928, 3],
    [1300, 4],
  ])('a %i px wide grid has %i columns', (width, columns) => {
    expect(gridColumns(width, 300, 14)).toBe(columns);
  });
});

describe('the fleet search at scale', () => {
  const srv = (over: Partial<Server>): Server => ({ id: 's', name: 'Web-01', host: '10.0.0.1', tags: ['Prod'], ...over });

  it('finds a server by any of its words in any case, and a changed record by its new text', () => {
    const a = srv({ id: 'a' });
    const b = srv({ id: 'b', name: 'db-01', host: 'db.example', group: 'Data', tags: [] });
    const query = (q: string, list: Server[]) => filterFleet(list, { ...emptyFleetFilter(), query: q }).map((s) => s.id);
    expect(query('WEB', [a, b])).toEqual(['a']);
    expect(query('prod', [a, b])).toEqual(['a']);
    expect(query('data', [a, b])).toEqual(['b']);
    expect(searchKey(a)).toBe('web-01 10.0.0.1   prod');
    // A reload brings new records; the old key must not answer for the renamed server.
    const renamed = { ...a, name: 'mail-01', tags: [] };
    expect(query('web', [renamed, b])).toEqual([]);
    expect(query('mail', [renamed, b])).toEqual(['a']);
  });
});

describe('the fleet list comparison', () => {
  it.each([
    ['equal lists', [{ id: 'a', tags: ['x'], n: 1 }], [{ id: 'a', tags: ['x'], n: 1 }], true],
    ['a changed value deep inside', [{ id: 'a', access: [{ port: 22 }] }], [{ id: 'a', access: [{ port: 2222 }] }], false],
    ['another length', [{ id: 'a' }], [{ id: 'a' }, { id: 'b' }], false],
    ['the same keys in another order (another text)', [{ id: 'a', name: 'n' }], [{ name: 'n', id: 'a' }], false],
    ['a key more', [{ id: 'a' }], [{ id: 'a', group: null }], false],
    ['null against an object', [{ id: 'a', jump: null }], [{ id: 'a', jump: {} }], false],
    ['an array against an object', [{ id: 'a', t: [] }], [{ id: 'a', t: {} }], false],
    ['a number against its text', [{ id: 'a', port: 22 }], [{ id: 'a', port: '22' }], false],
  ])('%s', (_what, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(a, b)).toBe(JSON.stringify(a) === JSON.stringify(b));
  });
});

describe('the grants by server', () => {
  it('keeps the first grant of a server, as a search of the list finds it', () => {
    const grants = [
      { serverId: 'a', features: ['metrics'] },
      { serverId: 'b', features: ['files'], writable: true },
      { serverId: 'a', features: ['terminal'], writable: true },
    ];
    const index = grantIndex(grants);
    for (const id of ['a', 'b', 'c']) expect(index.get(id)).toBe(grants.find((g) => g.serverId === id));
    expect(grantIndex(null).size).toBe(0);
  });
});

describe('the clock at scale', () => {
  const NOW = Date.parse('2026-06-01T12:00:00Z');
  const sample = (serverId: string): Metrics => ({
    serverId,
    updatedAt: new Date(NOW - 5000).toISOString(),
    cpuPct: 10,
    memPct: 10,
    memUsedGb: 1,
    memTotalGb: 10,
    netRxKbps: 0,
    netTxKbps: 0,
    disks: [],
  });
  const fleet: Server[] = ['a', 'b', 'c'].map((id) => ({ id, name: id, host: id, status: 'up', metricSource: 'ssh', pollIntervalSec: 15 }));

  it('tells which servers are fresh apart, not only how many', () => {
    const key = (ids: string[]) => freshnessKey(fleet, Object.fromEntries(ids.map((id) => [id, sample(id)])), {}, NOW);
    expect(key([])).toBe('');
    expect(new Set([key(['a']), key(['b']), key(['c']), key(['a', 'b']), key(['b', 'c'])]).size).toBe(5);
    // A sample of another server is no fresh sample of this one.
    expect(freshnessKey(fleet, { a: sample('b') }, {}, NOW)).toBe('');
  });

  // The key read from the samples and scans there are must be the key a walk over every server
  // writes: the same places, flags and order, whichever way the list is read.
  const walk = (servers: Server[], metrics: Record<string, Metrics>, patches: Record<string, PatchStatus>) => {
    let key = '';
    servers.forEach((s, i) => {
      const fresh = metrics[s.id] !== undefined && metricsValid(s, metrics[s.id], NOW);
      const recent = patches[s.id] !== undefined && recentSupportedScan(patches[s.id], NOW);
      if (fresh || recent) key += `${i}${fresh ? 'm' : ''}${recent ? 'p' : ''},`;
    });
    return key;
  };
  const scan = (serverId: string): PatchStatus => ({ serverId, pm: 'apt', scannedAt: new Date(NOW - 60_000).toISOString(), updates: [] }) as PatchStatus;
  const many = (n: number): Server[] => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `s${i}`, host: 'h', status: 'up', metricSource: 'ssh', pollIntervalSec: 15 }));
  it.each([
    ['a few samples in a large list, out of list order', many(200), ['s150', 's3', 's77'], ['s77', 's9']],
    ['samples for most of the list', many(20), many(18).map((s) => s.id), ['s1']],
    ['samples and scans of servers not listed', many(50), ['x', 's4'], ['y']],
    ['an id listed twice', [...many(30), { ...many(30)[5] }], ['s5'], ['s5']],
    ['ids named like object members', [...many(40), { ...many(1)[0], id: 'constructor' }, { ...many(1)[0], id: '__proto__' }], ['constructor'], ['s2']],
    ['a stale sample beside a fresh one', many(100), ['s10', 'stale:s20'], []],
  ])('%s', (_what, servers, sampled, scanned) => {
    const metrics: Record<string, Metrics> = {};
    for (const id of sampled) {
      const stale = id.startsWith('stale:');
      const sid = stale ? id.slice(6) : id;
      metrics[sid] = { ...sample(sid), updatedAt: new Date(NOW - (stale ? 3_600_000 : 1000)).toISOString() };
    }
    const patches: Record<string, PatchStatus> = Object.fromEntries(scanned.map((id) => [id, scan(id)]));
    expect(freshnessKey(servers, metrics, patches, NOW)).toBe(walk(servers, metrics, patches));
    expect(freshnessKey(servers, metrics, patches, NOW)).not.toBe('');
    // Each entry of a listed server is found once per place it holds.
    const places = entriesAt(servers, metrics).map(([i]) => i).sort((a, b) => a - b);
    expect(places).toEqual(servers.flatMap((s, i) => (metrics[s.id] !== undefined && Object.hasOwn(metrics, s.id) ? [i] : [])));
  });

  // The side menu's counts read each server as its card's pill does; a sample counts only for a
  // server of unknown status, and only once.
  it('counts the fleet as the pills read it', () => {
    const fresh = (id: string) => ({ ...sample(id), updatedAt: new Date(NOW - 1000).toISOString() });
    const stale = (id: string) => ({ ...sample(id), updatedAt: new Date(NOW - 3_600_000).toISOString() });
    const servers: Server[] = [
      ['up', 'up', fresh],
      ['up-alone', 'up', null],
      ['down', 'down', fresh],
      ['unknown-fresh', 'unknown', fresh],
      ['unknown-hidden', 'unknown', fresh],
      ['unknown-stale', 'unknown', stale],
      ['no-status', undefined, fresh],
      ['no-sample', 'unknown', null],
      ['odd', 'maintenance', fresh],
    ].map(([id, status]) => ({ id: id as string, name: id as string, host: 'h', status: status as Server['status'], metricSource: 'ssh', pollIntervalSec: 15 }));
    const metrics: Record<string, Metrics> = {};
    servers.forEach((s, i) => {
      const make = [fresh, null, fresh, fresh, fresh, stale, fresh, null, fresh][i];
      if (make) metrics[s.id] = make(s.id);
    });
    expect(fleetSummary(servers, metrics, (id) => id !== 'unknown-hidden', NOW)).toEqual({ total: 9, up: 4, down: 1, unknown: 4 });
  });

  it('counts a tag once per server that lists it, however often it is listed', () => {
    const many = Array.from({ length: 12 }, (_, i) => `t${i % 6}`);
    const servers: Server[] = [
      { id: 'a', name: 'a', host: 'h', tags: ['web', 'web', 'db'] },
      { id: 'b', name: 'b', host: 'h', tags: many },
      { id: 'c', name: 'c', host: 'h', tags: ['t0', 'web'] },
      { id: 'd', name: 'd', host: 'h' },
    ];
    expect(tagCounts(servers)).toEqual([['db', 1], ['t0', 2], ['t1', 1], ['t2', 1], ['t3', 1], ['t4', 1], ['t5', 1], ['web', 2]]);
  });

  it.each([
    [0, 5],
    [1000, 5],
    [5000, 5],
    [10_000, 10],
    [100_000, 100],
  ])('a fleet of %i servers is asked for again every %i s', (count, seconds) => {
    expect(fleetRefreshSeconds(count)).toBe(seconds);
  });
});
