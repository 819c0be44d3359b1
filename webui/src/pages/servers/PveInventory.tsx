// The Proxmox VE integrations on the fleet page: one card per integration with a live summary, and
// the guest inventory of the open one as server cards. Guests that were not imported can be looked at
// read-only or handed to the explicit import.
import { plural } from '../../components/format';
import { ServersIcon } from '../../components/icons';
import { Modal } from '../../components/ui';
import { fmtBytePair, type Metrics, type PatchStatus, type Server } from './fleet';
import { ServerCard } from './ServerCard';
import { cardSummary, guestPlaceholder, integrationHost, inventoryWaiting, matchGuest, type OverviewState, type PveGuest, type PveIntegration } from './pve';

export function PveIntegrationCards({ list, states, onOpen }: { list: PveIntegration[]; states: Record<string, OverviewState>; onOpen(id: string): void }) {
  return (
    <div class="bv-grid bv-pve-cards">
      {list.map((i) => (
        <button key={i.id} type="button" class="bv-card bv-pve-card" aria-label={`Open ${i.name} inventory`} onClick={() => onOpen(i.id)}>
          <div class="row">
            <span class="bv-pve-ico">
              <ServersIcon size={15} />
            </span>
            <strong class="bv-pve-name">{i.name}</strong>
            <span class="spacer" />
            <span class={`pill bv-fleet-status ${i.status}`}>{i.status}</span>
          </div>
          <div class="mono mut bv-pve-host">{integrationHost(i)}</div>
          <div class="bv-pve-summary">{cardSummary(i, states[i.id])}</div>
        </button>
      ))}
    </div>
  );
}

export interface PveWorkspaceProps {
  integration: PveIntegration;
  state?: OverviewState;
  servers: Server[];
  metrics: Record<string, Metrics>;
  fresh(id: string): boolean;
  patches: Record<string, PatchStatus>;
  now: number;
  may(id: string, feature: string): boolean;
  mayWrite(id: string): boolean;
  onClose(): void;
  onOpenServer(id: string): void;
  onGuest(g: PveGuest): void;
  onQuickLaunch(s: Server, protocol: string): void;
  onOpenFiles(s: Server): void;
  // Administrators manage the integration in its own dialog.
  onManage?: () => void;
}

export function PveWorkspace(p: PveWorkspaceProps) {
  const i = p.integration;
  const o = p.state?.overview;
  const imported = o ? o.guests.filter((g) => matchGuest(g, i.id, p.servers)).length : 0;
  return (
    <section class="bv-pve-workspace">
      <div class="row wrap bv-pve-head">
        <button type="button" class="btn sm ghost" onClick={p.onClose}>
          ← Servers
        </button>
        <h2 class="bv-pve-title">{i.name}</h2>
        <span class="mono mut">{i.config?.host || i.detail}</span>
        <span class={`pill bv-fleet-status ${i.status}`}>{i.status}</span>
        {p.onManage && (
          <>
            <span class="spacer" />
            <button type="button" class="btn sm" onClick={p.onManage}>
              Manage
            </button>
          </>
        )}
      </div>
      {p.state?.error && (
        <div class="callout bad" role="alert">
          Live inventory refresh failed. Showing the last successful snapshot when available. {o ? 'Snapshot may be stale.' : p.state.error}
        </div>
      )}
      {!o ? (
        <p class="mut">{inventoryWaiting(i, p.state)}</p>
      ) : (
        <>
          <p class="mut bv-pve-counts">
            {plural(o.guests.length, 'guest')} · {imported} imported · {plural(o.nodes.length, 'node')}
          </p>
          {o.guests.length === 0 ? (
            <p class="mut">No guests reported by this integration.</p>
          ) : (
            <div class="bv-grid bv-pve-guest-grid">
              {o.guests.map((g) => {
                const srv = matchGuest(g, i.id, p.servers);
                const shown = srv ?? guestPlaceholder(g, i);
                const open = () => (srv ? p.onOpenServer(srv.id) : p.onGuest(g));
                return (
                  <ServerCard
                    key={`${g.node}:${g.vmid}`}
                    server={shown}
                    pveLive={g}
                    metrics={srv ? p.metrics[srv.id] : undefined}
                    metricsFresh={srv ? p.fresh(srv.id) : false}
                    patch={srv && p.may(srv.id, 'patch') ? p.patches[srv.id] : undefined}
                    now={p.now}
                    canTerminal={!!srv && p.may(srv.id, 'terminal') && p.mayWrite(srv.id)}
                    canFiles={!!srv && p.may(srv.id, 'files')}
                    canMetrics
                    canPatch={!!srv && p.may(srv.id, 'patch')}
                    canTests={!!srv && p.may(srv.id, 'metrics')}
                    selectedTags={new Set()}
                    onToggleTag={() => undefined}
                    onToggleSelected={() => undefined}
                    onOpen={open}
                    onTests={open}
                    onQuickLaunch={(proto) => srv && p.onQuickLaunch(srv, proto)}
                    onOpenFiles={() => srv && p.onOpenFiles(srv)}
                  />
                );
              })}
            </div>
          )}
        </>
      )}
    </section>
  );
}

export function GuestView({ guest, onClose, onDiscover }: { guest: PveGuest; onClose(): void; onDiscover?: () => void }) {
  const cpu = typeof guest.cpu === 'number' && Number.isFinite(guest.cpu) ? `${(guest.cpu * 100).toFixed(1)}%` : 'Unknown';
  const pair = (u: number | null | undefined, t: number | null | undefined) => (u === null || u === undefined || t === null || t === undefined ? 'Unknown' : fmtBytePair(u, t));
  return (
    <Modal title={`${guest.name || `Guest ${guest.vmid}`} · read only`} onClose={onClose}>
      <dl class="bv-kv">
        <dt>Node</dt>
        <dd class="mono">{guest.node}</dd>
        <dt>Type / ID</dt>
        <dd>
          {String(guest.type ?? '').toUpperCase()} {guest.vmid}
        </dd>
        <dt>Status</dt>
        <dd>{guest.status || 'unknown'}</dd>
        <dt>CPU</dt>
        <dd>{cpu}</dd>
        <dt>Memory</dt>
        <dd>{pair(guest.memoryUsed, guest.memoryTotal)}</dd>
        <dt>Disk</dt>
        <dd>{pair(guest.diskUsed, guest.diskTotal)}</dd>
      </dl>
      <p class="mut">Import this guest explicitly from Integrations to add it to your server fleet.</p>
      {onDiscover && (
        <div class="row">
          <span class="spacer" />
          <button type="button" class="btn primary" onClick={onDiscover}>
            Open explicit import
          </button>
        </div>
      )}
    </Modal>
  );
}
