// One bulk run as the page follows it: every target is "running" with its elapsed time until the
// core reports that server ("bulk://progress"), and a running run can be cancelled by its id.
import type { Backend } from '../../app/backend';
import type { BulkResult } from '../../app/records';
export type { BulkResult } from '../../app/records';

export interface BulkTarget {
  id: string;
  name: string;
}

export interface BulkEntry {
  serverId: string;
  serverName: string;
  result?: BulkResult;
}

export interface BulkRunView {
  runId: string;
  startedAt: number;
  entries: BulkEntry[];
  cancelling: boolean;
}

export type BulkApi = Pick<Backend, 'bulkRun' | 'cancelBulkRun' | 'onBulkProgress'>;

let counter = 0;
export function newRunId(): string {
  counter += 1;
  return `bulk-${Date.now().toString(36)}-${counter}`;
}

// "running · 4 s", "running · 2 min 05 s": a run has no time limit, so its age is what the page shows.
export function runningLabel(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `running · ${s} s`;
  return `running · ${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
}

// A reported result fills the first entry of its server that has none yet (a server listed twice
// has two entries).
export function withResult(entries: BulkEntry[], result: BulkResult): BulkEntry[] {
  const i = entries.findIndex((e) => e.serverId === result.serverId && !e.result);
  if (i < 0) return entries;
  const next = entries.slice();
  next[i] = { ...entries[i], result };
  return next;
}

export interface BulkRunHandle {
  view(): BulkRunView;
  // The core's answer: every result, cancelled servers included.
  done: Promise<BulkResult[]>;
  cancel(): Promise<void>;
}

export function startBulkRun(api: BulkApi, targets: BulkTarget[], script: string, onChange: (v: BulkRunView) => void, now: () => number = Date.now): BulkRunHandle {
  let view: BulkRunView = {
    runId: newRunId(),
    startedAt: now(),
    entries: targets.map((t) => ({ serverId: t.id, serverName: t.name })),
    cancelling: false,
  };
  const set = (v: BulkRunView) => {
    view = v;
    onChange(v);
  };
  const stop = api.onBulkProgress((p: any) => {
    if (p?.runId !== view.runId || !p.result) return;
    set({ ...view, entries: withResult(view.entries, p.result) });
  });
  const done = (async () => {
    try {
      return ((await api.bulkRun(
        targets.map((t) => t.id),
        script,
        view.runId,
      )) ?? []) as BulkResult[];
    } finally {
      stop();
    }
  })();
  return {
    view: () => view,
    done,
    async cancel() {
      if (view.cancelling) return;
      set({ ...view, cancelling: true });
      try {
        await api.cancelBulkRun(view.runId);
      } catch {
        // Refused, or the run answered meanwhile (its answer comes through done): it can be tried again.
        set({ ...view, cancelling: false });
      }
    },
  };
}
