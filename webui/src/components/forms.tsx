// Small parts that dialogs and tables of several pages share: one running action with its busy flag
// and failure text (useAction, the way a page runs a command and shows its error), the usual dialog
// footer, and a table head.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from './format';

// True until the component unmounts: answers that arrive later are dropped.
export function useMounted(): { readonly current: boolean } {
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  return live;
}

export interface Action {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  // Takes the error line away (the form changed under it).
  clear(): void;
  // Runs fn with the busy flag set and the error cleared; a failure's text becomes the error, a
  // refusal's (refuse) included, and goes to report too where the page also says it elsewhere (a
  // toast). The flag is cleared in every outcome. A run asked for while one is out does nothing: a
  // second click before the button shows as busy sends nothing twice.
  run(fn: () => Promise<unknown>, report?: (text: string) => void): Promise<void>;
}

// A refusal the page finds itself before it calls the core (a missing field): inside Action.run it
// is shown as the action's error, word for word.
export function refuse(sentence: string): never {
  throw new Error(sentence);
}

export interface ActionState {
  busy: boolean;
  error: string | null;
}

// The runs of one action, apart from the component: at most one out at a time, each publishing
// its busy flag and error; once the component is gone (live() false) its end publishes and reports
// nothing.
export class ActionRunner {
  private out = false;
  constructor(
    private readonly publish: (update: (s: ActionState) => ActionState) => void,
    private readonly live: () => boolean = () => true,
  ) {}

  run = async (fn: () => Promise<unknown>, report?: (text: string) => void): Promise<void> => {
    if (this.out) return;
    this.out = true;
    this.publish(() => ({ busy: true, error: null }));
    try {
      await fn();
    } catch (e) {
      if (this.live()) {
        const text = errorText(e);
        this.publish((s) => ({ ...s, error: text }));
        report?.(text);
      }
    } finally {
      this.out = false;
      if (this.live()) this.publish((s) => ({ ...s, busy: false }));
    }
  };
}

// The one helper that runs a command and shows its error: the action's busy flag, its error line
// and the run that sets both.
export function useAction(): Action {
  const [state, setState] = useState<ActionState>({ busy: false, error: null });
  const mounted = useMounted();
  const runner = useMemo(() => new ActionRunner(setState, () => mounted.current), []);
  const setError = useMemo(() => (error: string | null) => setState((s) => ({ ...s, error })), []);
  return { ...state, setError, clear: () => setError(null), run: runner.run };
}

export function DialogFoot({
  onCancel,
  cancelDisabled,
  onConfirm,
  label,
  busyLabel,
  busy,
  disabled,
  danger,
}: {
  onCancel: () => void;
  cancelDisabled?: boolean;
  onConfirm: () => void;
  label: ComponentChildren;
  busyLabel?: string;
  busy?: boolean;
  disabled?: boolean;
  danger?: boolean;
}) {
  return (
    <>
      <button type="button" class="btn ghost" disabled={cancelDisabled} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" class={`btn ${danger ? 'danger' : 'primary'}`} disabled={busy || disabled} onClick={onConfirm}>
        {busy && busyLabel ? busyLabel : label}
      </button>
    </>
  );
}

// Column heads; an empty label is the action column (named for a screen reader), null a blank one.
export function TableHead({ cols }: { cols: readonly (string | null | { label: string; width: string })[] }) {
  return (
    <thead>
      <tr>
        {cols.map((c, i) =>
          c === null ? (
            <th key={i} />
          ) : typeof c === 'string' ? (
            c === '' ? (
              <th key={i} aria-label="Actions" />
            ) : (
              <th key={i}>{c}</th>
            )
          ) : (
            <th key={i} style={{ width: c.width }}>
              {c.label}
            </th>
          ),
        )}
      </tr>
    </thead>
  );
}
