// The frame of a page whose tools are not built yet: its heading and one live reading from the core,
// or the core's own sentence when the core refuses.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText } from './format';
import { Callout, Card } from './ui';

export interface PageShellProps<T> {
  title: string;
  sub: string;
  load: () => Promise<T>;
  describe: (value: T) => ComponentChildren;
}

export function PageShell<T>({ title, sub, load, describe }: PageShellProps<T>) {
  const [state, setState] = useState<{ value?: T; error?: string; done: boolean }>({ done: false });
  useEffect(() => {
    let live = true;
    load().then(
      (value) => live && setState({ value, done: true }),
      (e) => live && setState({ error: errorText(e), done: true }),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div class="bv-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">{title}</h1>
          <p class="bv-sub">{sub}</p>
        </div>
      </div>
      <div class="bv-stack">
        {!state.done ? (
          <p class="mut">Loading…</p>
        ) : state.error !== undefined ? (
          <Callout tone="bad">{state.error}</Callout>
        ) : (
          <Card>{describe(state.value as T)}</Card>
        )}
        <p class="mut" style={{ fontSize: '12.5px' }}>
          The tools of this page are not built yet.
        </p>
      </div>
    </div>
  );
}
