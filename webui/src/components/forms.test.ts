import { describe, expect, it } from 'vitest';
import { ActionRunner, refuse, type ActionState } from './forms';

function track(live = () => true) {
  let state: ActionState = { busy: false, error: 'the last failure' };
  const runner = new ActionRunner((update) => (state = update(state)), live);
  return { runner, state: () => state };
}

describe('ActionRunner', () => {
  // [what the run does, the error shown after it]
  it.each([
    ['succeeds', async () => undefined, null],
    ['fails in the core', () => Promise.reject(new Error('vault locked')), 'vault locked'],
    ['is refused by the page', async () => refuse('Select at least one target domain.'), 'Select at least one target domain.'],
    ['fails with a bare sentence', () => Promise.reject('host unreachable'), 'host unreachable'],
  ])('a run that %s clears the old error, then shows its own and is no longer busy', async (_name, fn, want) => {
    const { runner, state } = track();
    const done = runner.run(fn);
    expect(state()).toEqual({ busy: true, error: null });
    await done;
    expect(state()).toEqual({ busy: false, error: want });
  });

  it('hands a failure to the report as well, word for word, and nothing of a success', async () => {
    const { runner, state } = track();
    const reported: string[] = [];
    await runner.run(async () => undefined, (t) => reported.push(t));
    await runner.run(() => Promise.reject(new Error('could not write /x: Permission denied')), (t) => reported.push(t));
    expect(reported).toEqual(['could not write /x: Permission denied']);
    expect(state().error).toBe('could not write /x: Permission denied');
  });

  it('says nothing of a failure that ends after the component is gone', async () => {
    let live = true;
    const { runner, state } = track(() => live);
    const reported: string[] = [];
    let fail = (_e: unknown) => {};
    const done = runner.run(() => new Promise((_r, reject) => (fail = reject)), (t) => reported.push(t));
    live = false;
    fail(new Error('Connect failed'));
    await done;
    expect(reported).toEqual([]);
    expect(state()).toEqual({ busy: true, error: null });
  });

  it('ignores a second run while one is out, and takes the next one after it', async () => {
    const { runner } = track();
    let calls = 0;
    let finish = () => {};
    const first = runner.run(() => {
      calls++;
      return new Promise<void>((r) => (finish = r));
    });
    await runner.run(async () => {
      calls++;
    });
    expect(calls).toBe(1);
    finish();
    await first;
    await runner.run(async () => {
      calls++;
    });
    expect(calls).toBe(2);
  });
});
