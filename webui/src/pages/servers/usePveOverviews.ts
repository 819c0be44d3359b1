// The hypervisor overviews of the fleet page: every 15 s and whenever the window shows again, one
// call at a time per integration, answers of a stopped or restarted round dropped.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import type { OverviewState, PveIntegration, PveOverview } from './pve';

// `paused` while the manager dialog is open: it loads its own overview.
export function usePveOverviews(live: { readonly current: boolean }, admin: boolean, integrations: PveIntegration[], paused: boolean) {
  const [pveStates, setPveStates] = useState<Record<string, OverviewState>>({});
  const pveRound = useRef({ generation: 0, inFlight: new Set<string>() });
  const connectedIds = integrations.filter((i) => i.status === 'connected').map((i) => i.id);
  useEffect(() => {
    // The manager dialog loads its own overview; the fleet's rounds wait until it closes.
    if (!admin || connectedIds.length === 0 || paused) return;
    const round = pveRound.current;
    const generation = ++round.generation;
    const setState = (id: string, f: (old: OverviewState) => OverviewState) => setPveStates((all) => ({ ...all, [id]: f(all[id] ?? {}) }));
    // The page's first reading of each host is its viewing; the passes after it are refreshes.
    const read = new Set<string>();
    const pass = () => {
      if (document.visibilityState === 'hidden') return;
      for (const id of connectedIds) {
        if (round.inFlight.has(id)) continue;
        round.inFlight.add(id);
        setState(id, (o) => ({ ...o, loading: true }));
        const refresh = read.has(id);
        read.add(id);
        backend.getPveOverview(id, refresh).then(
          (o: PveOverview) => {
            round.inFlight.delete(id);
            if (round.generation !== generation || !live.current) return;
            if (o?.integrationId !== id) {
              setState(id, (old) => ({ ...old, loading: false }));
              return;
            }
            setState(id, () => ({ overview: o, loading: false }));
          },
          (e: unknown) => {
            round.inFlight.delete(id);
            if (round.generation !== generation || !live.current) return;
            setState(id, (old) => ({ ...old, error: errorText(e), loading: false }));
          },
        );
      }
    };
    pass();
    const timer = setInterval(pass, 15_000);
    const onVisible = () => document.visibilityState === 'visible' && pass();
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      round.generation++;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [admin, connectedIds.join(','), paused]);
  return pveStates;
}
