// The fleet page's state and work, apart from how it is drawn: the servers, credentials, metrics,
// patch statuses and hypervisor overviews it loads and keeps current on one clock, the two filter
// stages, the selection, where the page is (a server's workspace, a screen, a hypervisor) and the
// commands that change the inventory.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { confirmDialog, useToast } from '../../components/ui';
import { readStorage, writeStorage } from '../../components/styles/theme';
import type { ViewMode } from './FleetFilters';
import type { Credential } from './ServerEditorDialog';
import { inInventory, type OverviewState, type PveIntegration, type PveOverview } from './pve';
import { readServerList } from './serverList';
import {
  buildReadout,
  emptyFleetFilter,
  entriesAt,
  evaluateLogicFilter,
  filterFleet,
  fleetRefreshSeconds,
  fleetSummary,
  freshnessKey,
  grantIndex,
  metricsIdentity,
  metricsValid,
  pollFailureText,
  pollDue,
  recentSupportedScan,
  sameJson,
  toolbarFilterActive,
  type FleetFilter,
  type FleetReadout,
  type Grant,
  type LogicFilter,
  type Metrics,
  type PatchStatus,
  type Server,
} from './fleet';

export interface FleetOptions {
  permissions?: Grant[] | null;
  initialServerId?: string | null;
  onServerFocusHandled?: () => void;
  initialPveIntegrationId?: string | null;
  onPveFocusHandled?: () => void;
}

const VIEW_KEY = 'bv.fleet.view';
const ALL_FEATURES = ['metrics', 'logs', 'terminal', 'files', 'commands', 'patch'];
const emptyLogic = (): LogicFilter => ({ rules: [], cloudProvider: '' });

export function useFleet(props: FleetOptions) {
  const toast = useToast();
  const permissions = props.permissions ?? null;
  const admin = permissions === null;
  // The grants by server, read once per change of the grants: the cards and readouts ask per server.
  const permissionsKey = JSON.stringify(permissions);
  const grants = useMemo(() => grantIndex(permissions), [permissionsKey]);
  const grantOf = (id: string) => grants.get(id);
  const may = (id: string, feature: string) => admin || (grantOf(id)?.features ?? []).includes(feature);
  const mayWrite = (id: string) => admin || grantOf(id)?.writable === true;

  const [servers, setServers] = useState<Server[]>([]);
  // The whole list's count while only its first page is here (serverList.ts), else null.
  const [pending, setPending] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [auths, setAuths] = useState<Credential[]>([]);
  const [metrics, setMetrics] = useState<Record<string, Metrics>>({});
  // The last poll's failure by server, until a poll answers again: the card says why it has no metrics.
  const [pollFailures, setPollFailures] = useState<Record<string, { text: string; full: string }>>({});
  const [patches, setPatches] = useState<Record<string, PatchStatus>>({});
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState<FleetFilter>(emptyFleetFilter);
  const [logic, setLogic] = useState<LogicFilter>(emptyLogic);
  const [view, setViewState] = useState<ViewMode>(() => (readStorage(VIEW_KEY) === 'list' ? 'list' : 'cards'));
  const [open, setOpen] = useState<{ id: string; tab: 'terminal' | 'tests' } | null>(null);
  const [screen, setScreen] = useState<{ id: string; kind: 'vnc' | 'rdp' } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [integrations, setIntegrations] = useState<PveIntegration[]>([]);
  const [pveStates, setPveStates] = useState<Record<string, OverviewState>>({});
  const [pveOpen, setPveOpen] = useState<string | null>(null);
  const [pveManage, setPveManage] = useState<string | null>(null);

  const live = useRef(true);
  const localPatch = useRef(0);
  const serversRef = useRef(servers);
  serversRef.current = servers;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  // Each reading of the list is numbered; only the newest one's list is shown.
  const loads = useRef(0);
  const metricsRef = useRef(metrics);
  metricsRef.current = metrics;
  const patchesRef = useRef(patches);
  patchesRef.current = patches;
  // What the last render showed of the clock; the clock below re-renders only when that changes.
  const shownFreshness = useRef('');
  shownFreshness.current = freshnessKey(servers, metrics, patches, now);
  const lastSummary = useRef<CustomEvent | null>(null);
  // Per server: the poll in flight, when the last one started, the identity it polled and how many
  // polls in a row failed (which stretches its wait).
  const polls = useRef({
    inFlight: new Set<string>(),
    lastStart: new Map<string, number>(),
    identity: new Map<string, string>(),
    failures: new Map<string, number>(),
  });

  const setView = (v: ViewMode) => {
    setViewState(v);
    writeStorage(VIEW_KEY, v);
  };

  const load = async (first = false) => {
    if (first) {
      setLoading(true);
      setLoadError(null);
    }
    const mine = ++loads.current;
    const wanted = () => live.current && loads.current === mine;
    try {
      // The first reading shows its first page at once; a later one replaces the list when whole.
      const list = await readServerList(backend, {
        first: first
          ? (page) => {
              setServers(page.servers);
              setPending(page.total);
              setLoading(false);
            }
          : undefined,
        stillWanted: wanted,
      });
      if (!list || !wanted()) return;
      setServers(list);
      setPending(null);
      setLoadError(null);
    } catch (e) {
      if (!wanted()) return;
      setPending(null);
      setLoadError(errorText(e));
    } finally {
      if (wanted()) setLoading(false);
    }
  };

  useEffect(() => {
    live.current = true;
    load(true);
    backend.listAuths().then(
      (list: Credential[]) => live.current && setAuths(Array.isArray(list) ? list : []),
      () => undefined,
    );
    if (admin)
      backend.listIntegrations().then(
        // The store's unconfigured Proxmox placeholder (no host yet) is no hypervisor of the fleet.
        (list: PveIntegration[]) => live.current && setIntegrations(Array.isArray(list) ? list.filter((i) => i.kind === 'pve' && !!i.config?.host) : []),
        () => undefined,
      );
    return () => {
      live.current = false;
    };
  }, []);

  // Patch statuses: the permitted ones, then every status the core reports as it arrives.
  useEffect(() => {
    setPatches((old) => Object.fromEntries(Object.entries(old).filter(([id]) => may(id, 'patch'))));
    if (!admin && !(permissions ?? []).some((g) => (g.features ?? []).includes('patch'))) return;
    let on = true;
    backend.listPatchStatuses().then(
      (list: PatchStatus[]) => {
        if (!on || !live.current || !Array.isArray(list)) return;
        setNow(Date.now());
        setPatches(Object.fromEntries(list.filter((p) => may(p.serverId, 'patch')).map((p) => [p.serverId, p])));
      },
      () => undefined,
    );
    const stop = backend.onPatchStatus((p: PatchStatus) => {
      if (on && p && may(p.serverId, 'patch')) {
        setNow(Date.now());
        setPatches((old) => ({ ...old, [p.serverId]: p }));
      }
    });
    return () => {
      on = false;
      stop();
    };
  }, [permissionsKey]);

  const eligible = (s: Server) => s.metricSource !== 'none' && may(s.id, 'metrics');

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
      // Not while the first reading is still arriving: it is the newest there is.
      if (ticks % fleetRefreshSeconds(serversRef.current.length) === 0 && pendingRef.current === null) {
        const mark = localPatch.current;
        const loadMark = loads.current;
        const current = () => live.current && mark === localPatch.current && loadMark === loads.current;
        readServerList(backend, { stillWanted: current }).then(
          (list) => {
            // The same list again is no change: the page stays as it is.
            if (list && current()) setServers((old) => (sameJson(old, list) ? old : list));
          },
          () => undefined,
        );
      }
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

  // Hypervisor overviews: every 15 s and whenever the window shows again, one call at a time per
  // integration, answers of a stopped or restarted round dropped.
  const pveRound = useRef({ generation: 0, inFlight: new Set<string>() });
  const connectedIds = integrations.filter((i) => i.status === 'connected').map((i) => i.id);
  useEffect(() => {
    // The manager dialog loads its own overview; the fleet's rounds wait until it closes.
    if (!admin || connectedIds.length === 0 || pveManage !== null) return;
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
  }, [admin, connectedIds.join(','), pveManage !== null]);

  useEffect(() => {
    const id = props.initialPveIntegrationId;
    if (id && integrations.some((i) => i.id === id)) {
      setPveOpen(id);
      props.onPveFocusHandled?.();
    }
  }, [props.initialPveIntegrationId, integrations]);

  const fleet = useMemo(() => (integrations.length === 0 ? servers : servers.filter((s) => !inInventory(s, integrations))), [servers, integrations]);
  // Readouts of the servers with a sample: one without reads as neither allowed-and-fresh nor
  // holding any value, which is what a missing readout means to the logic filter and the cards.
  const readouts = useMemo(() => {
    const map = new Map<string, FleetReadout>();
    for (const [, s, m] of entriesAt(fleet, metrics)) map.set(s.id, buildReadout(s, m, may(s.id, 'metrics'), now));
    return map;
  }, [fleet, metrics, now, grants]);
  // A search or filter covers every server: while only the first page is here, it waits for the rest.
  const filtering = toolbarFilterActive(filter) || logic.rules.length > 0 || logic.cloudProvider !== '';
  const waitingForAll = pending !== null && filtering;
  const shown = useMemo(
    () => (waitingForAll ? [] : evaluateLogicFilter(filterFleet(fleet, filter), logic, readouts)),
    [fleet, filter, logic, readouts, waitingForAll],
  );

  useEffect(() => {
    if (waitingForAll) return;
    setSelected((old) => {
      if (old.size === 0) return old;
      const ids = new Set(shown.map((s) => s.id));
      return [...old].every((id) => ids.has(id)) ? old : new Set([...old].filter((id) => ids.has(id)));
    });
  }, [shown]);

  // The side-menu readout of the servers section.
  useEffect(() => {
    // Counts of the first page alone would be wrong ones.
    if (pending !== null) return;
    const summary = fleetSummary(servers, metrics, (id) => may(id, 'metrics'), now);
    lastSummary.current = new CustomEvent('bv-fleet-summary', { detail: summary });
    window.dispatchEvent(lastSummary.current);
  }, [servers, pending, metrics, now, grants]);

  // Arrival on a given server, once the list holds it.
  useEffect(() => {
    const id = props.initialServerId;
    if (id && servers.some((s) => s.id === id)) {
      setOpen({ id, tab: 'terminal' });
      props.onServerFocusHandled?.();
    }
  }, [props.initialServerId, servers]);

  const clearAll = () => {
    setFilter(emptyFleetFilter());
    setLogic(emptyLogic());
  };
  const toggleTag = (t: string) =>
    setFilter((f) => {
      const tags = new Set(f.selectedTags);
      if (tags.has(t)) tags.delete(t);
      else tags.add(t);
      return { ...f, selectedTags: tags };
    });

  const quickLaunch = (s: Server, protocol: string) => {
    const first = (s.access ?? []).find((a) => a.protocol === protocol);
    if ((protocol === 'ssh' || protocol === 'rdp') && first && !first.authId) {
      toast.push('Bind a compatible authentication in Access before connecting', 'info');
      return;
    }
    if (protocol === 'ssh') setOpen({ id: s.id, tab: 'terminal' });
    else if (protocol === 'vnc' || protocol === 'rdp') setScreen({ id: s.id, kind: protocol });
    else toast.push(`${protocol.toUpperCase()} viewer is coming soon — ${s.name}.`, 'info');
  };

  // The editor's two ends: true once the core took the server, so the dialog can close.
  const addServer = async (input: Record<string, unknown>): Promise<boolean> => {
    try {
      const added = await backend.addServer(input);
      toast.push(`Added ${added?.name ?? input.name}.`, 'ok');
      load();
      return true;
    } catch (e) {
      toast.push(errorText(e), 'bad');
      return false;
    }
  };
  const updateServer = async (id: string, input: Record<string, unknown>): Promise<boolean> => {
    try {
      await backend.updateServer(id, input);
      toast.push('Server updated.', 'ok');
      load();
      return true;
    } catch (e) {
      toast.push(errorText(e), 'bad');
      return false;
    }
  };
  const remove = async (s: Server) => {
    const ok = await confirmDialog({
      title: 'Remove server',
      message: `Remove “${s.name}”? Its credentials stay in the vault; only the server entry goes.`,
      confirmLabel: 'Remove',
      danger: true,
    });
    if (!ok) return;
    try {
      await backend.removeServer(s.id);
      toast.push('Server removed.', 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const toggleSelected = (id: string) =>
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const patched = (srv: Server) => {
    localPatch.current++;
    setServers((list) => list.map((x) => (x.id === srv.id ? srv : x)));
  };

  const openServer = open ? servers.find((s) => s.id === open.id) : undefined;
  const openIntegration = pveOpen ? integrations.find((i) => i.id === pveOpen) : undefined;
  const screenServer = screen ? servers.find((s) => s.id === screen.id) : undefined;
  // Counted from the scans and samples there are, not from a walk over every server.
  const counts = useMemo(() => {
    const flaggedBase = entriesAt(fleet, patches).filter(([, s, p]) => may(s.id, 'patch') && recentSupportedScan(p, now));
    return {
      recentScans: flaggedBase.length,
      flagged: flaggedBase.filter(([, , p]) => (p.updates ?? []).some((u) => u.security)).length,
      diskAlerts: entriesAt(fleet, metrics).filter(([, s, m]) => may(s.id, 'metrics') && metricsValid(s, m, now) && m.disks.some((d) => d.pct >= 80)).length,
    };
  }, [fleet, patches, metrics, now, grants]);
  const selectedShown = useMemo(() => shown.filter((s) => selected.has(s.id)), [shown, selected]);

  return {
    admin,
    may,
    mayWrite,
    features: (id: string) => (admin ? ALL_FEATURES : (grantOf(id)?.features ?? [])),
    // data
    servers,
    // How many servers the list holds, and whether only its first page is here yet: counts over
    // the servers are not known then, and a search shows nothing until the rest has arrived.
    total: pending ?? servers.length,
    partial: pending !== null,
    waitingForAll,
    fleet,
    shown,
    readouts,
    loading,
    loadError,
    auths,
    metrics,
    pollFailures,
    patches,
    now,
    integrations,
    pveStates,
    counts,
    // filters and layout
    filter,
    setFilter,
    logic,
    setLogic,
    view,
    setView,
    clearAll,
    toggleTag,
    // selection
    selectMode,
    setSelectMode,
    selected,
    setSelected,
    selectedShown,
    toggleSelected,
    // where the page is
    open,
    setOpen,
    openServer,
    screen,
    setScreen,
    screenServer,
    pveOpen,
    setPveOpen,
    openIntegration,
    pveManage,
    setPveManage,
    // commands
    load,
    quickLaunch,
    addServer,
    updateServer,
    remove,
    patched,
  };
}

export type Fleet = ReturnType<typeof useFleet>;
