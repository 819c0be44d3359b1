// The hypervisor inventory rules of the fleet page: which imported server stands for a guest, the
// placeholder record of a guest that was not imported, and the summary lines of an integration.
import type { Server } from './fleet';
import type { PveGuestLive } from './ServerCard';
import type { PveGuest, PveOverview } from '../../app/records';
export type { PveGuest, PveOverview } from '../../app/records';

export interface PveIntegration {
  id: string;
  kind: string;
  name: string;
  status: string;
  detail?: string;
  config?: { host?: string; port?: string; user?: string };
}

export interface OverviewState {
  overview?: PveOverview;
  error?: string;
  loading?: boolean;
}

// A server stands for a guest when it was imported locally from that integration, node and VMID.
export const qualifies = (s: Server, integrationId: string, g: PveGuest) =>
  s.source === 'pve' &&
  s.metricSource === 'pve' &&
  s.sourceIntegrationId === integrationId &&
  Number(s.sourceVmid) === Number(g.vmid) &&
  s.sourceNode === g.node &&
  !s.fromBrevane;

export function matchGuest(g: PveGuest, integrationId: string, servers: Server[]): Server | undefined {
  if (g.serverId) {
    const named = servers.find((s) => s.id === g.serverId);
    if (named && qualifies(named, integrationId, g)) return named;
  }
  return servers.find((s) => qualifies(s, integrationId, g));
}

export function guestPlaceholder(g: PveGuest, integration: PveIntegration): Server {
  const type = String(g.type ?? '').toUpperCase();
  return {
    id: `pve:${integration.id}:${g.node}:${g.vmid}`,
    name: g.name || `${g.type} ${g.vmid}`,
    host: `${g.node} · ${type} ${g.vmid}`,
    tags: ['Proxmox', type],
    group: integration.name,
    os: 'unknown',
    source: 'pve',
    access: [],
    metricSource: 'pve',
    pollIntervalSec: 15,
    status: g.status === 'running' ? 'up' : g.status === 'stopped' ? 'down' : 'unknown',
  };
}

// Servers shown in the inventory of a listed integration rather than among the fleet cards.
export function inInventory(s: Server, integrations: PveIntegration[]): boolean {
  return s.source === 'pve' && !!s.sourceIntegrationId && integrations.some((i) => i.id === s.sourceIntegrationId);
}

export function integrationHost(i: PveIntegration): string {
  return i.config?.host || i.detail || 'Proxmox integration';
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function cardSummary(i: PveIntegration, st: OverviewState | undefined): string {
  if (i.status !== 'connected') return 'Reconnect to load inventory';
  const o = st?.overview;
  if (o) {
    const running = o.guests.filter((g) => g.status === 'running').length;
    return `${plural(o.nodes.length, 'node')} · ${o.guests.length} guests · ${running} running${st?.error ? ' · stale snapshot' : ''}`;
  }
  return st?.error ? 'Live inventory unavailable' : 'Live inventory loading';
}

export function inventoryWaiting(i: PveIntegration, st: OverviewState | undefined): string {
  if (i.status !== 'connected') return 'Reconnect this integration to load live inventory.';
  if (st?.loading) return 'Loading live inventory…';
  if (st?.error) return 'Inventory unavailable';
  return 'Waiting for live inventory';
}
