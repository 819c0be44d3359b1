import { describe, expect, it } from 'vitest';
import { Loader, NOT_LOADED, type LoadState } from './lists';

// A fetch whose answers the test hands out one by one, in any order.
function pending<T>() {
  const calls: { resolve(v: T): void; reject(e: unknown): void }[] = [];
  const fetch = () => new Promise<T>((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, fetch };
}

function track<T>(fetch: () => Promise<T>) {
  let state: LoadState<T> = NOT_LOADED;
  const loader = new Loader<T>(fetch, (update) => (state = update(state)));
  return { loader, state: () => state };
}

describe('Loader', () => {
  it('shows the first answer and clears the loading flag', async () => {
    const { calls, fetch } = pending<string[]>();
    const { loader, state } = track(fetch);
    const done = loader.reload();
    expect(state()).toEqual({ data: undefined, error: null, loading: true });
    calls[0].resolve(['a']);
    await done;
    expect(state()).toEqual({ data: ['a'], error: null, loading: false });
  });

  it('keeps the last good rows beside a failure, and a reload clears the failure at once', async () => {
    const { calls, fetch } = pending<string[]>();
    const { loader, state } = track(fetch);
    const first = loader.reload();
    calls[0].resolve(['a']);
    await first;
    const second = loader.reload();
    calls[1].reject(new Error('vault locked'));
    await second;
    expect(state()).toEqual({ data: ['a'], error: 'vault locked', loading: false });
    void loader.reload();
    expect(state()).toEqual({ data: ['a'], error: null, loading: true });
  });

  // [the order the two answers arrive in, what is shown after both]
  it.each([
    ['in order', [0, 1], ['new']],
    ['the older one last', [1, 0], ['new']],
  ])('of two loads answering %s, the later load wins', async (_name, order, want) => {
    const { calls, fetch } = pending<string[]>();
    const { loader, state } = track(fetch);
    const both = [loader.reload(), loader.reload()];
    for (const i of order) calls[i].resolve(i === 0 ? ['old'] : ['new']);
    await Promise.all(both);
    expect(state().data).toEqual(want);
  });

  it('drops a late failure of a superseded load', async () => {
    const { calls, fetch } = pending<string[]>();
    const { loader, state } = track(fetch);
    const both = [loader.reload(), loader.reload()];
    calls[1].resolve(['new']);
    calls[0].reject('old failure');
    await Promise.all(both);
    expect(state()).toEqual({ data: ['new'], error: null, loading: false });
  });

  it('lands nothing after stop', async () => {
    const { calls, fetch } = pending<string[]>();
    const { loader, state } = track(fetch);
    const done = loader.reload();
    loader.stop();
    calls[0].resolve(['a']);
    await done;
    expect(state().data).toBeUndefined();
  });

  it('turns a fetch that throws at once into the failure text', async () => {
    const { loader, state } = track<string[]>(() => {
      throw new Error('The connection to the Brevane core is missing.');
    });
    await loader.reload();
    expect(state()).toEqual({ data: undefined, error: 'The connection to the Brevane core is missing.', loading: false });
  });
});
