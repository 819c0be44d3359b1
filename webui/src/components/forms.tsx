// Small parts that dialogs and tables of several pages share: one running action with its busy flag
// and failure text, the usual dialog footer, and a table head.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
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
  // Runs fn with the busy flag set and the error cleared; a failure's text becomes the error. The
  // flag is cleared in every outcome.
  run(fn: () => Promise<unknown>): Promise<void>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return {
    busy,
    error,
    setError,
    async run(fn) {
      setBusy(true);
      setError(null);
      try {
        await fn();
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    },
  };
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
