// The fleet page's state and work, apart from how it is drawn: the servers, credentials, metrics,
// patch statuses and hypervisor overviews it loads and keeps current on one clock, the two filter
// stages, the selection, where the page is (a server's workspace, a screen, a hypervisor) and the
// commands that change the inventory. Each part lives in a hook of its own (useFleetList,
// usePatchStatuses, useFleetPolls, usePveOverviews, useFleetView); this one joins them.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { confirmDialog, useToast } from '../../components/ui';
import { inInventory } from './pve';
import {
  buildReadout,
  entriesAt,
  evaluateLogicFilter,
  filterFleet,
  fleetSummary,
  grantIndex,
  metricsValid,
  recentSupportedScan,
  toolbarFilterActive,
  type FleetReadout,
  type Grant,
  type Server,
} from './fleet';
import { useFleetList } from './useFleetList';
import { useFleetPolls } from './useFleetPolls';
import { useFleetFilters, useFleetSelection } from './useFleetView';
import { usePatchStatuses } from './usePatchStatuses';
import { usePveOverviews } from './usePveOverviews';

export interface FleetOptions {
  permissions?: Grant[] | null;
  initialServerId?: string | null;
  onServerFocusHandled?: () => void;
  initialPveIntegrationId?: string | null;
  onPveFocusHandled?: () => void;
}

const ALL_FEATURES = ['metrics', 'logs', 'terminal', 'files', 'commands', 'patch'];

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

  const { servers, pending, loading, loadError, auths, integrations, live, load, reloadQuietly, patched } = useFleetList(admin);
  const [now, setNow] = useState(() => Date.now());
  const views = useFleetFilters();
  const { filter, logic } = views;
  const [open, setOpen] = useState<{ id: string; tab: 'terminal' | 'tests' } | null>(null);
  const [screen, setScreen] = useState<{ id: string; kind: 'vnc' | 'rdp' } | null>(null);
  const [pveOpen, setPveOpen] = useState<string | null>(null);
  const [pveManage, setPveManage] = useState<string | null>(null);
  const lastSummary = useRef<CustomEvent | null>(null);

  const patches = usePatchStatuses(live, admin, permissions, permissionsKey, may, setNow);
  const eligible = (s: Server) => s.metricSource !== 'none' && may(s.id, 'metrics');
  const { metrics, pollFailures } = useFleetPolls({
    live,
    servers,
    patches,
    now,
    setNow,
    permissionsKey,
    eligible,
    lastSummary,
    reloadList: reloadQuietly,
  });
  const pveStates = usePveOverviews(live, admin, integrations, pveManage !== null);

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
  const selection = useFleetSelection(shown, waitingForAll);
  const { selected } = selection;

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
    ...views,
    // selection
    ...selection,
    selectedShown,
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
