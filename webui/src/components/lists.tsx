// The scaffold of a page that lists records: the load with its error and loading state, the list
// drawn as loading line, failure, empty state or table, and the new/edit dialog's draft and save.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from './format';
import { TableHead, useMounted } from './forms';
import { Callout, Card } from './ui';

// ---------------------------------------------------------------- loading

export interface LoadState<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
}

// Runs the loads of one list. A reload clears the error and keeps what is shown until its answer;
// only the latest load's answer lands (an earlier one answering late would show stale rows), and
// none after stop(). A failure keeps the rows of the last good answer beside its text.
export class Loader<T> {
  private latest = 0;
  private stopped = false;
  constructor(
    private readonly fetch: () => Promise<T>,
    private readonly publish: (update: (s: LoadState<T>) => LoadState<T>) => void,
  ) {}

  reload = (): Promise<void> => {
    const mine = ++this.latest;
    const current = () => !this.stopped && mine === this.latest;
    this.publish((s) => ({ ...s, error: null, loading: true }));
    let answer: Promise<T>;
    try {
      answer = this.fetch();
    } catch (e) {
      answer = Promise.reject(e);
    }
    return answer.then(
      (data) => {
        if (current()) this.publish(() => ({ data, error: null, loading: false }));
      },
      (e) => {
        if (current()) this.publish((s) => ({ ...s, error: errorText(e), loading: false }));
      },
    );
  };

  stop(): void {
    this.stopped = true;
  }
}

export const NOT_LOADED: LoadState<never> = { data: undefined, error: null, loading: true };

export interface Load<T> extends LoadState<T> {
  reload(): Promise<void>;
  // Replaces what is shown without asking the core, for a change the page already knows about.
  setData(update: (d: T | undefined) => T | undefined): void;
}

// Loads when the component mounts and again whenever one of deps changes; reload() asks again.
// What was loaded for other deps (another zone's records) is dropped at once, not shown meanwhile.
export function useLoad<T>(fetch: () => Promise<T>, deps: readonly unknown[] = []): Load<T> {
  const [state, setState] = useState<LoadState<T>>(NOT_LOADED);
  const latestFetch = useRef(fetch);
  latestFetch.current = fetch;
  const loader = useMemo(() => new Loader<T>(() => latestFetch.current(), setState), []);
  const first = useRef(true);
  useEffect(() => {
    if (!first.current) setState(NOT_LOADED);
    first.current = false;
    loader.reload();
  }, deps);
  useEffect(() => () => loader.stop(), []);
  return { ...state, reload: loader.reload, setData: (update) => setState((s) => ({ ...s, data: update(s.data) })) };
}

// An answer that should be a list but is not one reads as an empty list.
export const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// ---------------------------------------------------------------- the list

type Column = string | null | { label: string; width: string };

export interface ListPageProps<T> {
  load: LoadState<readonly T[]>;
  // The rows to draw when they are not the loaded list as it is (a filtered view of it).
  rows?: readonly T[];
  // The line while nothing has loaded yet; none where the page says it elsewhere.
  loadingText?: string;
  loadingClass?: string;
  // The failure's lead-in ("Failed to load known hosts"); without one the core's sentence stands alone.
  failure?: string;
  empty: ComponentChildren;
  // The empty state sits in a card of its own on a page's main list.
  emptyCard?: boolean;
  tableClass?: string;
  // The table scrolls sideways in its own frame, or sits in a card among other cards.
  frame?: 'scroll' | 'card';
  // Column heads: null is an unlabelled column, '' the labelled action column.
  cols: readonly Column[];
  // What stands between the failure and the list (a repair offer for what failed, say).
  between?: ComponentChildren;
  row: (item: T) => ComponentChildren;
}

export function ListPage<T>(props: ListPageProps<T>) {
  const { load, rows, loadingText, loadingClass = 'mut', failure, empty, emptyCard, tableClass, frame = 'scroll', cols, between, row } = props;
  const shown = rows ?? load.data;
  const table = shown && (
    <table class={tableClass ? `bv-tbl ${tableClass}` : 'bv-tbl'}>
      <TableHead cols={cols} />
      <tbody>{shown.map(row)}</tbody>
    </table>
  );
  return (
    <>
      {load.error !== null && (
        <Callout tone="bad">
          {failure ? `${failure}: ` : ''}
          {load.error}
        </Callout>
      )}
      {between}
      {shown === undefined ? (
        load.error === null && loadingText !== undefined && <p class={loadingClass}>{loadingText}</p>
      ) : shown.length === 0 ? (
        emptyCard ? <div class="bv-card">{empty}</div> : empty
      ) : frame === 'card' ? (
        <Card>{table}</Card>
      ) : (
        <div class="bv-tw">{table}</div>
      )}
    </>
  );
}

// ---------------------------------------------------------------- the editor dialog

export interface Editor<D> {
  draft: D;
  set(patch: Partial<D>): void;
  error: string | null;
  setError(text: string | null): void;
  saving: boolean;
  // Closes the dialog unless a save is out: what it sends is not dropped half-way.
  close(): void;
  // Sends the draft with the saving flag held; a failure's text goes to report (the dialog's own
  // error line without one). True when it went through.
  save(send: () => Promise<unknown>, report?: (text: string) => void): Promise<boolean>;
}

// The draft of a new/edit dialog: the record's values (or a new one's) when the dialog opens.
export function useEditor<D>(initial: () => D, onClose: () => void): Editor<D> {
  const [draft, setDraft] = useState<D>(initial);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const mounted = useMounted();
  return {
    draft,
    set: (patch) => setDraft((d) => ({ ...d, ...patch })),
    error,
    setError,
    saving,
    close: () => {
      if (!saving) onClose();
    },
    async save(send, report) {
      setError(null);
      setSaving(true);
      try {
        await send();
        return true;
      } catch (e) {
        if (mounted.current) (report ?? setError)(errorText(e));
        return false;
      } finally {
        if (mounted.current) setSaving(false);
      }
    },
  };
}

// The toast of a saved dialog: "Added" or "Updated" and the record's name.
export const savedText = (edited: boolean, name: string) => `${edited ? 'Updated' : 'Added'} "${name}".`;
