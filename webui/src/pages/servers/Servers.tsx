// The server fleet page: every managed server as a card or a list row, kept current by a single
// metrics clock, narrowed by the toolbar and logic filters, and the way into each server's workspace.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { BoltIcon, PlayIcon, PlusIcon, ServersIcon, ShieldIcon } from '../../components/icons';
import { Callout, confirmDialog, EmptyState, useToast } from '../../components/ui';
import { readStorage, writeStorage } from '../../styles/theme';
import { ServerDetail } from '../server-detail/ServerDetail';
import { ScreenWindow } from '../../screens/ScreenWindow';
import { FleetLogicFilters, FleetToolbar, type ViewMode } from './FleetFilters';
import { FleetRingMetric, ServerCard } from './ServerCard';
import { ServerEditorDialog, type Credential } from './ServerEditorDialog';
import { BatchDialog, ResultsDialog, RunScriptDialog, type BulkResult } from './BulkDialogs';
import { GuestView, PveIntegrationCards, PveWorkspace } from './PveInventory';
import { PveManagerModal } from './PveManagerModal';
import { inInventory, type OverviewState, type PveGuest, type PveIntegration, type PveOverview } from './pve';
import { ServerFiles } from '../../files/ServerFiles';
import {
  buildReadout,
  emptyFleetFilter,
  evaluateLogicFilter,
  filterFleet,
  fleetSummary,
  metricsIdentity,
  freshnessKey,
  metricsValid,
  pollIntervalMs,
  recentSupportedScan,
  type FleetFilter,
  type FleetReadout,
  type LogicFilter,
  type Metrics,
  type PatchStatus,
  type Server,
} from './fleet';
import './servers.css';

interface Grant {
  serverId: string;
  features?: string[];
  writable?: boolean;
}

export interface ServersPageProps {
  permissions?: Grant[] | null;
  initialServerId?: string | null;
  onServerFocusHandled?: () => void;
  initialPveIntegrationId?: string | null;
  onPveFocusHandled?: () => void;
  onPveDiscover?: (integrationId: string) => void;
}

const VIEW_KEY = 'bv.fleet.view';
const ALL_FEATURES = ['metrics', 'logs', 'terminal', 'files', 'commands', 'patch'];
const emptyLogic = (): LogicFilter => ({ rules: [], cloudProvider: '' });

export default function ServersPage(props: ServersPageProps) {
  const toast = useToast();
  const permissions = props.permissions ?? null;
  const admin = permissions === null;
  const grantOf = (id: string) => permissions?.find((g) => g.serverId === id);
  const may = (id: string, feature: string) => admin || (grantOf(id)?.features ?? []).includes(feature);
  const mayWrite = (id: string) => admin || grantOf(id)?.writable === true;

  const [servers, setServers] = useState<Server[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [auths, setAuths] = useState<Credential[]>([]);
  const [metrics, setMetrics] = useState<Record<string, Metrics>>({});
  const [patches, setPatches] = useState<Record<string, PatchStatus>>({});
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [batch, setBatch] = useState(false);
  const [runScript, setRunScript] = useState(false);
  const [results, setResults] = useState<{ list: BulkResult[]; dry: boolean } | null>(null);
  const [filesFor, setFilesFor] = useState<Server | null>(null);
  const [filter, setFilter] = useState<FleetFilter>(emptyFleetFilter);
  const [logic, setLogic] = useState<LogicFilter>(emptyLogic);
  const [view, setViewState] = useState<ViewMode>(() => (readStorage(VIEW_KEY) === 'list' ? 'list' : 'cards'));
  const [open, setOpen] = useState<{ id: string; tab: 'terminal' | 'tests' } | null>(null);
  const [screen, setScreen] = useState<{ id: string; kind: 'vnc' | 'rdp' } | null>(null);
  const [ctx, setCtx] = useState<{ x: number; y: number; server: Server } | null>(null);
  const [editing, setEditing] = useState<Server | null>(null);
  const [adding, setAdding] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [integrations, setIntegrations] = useState<PveIntegration[]>([]);
  const [pveStates, setPveStates] = useState<Record<string, OverviewState>>({});
  const [pveOpen, setPveOpen] = useState<string | null>(null);
  const [guestView, setGuestView] = useState<{ guest: PveGuest; integrationId: string } | null>(null);
  const [pveManage, setPveManage] = useState<string | null>(null);

  const live = useRef(true);
  const localPatch = useRef(0);
  const serversRef = useRef(servers);
  serversRef.current = servers;
  const metricsRef = useRef(metrics);
  metricsRef.current = metrics;
  const patchesRef = useRef(patches);
  patchesRef.current = patches;
  // What the last render showed of the clock; the clock below re-renders only when that changes.
  const shownFreshness = useRef('');
  shownFreshness.current = freshnessKey(servers, metrics, patches, now);
  const lastSummary = useRef<CustomEvent | null>(null);
  const polls = useRef({ inFlight: new Set<string>(), lastStart: new Map<string, number>(), identity: new Map<string, string>() });

  const setView = (v: ViewMode) => {
    setViewState(v);
    writeStorage(VIEW_KEY, v);
  };

  const load = async (first = false) => {
    if (first) {
      setLoading(true);
      setLoadError(null);
    }
    try {
      const list = await backend.listServers();
      if (!live.current) return;
      setServers(Array.isArray(list) ? list : []);
      setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(errorText(e));
    } finally {
      if (live.current) setLoading(false);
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
  }, [JSON.stringify(permissions)]);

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
        setMetrics((old) => {
          const { [s.id]: _gone, ...rest } = old;
          return rest;
        });
      }
      pr.identity.set(s.id, id);
      keep.add(s.id);
    }
    for (const id of [...pr.identity.keys()]) if (!keep.has(id)) pr.identity.delete(id);
    setMetrics((old) => {
      const next = Object.fromEntries(Object.entries(old).filter(([id]) => keep.has(id)));
      return Object.keys(next).length === Object.keys(old).length ? old : next;
    });
  }, [servers, JSON.stringify(permissions)]);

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
        const last = pr.lastStart.get(s.id);
        if (last !== undefined && t - last < pollIntervalMs(s)) continue;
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
            if (cur && metricsValid(cur, m, at)) {
              setNow(at);
              setMetrics((old) => ({ ...old, [s.id]: m }));
            }
            else if (cur) drop(s.id);
          },
          () => {
            pr.inFlight.delete(s.id);
            if (live.current && sameServer()) drop(s.id);
          },
        );
      }
      ticks++;
      if (ticks % 5 === 0) {
        const mark = localPatch.current;
        backend.listServers().then(
          (list: Server[]) => {
            // The same list again is no change: the page stays as it is.
            if (live.current && mark === localPatch.current && Array.isArray(list))
              setServers((old) => (JSON.stringify(old) === JSON.stringify(list) ? old : list));
          },
          () => undefined,
        );
      }
    };
    const drop = (id: string) =>
      setMetrics((old) => {
        if (!(id in old)) return old;
        const { [id]: _gone, ...rest } = old;
        return rest;
      });
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [JSON.stringify(permissions)]);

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
    const pass = () => {
      if (document.visibilityState === 'hidden') return;
      for (const id of connectedIds) {
        if (round.inFlight.has(id)) continue;
        round.inFlight.add(id);
        setState(id, (o) => ({ ...o, loading: true }));
        backend.getPveOverview(id).then(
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

  const fleet = useMemo(() => servers.filter((s) => !inInventory(s, integrations)), [servers, integrations]);
  const readouts = useMemo(() => {
    const map = new Map<string, FleetReadout>();
    for (const s of fleet) map.set(s.id, buildReadout(s, metrics[s.id], may(s.id, 'metrics'), now));
    return map;
  }, [fleet, metrics, now, permissions]);
  const shown = useMemo(() => evaluateLogicFilter(filterFleet(fleet, filter), logic, readouts), [fleet, filter, logic, readouts]);

  useEffect(() => {
    const ids = new Set(shown.map((s) => s.id));
    setSelected((old) => ([...old].every((id) => ids.has(id)) ? old : new Set([...old].filter((id) => ids.has(id)))));
  }, [shown]);

  // The side-menu readout of the servers section.
  useEffect(() => {
    const summary = fleetSummary(servers, metrics, (id) => may(id, 'metrics'), now);
    lastSummary.current = new CustomEvent('bv-fleet-summary', { detail: summary });
    window.dispatchEvent(lastSummary.current);
  }, [servers, metrics, now, permissions]);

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

  const submitAdd = async (input: Record<string, unknown>) => {
    try {
      const added = await backend.addServer(input);
      toast.push(`Added ${added?.name ?? input.name}.`, 'ok');
      setAdding(false);
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const submitEdit = async (input: Record<string, unknown>) => {
    if (!editing) return;
    try {
      await backend.updateServer(editing.id, input);
      toast.push('Server updated.', 'ok');
      setEditing(null);
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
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

  const openServer = open ? servers.find((s) => s.id === open.id) : undefined;
  const openIntegration = pveOpen ? integrations.find((i) => i.id === pveOpen) : undefined;
  const screenServer = screen ? servers.find((s) => s.id === screen.id) : undefined;
  const screenWindow = screen && screenServer && (
    <ScreenWindow
      title={`${screen.kind.toUpperCase()} — ${screenServer.name}`}
      serverId={screenServer.id}
      kind={screen.kind}
      onClose={() => setScreen(null)}
    />
  );

  if (openServer) {
    return (
      <>
        <ServerDetail
          key={openServer.id}
          initialTab={open!.tab}
          server={openServer}
          allServers={servers}
          auths={auths}
          patchStatus={may(openServer.id, 'patch') ? patches[openServer.id] : undefined}
          isAdmin={admin}
          features={admin ? ALL_FEATURES : (grantOf(openServer.id)?.features ?? [])}
          writable={mayWrite(openServer.id)}
          onBack={() => setOpen(null)}
          onRefresh={() => load()}
          onServerPatched={(srv) => {
            localPatch.current++;
            setServers((list) => list.map((x) => (x.id === srv.id ? srv : x)));
          }}
        />
        {screenWindow}
      </>
    );
  }

  const flaggedBase = fleet.filter((s) => may(s.id, 'patch') && recentSupportedScan(patches[s.id], now));
  const flagged = flaggedBase.filter((s) => (patches[s.id]?.updates ?? []).some((u) => u.security)).length;
  const diskAlerts = fleet.filter((s) => may(s.id, 'metrics') && metricsValid(s, metrics[s.id], now) && metrics[s.id].disks.some((d) => d.pct >= 80)).length;
  const n = servers.length;
  const selectedShown = shown.filter((s) => selected.has(s.id)).length;

  return (
    <div class="bv-page bv-fleet-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Servers</h1>
          <p class="bv-sub">{loading ? 'Loading…' : `${n} saved server${n === 1 ? '' : 's'} · ${integrations.length} Proxmox integration${integrations.length === 1 ? '' : 's'}`}</p>
        </div>
        {admin && (
          <div class="bv-head-actions">
            <button
              type="button"
              class={`btn${selectMode ? ' primary' : ''}`}
              onClick={() => {
                setSelectMode(!selectMode);
                setSelected(new Set());
              }}
            >
              {selectMode ? 'Exit select' : 'Select'}
            </button>
            <button type="button" class="btn" disabled={servers.length === 0} onClick={() => setBatch(true)}>
              <PlayIcon size={13} /> Batch operations
            </button>
            <button type="button" class="btn primary" onClick={() => setAdding(true)}>
              <PlusIcon size={15} /> Add server
            </button>
          </div>
        )}
      </div>
      <div class="bv-stack">
        {loadError !== null && (
          <Callout tone="bad" title="Failed to load servers.">
            <div class="row">
              <span>{loadError}</span>
              <span class="spacer" />
              <button type="button" class="btn sm" onClick={() => load(true)}>
                Retry
              </button>
            </div>
          </Callout>
        )}
        {!loading && loadError === null && fleet.length === 0 && integrations.length === 0 && (
          <div class="bv-card">
            <EmptyState
              title="No servers yet"
              hint="Add a server to start monitoring it and running commands."
              action={
                <button type="button" class="btn primary" onClick={() => setAdding(true)}>
                  <PlusIcon size={15} /> Add server
                </button>
              }
            />
          </div>
        )}
        {integrations.length > 0 && !openIntegration && loadError === null && (
          <PveIntegrationCards list={integrations} states={pveStates} onOpen={setPveOpen} />
        )}
        {openIntegration && (
          <PveWorkspace
            integration={openIntegration}
            state={pveStates[openIntegration.id]}
            servers={servers}
            metrics={metrics}
            fresh={(id) => {
              const srv = servers.find((x) => x.id === id);
              return !!srv && metricsValid(srv, metrics[id], now);
            }}
            patches={patches}
            now={now}
            may={may}
            mayWrite={mayWrite}
            onClose={() => {
              setPveOpen(null);
              setGuestView(null);
            }}
            onOpenServer={(id) => setOpen({ id, tab: 'terminal' })}
            onGuest={(guest) => setGuestView({ guest, integrationId: openIntegration.id })}
            onManage={admin ? () => setPveManage(openIntegration.id) : undefined}
            onQuickLaunch={quickLaunch}
            onOpenFiles={(srv) => setFilesFor(srv)}
          />
        )}
        {fleet.length > 0 && loadError === null && !openIntegration && (
          <>
            <section class="bv-card bv-fleet-overview" aria-label="Fleet overview">
              <div class="bv-fleet-overview-title">Fleet overview</div>
              <FleetRingMetric icon={<ServersIcon size={14} />} count={fleet.length} total={fleet.length} label="servers in this view" />
              <FleetRingMetric
                icon={<ShieldIcon size={14} />}
                tone={flagged > 0 ? 'bad' : ''}
                count={flagged}
                total={fleet.length}
                label="with flagged security updates"
                detail={`${flaggedBase.length} recent scans · ${fleet.length - flaggedBase.length} unknown or stale`}
                title="Security classification is available only for recent supported package scans"
              />
              <FleetRingMetric icon={<BoltIcon size={14} />} tone={diskAlerts > 0 ? 'warn' : ''} count={diskAlerts} total={fleet.length} label="with a disk ≥80%" detail="from fresh permitted metrics" />
            </section>
            <FleetToolbar
              servers={fleet}
              filter={filter}
              onQuery={(query) => setFilter((f) => ({ ...f, query }))}
              onGroup={(group) => setFilter((f) => ({ ...f, group }))}
              onSource={(source) => setFilter((f) => ({ ...f, source }))}
              onToggleTag={toggleTag}
              onClear={clearAll}
              view={view}
              onView={setView}
            />
            <FleetLogicFilters servers={fleet} filter={logic} onChange={setLogic} />
          </>
        )}
        {fleet.length > 0 && shown.length === 0 && !openIntegration && (
          <div class="bv-card">
            <EmptyState
              title="No servers match these filters"
              hint="Adjust the search or clear filters to see every server."
              action={
                <button type="button" class="btn" onClick={clearAll}>
                  Clear filters
                </button>
              }
            />
          </div>
        )}
        {shown.length > 0 && !openIntegration && (
          <div class={view === 'list' ? 'bv-fleet-list' : 'bv-grid bv-fleet-grid'}>
            {shown.map((s) => {
              const r = readouts.get(s.id);
              return (
                <ServerCard
                  key={s.id}
                  compact={view === 'list'}
                  server={s}
                  metrics={metrics[s.id]}
                  metricsFresh={r?.fresh ?? false}
                  patch={may(s.id, 'patch') ? patches[s.id] : undefined}
                  now={now}
                  selectMode={selectMode && admin}
                  selected={selected.has(s.id)}
                  canTerminal={may(s.id, 'terminal') && mayWrite(s.id)}
                  canFiles={may(s.id, 'files')}
                  canMetrics={may(s.id, 'metrics')}
                  canPatch={may(s.id, 'patch')}
                  canTests={may(s.id, 'metrics') || (may(s.id, 'commands') && mayWrite(s.id))}
                  selectedTags={filter.selectedTags}
                  onToggleTag={toggleTag}
                  onToggleSelected={() =>
                    setSelected((old) => {
                      const next = new Set(old);
                      if (next.has(s.id)) next.delete(s.id);
                      else next.add(s.id);
                      return next;
                    })
                  }
                  onOpen={() => setOpen({ id: s.id, tab: 'terminal' })}
                  onTests={() => setOpen({ id: s.id, tab: 'tests' })}
                  onQuickLaunch={(p) => quickLaunch(s, p)}
                  onOpenFiles={() => setFilesFor(s)}
                  onContextMenu={admin ? (x, y) => setCtx({ x, y, server: s }) : undefined}
                />
              );
            })}
          </div>
        )}
        {selectMode && selectedShown > 0 && (
          <div class="bv-fleet-selectbar">
            <strong>{selectedShown} selected</strong>
            <button type="button" class="btn sm ghost" onClick={() => setSelected(new Set())}>
              Clear
            </button>
            <span class="spacer" />
            <button type="button" class="btn sm primary" onClick={() => setRunScript(true)}>
              Run script on {selectedShown} server{selectedShown === 1 ? '' : 's'}
            </button>
          </div>
        )}
      </div>
      {ctx && (
        <div
          class="bv-ctx-layer"
          onClick={() => setCtx(null)}
          onContextMenu={(e) => {
            e.preventDefault();
            setCtx(null);
          }}
        >
          <div
            class="bv-ctx"
            role="menu"
            style={{ top: `${Math.min(ctx.y, window.innerHeight - 170)}px`, left: `${Math.min(ctx.x, window.innerWidth - 200)}px`, minWidth: '180px' }}
            onClick={(e) => e.stopPropagation()}
          >
            <button type="button" role="menuitem" class="bv-ctx-item" onClick={() => (setEditing(ctx.server), setCtx(null))}>
              Edit server…
            </button>
            <button type="button" role="menuitem" class="bv-ctx-item" onClick={() => (setOpen({ id: ctx.server.id, tab: 'terminal' }), setCtx(null))}>
              Open details
            </button>
            <div class="sep" />
            <button type="button" role="menuitem" class="bv-ctx-item danger" onClick={() => (remove(ctx.server), setCtx(null))}>
              Remove server…
            </button>
          </div>
        </div>
      )}
      {adding && <ServerEditorDialog credentials={auths} servers={servers} onClose={() => setAdding(false)} onSubmit={submitAdd} />}
      {editing && <ServerEditorDialog credentials={auths} servers={servers} server={editing} onClose={() => setEditing(null)} onSubmit={submitEdit} />}
      {screenWindow}
      {batch && (
        <BatchDialog
          list={servers}
          onClose={() => setBatch(false)}
          onResults={(list, dry) => {
            setBatch(false);
            setResults({ list, dry });
          }}
        />
      )}
      {runScript && (
        <RunScriptDialog
          targets={shown.filter((x) => selected.has(x.id))}
          onClose={() => setRunScript(false)}
          onResults={(list) => {
            setRunScript(false);
            setResults({ list, dry: false });
          }}
        />
      )}
      {results && <ResultsDialog results={results.list} dry={results.dry} onClose={() => setResults(null)} />}
      {guestView && (
        <GuestView
          guest={guestView.guest}
          onClose={() => setGuestView(null)}
          onDiscover={
            props.onPveDiscover
              ? () => {
                  const id = guestView.integrationId;
                  setGuestView(null);
                  props.onPveDiscover!(id);
                }
              : undefined
          }
        />
      )}
      {pveManage && integrations.some((i) => i.id === pveManage) && (
        <PveManagerModal
          integration={integrations.find((i) => i.id === pveManage)!}
          isAdmin={admin}
          onClose={() => setPveManage(null)}
          onDiscover={() => {
            setPveManage(null);
            props.onPveDiscover?.(pveManage);
          }}
          onOpenServer={(id) => {
            setPveManage(null);
            setOpen({ id, tab: 'terminal' });
          }}
        />
      )}
      {filesFor && <ServerFiles serverId={filesFor.id} serverName={filesFor.name} onClose={() => setFilesFor(null)} />}
    </div>
  );
}
