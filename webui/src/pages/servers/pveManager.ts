// The rules of the Proxmox manager dialog: its formats, the confirmation phrase, which guests offer
// which power actions, the task list, and the two registries that every open dialog shares (one
// overview load per integration, one status poller per task).
import { formatUptime } from '../../components/format';
import { fmtBytes, type Server } from './fleet';
import { qualifies, type PveGuest } from './pve';
import type { PveTask } from '../../app/records';
export type { PveTask } from '../../app/records';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export const bytesText = (v: number | null | undefined) => (finite(v) && v >= 0 ? fmtBytes(v) : '—');
export const uptimeText = (v: number | null | undefined) => (finite(v) && v >= 0 ? formatUptime(v) : '—');
export const cpuText = (v: number | null | undefined) => (finite(v) ? `${(v * 100).toFixed(1)}%` : '—');

export const phraseFor = (action: string, vmid: number) => `${action.toUpperCase()} ${vmid}`;

export const ACTION_LABELS: Record<string, string> = { shutdown: 'Graceful shutdown', reboot: 'Reboot', start: 'Start' };

export function actionsFor(status: string | null | undefined): string[] {
  const s = String(status ?? '').toLowerCase();
  return s === 'running' ? ['shutdown', 'reboot'] : s === 'stopped' ? ['start'] : [];
}

// The server imported from this guest: the one the guest names, and only if it still qualifies.
export function importedServerOf(g: PveGuest, integrationId: string, servers: Server[]): Server | undefined {
  const s = g.serverId ? servers.find((x) => x.id === g.serverId) : undefined;
  return s && qualifies(s, integrationId, g) ? s : undefined;
}

const OPEN = new Set(['accepted', 'running', 'unknown']);
export const taskOpen = (t: PveTask) => OPEN.has(t.state);

export function guestBusy(g: PveGuest, server: Server | undefined, tasks: PveTask[]): boolean {
  return !!server && tasks.some((t) => t.serverId === server.id && Number(t.vmid) === Number(g.vmid) && t.node === g.node && taskOpen(t));
}

export function guestPasses(g: PveGuest, node: string, search: string): boolean {
  if (node !== 'all' && g.node !== node) return false;
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [g.name ?? '', g.vmid, g.node, g.type, g.status ?? ''].join(' ').toLowerCase().includes(q);
}

export const byNewest = (tasks: PveTask[]) => [...tasks].sort((a, b) => String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')));

// A task from the core replaces its entry and moves to the top.
export const upsertTask = (tasks: PveTask[], t: PveTask) => [t, ...tasks.filter((x) => x.id !== t.id)];

export function statusLine(t: PveTask): string {
  const head = t.state === 'succeeded' ? 'Completed successfully · exit status OK' : t.state;
  return t.message ? `${head} · ${t.message}` : head;
}

export const UNKNOWN_NOTE = 'Proxmox could not confirm this task status. It is not marked successful.';
export const TIMEOUT_NOTE = 'Still pending after 2 minutes. No completion has been confirmed; check status again.';
export const SUCCESS_NOTE = 'Completed successfully; Proxmox reported exit status OK.';

// ---------------------------------------------------------------- shared registries

const overviewLoads = new Map<string, Promise<[any, Server[]]>>();

// Joins the load of this integration already under way, or starts one.
export function loadOverview(integrationId: string, start: () => Promise<[any, Server[]]>): Promise<[any, Server[]]> {
  const running = overviewLoads.get(integrationId);
  if (running) return running;
  const p = start();
  overviewLoads.set(integrationId, p);
  const drop = () => {
    if (overviewLoads.get(integrationId) === p) overviewLoads.delete(integrationId);
  };
  p.then(drop, drop);
  return p;
}

interface Poller {
  owner: symbol;
  generation: number;
  promise: Promise<void>;
}
const pollers = new Map<string, Poller>();

export interface PollDeps {
  owner: symbol;
  generation: number;
  current(): number;
  fetch(serverId: string, taskId: string): Promise<PveTask>;
  onTask(t: PveTask): void;
  note(taskId: string, text: string | null): void;
  reload(): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  errorText(e: unknown): string;
}

// Polls one task until Proxmox reports an outcome, two minutes pass, or the dialog moves on. A poller
// of another dialog (or of an earlier generation) for the same task is waited for, not doubled.
export async function pollTask(serverId: string, task: PveTask, forced: boolean, d: PollDeps): Promise<void> {
  const key = `${serverId}\0${task.id}`;
  for (;;) {
    const entry = pollers.get(key);
    if (!entry) break;
    if (entry.owner === d.owner && entry.generation === d.generation) return;
    await entry.promise.catch(() => undefined);
    while (pollers.get(key) === entry) await d.sleep(10);
    if (d.current() !== d.generation) return;
  }
  const id = task.id;
  const run = async () => {
    const started = d.now();
    const immediate = forced || task.state === 'unknown';
    let state = task.state;
    let first = true;
    for (;;) {
      if (d.current() !== d.generation) return;
      if (state === 'succeeded' || state === 'failed' || (state === 'unknown' && !first)) break;
      if (d.now() - started >= 120_000) {
        d.note(id, TIMEOUT_NOTE);
        return;
      }
      if (!(first && immediate)) {
        await d.sleep(2500);
        if (d.current() !== d.generation) return;
      }
      first = false;
      let t: PveTask;
      try {
        t = await d.fetch(serverId, id);
      } catch (e) {
        if (d.current() === d.generation) d.note(id, `Status check failed; task remains unconfirmed: ${d.errorText(e)}`);
        return;
      }
      if (d.current() !== d.generation) return;
      d.onTask(t);
      d.note(id, null);
      state = t.state;
      task = t;
    }
    if (state === 'succeeded') {
      d.note(id, SUCCESS_NOTE);
      d.reload();
    } else if (state === 'failed') d.note(id, `Proxmox task failed${task.message ? `: ${task.message}` : '.'}`);
    else d.note(id, UNKNOWN_NOTE);
  };
  const promise = run();
  const entry: Poller = { owner: d.owner, generation: d.generation, promise };
  pollers.set(key, entry);
  try {
    await promise;
  } finally {
    if (pollers.get(key) === entry) pollers.delete(key);
  }
}
