import { describe, expect, it } from 'vitest';
import { runningLabel, startBulkRun, type BulkApi, type BulkResult, type BulkRunView } from './bulkRun';

const result = (serverId: string, output: string, ok = true): BulkResult => ({ serverId, serverName: serverId, ok, exitCode: ok ? 0 : null, ms: 5, output });

// The core as the run sees it: the call stays open until answer() and progress arrives by emit().
function fakeCore() {
  const handlers = new Set<(p: any) => void>();
  const calls: unknown[][] = [];
  let answer: (r: BulkResult[]) => void = () => undefined;
  const api: BulkApi = {
    bulkRun: (...args: unknown[]) => {
      calls.push(['bulkRun', ...args]);
      return new Promise((resolve) => (answer = resolve));
    },
    cancelBulkRun: async (...args: unknown[]) => {
      calls.push(['cancelBulkRun', ...args]);
      return null;
    },
    onBulkProgress: (h: (p: any) => void) => {
      handlers.add(h);
      return () => handlers.delete(h);
    },
  };
  return { api, calls, handlers, emit: (p: unknown) => handlers.forEach((h) => h(p)), answer: (r: BulkResult[]) => answer(r) };
}

describe('a bulk run on the page', () => {
  it('shows every server running until it reports, cancels by its id and stops listening once answered', async () => {
    const core = fakeCore();
    const views: BulkRunView[] = [];
    const run = startBulkRun(core.api, [{ id: 'a', name: 'alpha' }, { id: 'b', name: 'beta' }, { id: 'b', name: 'beta' }], 'uptime', (v) => views.push(v));
    const { runId } = run.view();
    expect(core.calls[0]).toEqual(['bulkRun', ['a', 'b', 'b'], 'uptime', runId]);
    expect(run.view().entries.map((e) => e.result)).toEqual([undefined, undefined, undefined]);

    core.emit({ runId: 'someone-else', result: result('a', 'not ours') });
    core.emit({ runId, result: result('b', 'first b') });
    expect(run.view().entries.map((e) => e.result?.output)).toEqual([undefined, 'first b', undefined]);

    await run.cancel();
    expect(core.calls[1]).toEqual(['cancelBulkRun', runId]);
    expect(run.view().cancelling).toBe(true);
    await run.cancel();
    expect(core.calls.length).toBe(2);

    const answered = [result('b', 'first b'), result('a', 'the run was cancelled before it finished', false), result('b', 'the run was cancelled before it finished', false)];
    core.answer(answered);
    expect(await run.done).toEqual(answered);
    expect(core.handlers.size).toBe(0);
    expect(views.length).toBe(2);
  });

  it('lets a refused cancel be tried again', async () => {
    const core = fakeCore();
    core.api.cancelBulkRun = async () => {
      throw new Error('sign in to continue');
    };
    const run = startBulkRun(core.api, [{ id: 'a', name: 'alpha' }], 'true', () => undefined);
    await run.cancel();
    expect(run.view().cancelling).toBe(false);
    core.answer([]);
    await run.done;
  });

  it.each([
    [0, 'running · 0 s'],
    [59_999, 'running · 59 s'],
    [60_000, 'running · 1 min 00 s'],
    [605_000, 'running · 10 min 05 s'],
  ])('labels %i ms of running as %s', (ms, label) => {
    expect(runningLabel(ms)).toBe(label);
  });
});
