// The fleet page's one clock and the metric polls it starts: each second it starts the polls that
// are due, re-reads freshness, repeats the side menu's summary and, every few seconds by fleet size,
// has the server list reloaded. Per server it keeps the last sample and the last poll's failure.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import {
  fleetRefreshSeconds,
  freshnessKey,
  metricsIdentity,
  metricsValid,
  pollDue,
  pollFailureText,
  type Metrics,
  type PatchStatus,
  type Server,
} from './fleet';

export interface FleetPollInputs {
  live: { readonly current: boolean };
  servers: Server[];
  patches: Record<string, PatchStatus>;
  now: number;
  setNow(t: number): void;
  permissionsKey: string;
  eligible(s: Server): boolean;
  // The side menu's last summary, sent again now and then.
  lastSummary: { readonly current: CustomEvent | null };
  reloadList(): void;
}

export function useFleetPolls(p: FleetPollInputs) {
  const { live, servers, patches, now, setNow, permissionsKey, eligible, lastSummary } = p;
  const [metrics, setMetrics] = useState<Record<string, Metrics>>({});
  // The last poll's failure by server, until a poll answers again: the card says why it has no metrics.
  const [pollFailures, setPollFailures] = useState<Record<string, { text: string; full: string }>>({});

  const serversRef = useRef(servers);
  serversRef.current = servers;
  const metricsRef = useRef(metrics);
  metricsRef.current = metrics;
  const patchesRef = useRef(patches);
  patchesRef.current = patches;
  // What the last render showed of the clock; the clock below re-renders only when that changes.
  const shownFreshness = useRef('');
  shownFreshness.current = freshnessKey(servers, metrics, patches, now);
  // Per server: the poll in flight, when the last one started, the identity it polled and how many
  // polls in a row failed (which stretches its wait).
  const polls = useRef({
    inFlight: new Set<string>(),
    lastStart: new Map<string, number>(),
    identity: new Map<string, string>(),
    failures: new Map<string, number>(),
  });

  // A changed identity drops the old samples and polls at once; servers no longer eligible lose theirs.
  useEffect(() => {
    const pr = polls.current;
    const keep = new Set<string>();
    for (const s of servers) {
      if (!eligible(s)) continue;
      const id = metricsIdentity(s);
      if (pr.identity.has(s.id) && pr.identity.get(s.id) !== id) {
        pr.lastStart.delete(s.id);
        pr.failures.delete(s.id);
        setMetrics((old) => {
          const { [s.id]: _gone, ...rest } = old;
          return rest;
        });
      }
      pr.identity.set(s.id, id);
      keep.add(s.id);
    }
    for (const id of [...pr.identity.keys()])
      if (!keep.has(id)) {
        pr.identity.delete(id);
        pr.failures.delete(id);
      }
    setMetrics((old) => {
      const next = Object.fromEntries(Object.entries(old).filter(([id]) => keep.has(id)));
      return Object.keys(next).length === Object.keys(old).length ? old : next;
    });
  }, [servers, permissionsKey]);

  // One clock for every poll: each second it starts the polls that are due and re-reads freshness.
  useEffect(() => {
    let ticks = 0;
    const tick = () => {
      const t = Date.now();
      if (freshnessKey(serversRef.current, metricsRef.current, patchesRef.current, t) !== shownFreshness.current) setNow(t);
      // The side menu keeps using the page's summary while it is refreshed; the same counts again
      // change nothing there.
      if (ticks % 15 === 14 && lastSummary.current) window.dispatchEvent(lastSummary.current);
      const pr = polls.current;
      for (const s of serversRef.current) {
        if (!eligible(s) || pr.inFlight.has(s.id)) continue;
        if (!pollDue(s, pr.lastStart.get(s.id), pr.failures.get(s.id) ?? 0, t)) continue;
        pr.inFlight.add(s.id);
        pr.lastStart.set(s.id, t);
        const identity = metricsIdentity(s);
        const sameServer = () => {
          const cur = serversRef.current.find((x) => x.id === s.id);
          return cur !== undefined && eligible(cur) && metricsIdentity(cur) === identity ? cur : undefined;
        };
        backend.pollMetrics(s.id).then(
          (m: Metrics) => {
            pr.inFlight.delete(s.id);
            if (!live.current) return;
            const cur = sameServer();
            const at = Date.now();
            if (cur) forget(s.id);
            if (cur && metricsValid(cur, m, at)) {
              pr.failures.delete(s.id);
              setNow(at);
              setMetrics((old) => ({ ...old, [s.id]: m }));
            }
            else if (cur) failed(s.id);
          },
          (e: unknown) => {
            pr.inFlight.delete(s.id);
            if (!live.current || !sameServer()) return;
            failed(s.id);
            const full = errorText(e);
            setPollFailures((old) => (old[s.id]?.full === full ? old : { ...old, [s.id]: { text: pollFailureText(full), full } }));
          },
        );
      }
      ticks++;
      if (ticks % fleetRefreshSeconds(serversRef.current.length) === 0) p.reloadList();
    };
    const without = <T,>(old: Record<string, T>, id: string) => {
      if (!(id in old)) return old;
      const { [id]: _gone, ...rest } = old;
      return rest;
    };
    const drop = (id: string) => setMetrics((old) => without(old, id));
    const forget = (id: string) => setPollFailures((old) => without(old, id));
    const failed = (id: string) => {
      polls.current.failures.set(id, (polls.current.failures.get(id) ?? 0) + 1);
      drop(id);
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [permissionsKey]);

  return { metrics, pollFailures };
}
