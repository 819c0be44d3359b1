// The state and work of the Proxmox VE manager dialog: the overview and the fleet's servers loaded
// under one generation (late answers of another integration or a closed dialog are dropped), the
// silent refresh, the power action waiting for its typed confirmation and the tasks it started,
// each polled until it ends.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import type { Server } from './fleet';
import type { PveGuest, PveIntegration } from './pve';
import { byNewest, loadOverview, phraseFor, pollTask, upsertTask, type PveTask } from './pveManager';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface Pending {
  guest: PveGuest;
  server: Server;
  action: string;
}

// `onStarted` runs once the core took a power action (the dialog shows its tasks then).
export function usePveManager(integration: PveIntegration, isAdmin: boolean, onStarted: () => void) {
  const [overview, setOverview] = useState<any>(null);
  const [servers, setServers] = useState<Server[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [typed, setTyped] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [tasks, setTasks] = useState<PveTask[]>([]);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const owner = useMemo(() => Symbol('pve-manager'), []);
  const gen = useRef(0);
  const busyRef = useRef(false);
  busyRef.current = pending !== null || submitting;

  const note = (id: string, text: string | null) =>
    setNotes((n) => {
      const next = { ...n };
      if (text === null) delete next[id];
      else next[id] = text;
      return next;
    });

  const load = (silent = false) => {
    if (!isAdmin) {
      setLoading(false);
      return;
    }
    if (busyRef.current) return;
    const mine = gen.current;
    if (!silent) {
      setLoading(true);
      setError(null);
    }
    loadOverview(integration.id, () => Promise.all([backend.getPveOverview(integration.id, silent), backend.listServers()]))
      .then(
        ([o, list]) => {
          if (gen.current !== mine || busyRef.current) return;
          setOverview(o);
          setServers(Array.isArray(list) ? list : []);
          setTasks(byNewest(o?.tasks ?? []));
          setError(null);
        },
        (e) => {
          if (gen.current !== mine || busyRef.current) return;
          setError(errorText(e));
        },
      )
      .finally(() => {
        if (gen.current === mine) setLoading(false);
      });
  };
  const loadRef = useRef(load);
  loadRef.current = load;

  const poll = (serverId: string, task: PveTask, forced: boolean) =>
    pollTask(serverId, task, forced, {
      owner,
      generation: gen.current,
      current: () => gen.current,
      fetch: (s, t) => backend.getPveTaskStatus(s, t),
      onTask: (t) => setTasks((list) => upsertTask(list, t)),
      note,
      reload: () => loadRef.current(),
      sleep,
      now: () => Date.now(),
      errorText,
    });

  // A new generation on mount, on another integration and on unmount: late answers are dropped.
  useEffect(() => {
    gen.current++;
    setOverview(null);
    setTasks([]);
    setNotes({});
    load();
    return () => {
      gen.current++;
    };
  }, [integration.id]);

  // The silent refresh every 15 s, paused while confirming or submitting.
  useEffect(() => {
    if (!isAdmin || pending !== null || submitting) return;
    const t = setInterval(() => loadRef.current(true), 15000);
    return () => clearInterval(t);
  }, [isAdmin, pending !== null, submitting, integration.id]);

  // Each new overview: poll its tasks that are still on their way.
  useEffect(() => {
    for (const t of overview?.tasks ?? []) if (t.state === 'accepted' || t.state === 'running') poll(t.serverId, t, false);
  }, [overview]);

  const submit = async () => {
    if (!pending || typed !== phraseFor(pending.action, pending.guest.vmid)) return;
    const mine = gen.current;
    setSubmitting(true);
    setError(null);
    try {
      const task: PveTask = await backend.runPvePowerAction(pending.server.id, pending.action, typed);
      if (gen.current === mine) {
        setTasks((list) => upsertTask(list, task));
        onStarted();
        setPending(null);
        setTyped('');
        busyRef.current = false;
        poll(pending.server.id, task, false);
      }
    } catch (e) {
      if (gen.current === mine) setError(errorText(e));
    } finally {
      if (gen.current === mine) setSubmitting(false);
    }
  };

  return { overview, servers, loading, error, pending, setPending, typed, setTyped, submitting, tasks, notes, load, poll, submit };
}

export type PveManager = ReturnType<typeof usePveManager>;
