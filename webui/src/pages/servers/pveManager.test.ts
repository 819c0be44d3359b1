import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Server } from './fleet';
import type { PveGuest } from './pve';
import {
  TIMEOUT_NOTE, UNKNOWN_NOTE, actionsFor, bytesText, cpuText, guestBusy, guestPasses, importedServerOf, loadOverview, phraseFor, pollTask, statusLine,
  upsertTask, uptimeText, type PollDeps, type PveTask,
} from './pveManager';

const guest: PveGuest = { serverId: 's1', vmid: 101, node: 'n1', type: 'qemu', name: 'Web', status: 'running', cpu: 0.1, cpuCores: 2, memoryUsed: 1, memoryTotal: 2, diskUsed: null, diskTotal: null };
const srv = (over: Partial<Server> = {}): Server =>
  ({ id: 's1', name: 'web', host: 'h', source: 'pve', metricSource: 'pve', sourceIntegrationId: 'i1', sourceVmid: 101, sourceNode: 'n1', ...over }) as Server;
const task = (over: Partial<PveTask> = {}): PveTask => ({ id: 't1', serverId: 's1', node: 'n1', vmid: 101, action: 'shutdown', state: 'accepted', updatedAt: '2026-01-01T00:00:00Z', ...over });

describe('manager formats and rules', () => {
  it('formats bytes, uptime and CPU with — for what is missing', () => {
    const cases: [string, string][] = [
      [bytesText(1023), '1023 B'],
      [bytesText(1536), '2 KiB'],
      [bytesText(1572864), '1.5 MiB'],
      [bytesText(-1), '—'],
      [bytesText(null), '—'],
      [uptimeText(90061), '1d 1h'],
      [uptimeText(3660), '1h 1m'],
      [uptimeText(59), '0m'],
      [uptimeText(undefined), '—'],
      [cpuText(0.1234), '12.3%'],
      [cpuText(NaN), '—'],
    ];
    for (const [got, want] of cases) expect(got).toBe(want);
  });

  it('asks for the action in capitals and the VMID, and offers actions by status', () => {
    expect(phraseFor('shutdown', 101)).toBe('SHUTDOWN 101');
    expect(actionsFor('Running')).toEqual(['shutdown', 'reboot']);
    expect(actionsFor('stopped')).toEqual(['start']);
    expect(actionsFor('paused')).toEqual([]);
  });

  it('counts only a locally imported server named by the guest', () => {
    expect(importedServerOf(guest, 'i1', [srv()])?.id).toBe('s1');
    expect(importedServerOf(guest, 'i1', [srv({ fromBrevane: true })])).toBeUndefined();
    expect(importedServerOf({ ...guest, serverId: null }, 'i1', [srv()])).toBeUndefined();
    expect(importedServerOf(guest, 'i2', [srv()])).toBeUndefined();
  });

  it('marks a guest busy while its task is open, and filters by node and text', () => {
    expect(guestBusy(guest, srv(), [task({ state: 'unknown' })])).toBe(true);
    expect(guestBusy(guest, srv(), [task({ state: 'failed' })])).toBe(false);
    expect(guestBusy(guest, undefined, [task()])).toBe(false);
    expect(guestPasses(guest, 'all', ' WEB ')).toBe(true);
    expect(guestPasses(guest, 'n2', '')).toBe(false);
    expect(guestPasses(guest, 'n1', 'qemu running')).toBe(true);
    expect(guestPasses(guest, 'all', '102')).toBe(false);
  });

  it('puts a returned task on top and words its status', () => {
    expect(upsertTask([task({ id: 'a' }), task({ id: 't1' })], task({ state: 'running' })).map((t) => [t.id, t.state])).toEqual([
      ['t1', 'running'],
      ['a', 'accepted'],
    ]);
    expect(statusLine(task({ state: 'succeeded', message: 'done' }))).toBe('Completed successfully · exit status OK · done');
    expect(statusLine(task({ state: 'running', message: '' }))).toBe('running');
  });
});

describe('shared registries', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const deps = (over: Partial<PollDeps> & { answers?: PveTask[] } = {}) => {
    const notes: Record<string, string | null> = {};
    const seen: PveTask[] = [];
    let i = 0;
    const d: PollDeps = {
      owner: Symbol('a'),
      generation: 1,
      current: () => 1,
      fetch: vi.fn(async () => (over.answers ?? [task({ state: 'running' })])[Math.min(i++, (over.answers ?? [1]).length - 1)]),
      onTask: (t) => seen.push(t),
      note: (id, text) => (notes[id] = text),
      reload: vi.fn(),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      now: () => Date.now(),
      errorText: (e) => String((e as Error).message ?? e),
      ...over,
    };
    return { d, notes, seen };
  };

  it('polls every 2.5 s until success, then notes it and reloads', async () => {
    const { d, notes } = deps({ answers: [task({ state: 'running' }), task({ state: 'succeeded' })] });
    const p = pollTask('s1', task(), false, d);
    await vi.advanceTimersByTimeAsync(2400);
    expect(d.fetch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2700);
    await p;
    expect(d.fetch).toHaveBeenCalledTimes(2);
    expect(notes.t1).toBe('Completed successfully; Proxmox reported exit status OK.');
    expect(d.reload).toHaveBeenCalledTimes(1);
  });

  it('checks an unknown task once at once, and gives up on a running one after two minutes', async () => {
    const a = deps({ answers: [task({ state: 'unknown' })] });
    await pollTask('s1', task({ id: 'u', state: 'unknown' }), false, a.d);
    expect(a.d.fetch).toHaveBeenCalledTimes(1);
    expect(a.notes.u).toBe(UNKNOWN_NOTE);

    const b = deps();
    const p = pollTask('s1', task({ id: 'r' }), false, b.d);
    await vi.advanceTimersByTimeAsync(125_000);
    await p;
    expect(b.notes.r).toBe(TIMEOUT_NOTE);
    expect(b.seen.at(-1)?.state).toBe('running');
  });

  it('notes a failed task without a message with a full stop, and a failed check with its cause', async () => {
    const a = deps({ answers: [task({ id: 'f', state: 'failed', message: '' })] });
    await pollTask('s1', task({ id: 'f' }), true, a.d);
    expect(a.notes.f).toBe('Proxmox task failed.');
    const b = deps({ fetch: async () => Promise.reject(new Error('ssh: timed out')) });
    await pollTask('s1', task({ id: 'e' }), true, b.d);
    expect(b.notes.e).toBe('Status check failed; task remains unconfirmed: ssh: timed out');
  });

  it('lets a second dialog wait for the running poller instead of polling twice', async () => {
    const one = deps({ answers: [task({ id: 'x', state: 'succeeded' })] });
    const two = deps({ owner: Symbol('b'), answers: [task({ id: 'x', state: 'succeeded' })] });
    const p1 = pollTask('s1', task({ id: 'x' }), false, one.d);
    const p2 = pollTask('s1', task({ id: 'x', state: 'succeeded' }), false, two.d);
    await vi.advanceTimersByTimeAsync(3000);
    await Promise.all([p1, p2]);
    expect(one.d.fetch).toHaveBeenCalledTimes(1);
    expect(two.d.fetch).not.toHaveBeenCalled();
  });

  it('drops the answers of a dialog that moved on', async () => {
    let gen = 1;
    const { d, notes } = deps({ current: () => gen });
    const p = pollTask('s1', task({ id: 'g' }), false, d);
    gen = 2;
    await vi.advanceTimersByTimeAsync(3000);
    await p;
    expect(d.fetch).not.toHaveBeenCalled();
    expect(notes.g).toBeUndefined();
  });

  it('shares one overview load per integration', async () => {
    const start = vi.fn(() => new Promise<[any, Server[]]>((r) => setTimeout(() => r([{ ok: 1 }, []]), 10)));
    const [a, b] = [loadOverview('i9', start), loadOverview('i9', start)];
    await vi.advanceTimersByTimeAsync(20);
    expect(await a).toBe(await b);
    expect(start).toHaveBeenCalledTimes(1);
    loadOverview('i9', start);
    expect(start).toHaveBeenCalledTimes(2);
  });
});
