// The guests tab of the Proxmox VE manager: the node and text filter, and each guest with its power
// actions (for an imported guest) or the way to import it.
import type { PveGuest } from './pve';
import { ACTION_LABELS, actionsFor, bytesText, cpuText, guestBusy, guestPasses, importedServerOf, uptimeText } from './pveManager';
import type { PveManager } from './usePveManager';

const GUEST_COLS = [64, 130, 90, 60, 70, 60, 130, 130, 75, 210];

export interface GuestFilter {
  node: string;
  setNode(node: string): void;
  search: string;
  setSearch(text: string): void;
}

export interface PveGuestsTabProps {
  m: PveManager;
  filter: GuestFilter;
  integrationId: string;
  guests: PveGuest[];
  onDiscover(): void;
  onOpenServer(serverId: string): void;
}

export function PveGuestsTab({ m, filter, integrationId, guests, onDiscover, onOpenServer }: PveGuestsTabProps) {
  const { node, setNode, search, setSearch } = filter;
  const nodes = [...new Set(guests.map((g) => g.node))].sort();
  const shownGuests = guests.filter((g) => guestPasses(g, node, search));
  return (
    <>
      <div class="row wrap bv-pve-filter">
        <select class="inp" aria-label="Node" value={node} onChange={(e) => setNode(e.currentTarget.value)}>
          <option value="all">All nodes</option>
          {nodes.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
        <input class="inp" placeholder="Search name, VMID, node…" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        <button type="button" class="btn" onClick={onDiscover}>
          Discover / import
        </button>
      </div>
      {shownGuests.length === 0 ? (
        <p class="mut">No guests match this filter.</p>
      ) : (
        <div class="bv-tw">
          <table class="bv-tbl bv-pve-guests">
            <colgroup>
              {GUEST_COLS.map((w, i) => (
                <col key={i} style={{ width: `${w}px` }} />
              ))}
            </colgroup>
            <thead>
              <tr>
                <th>VMID</th>
                <th>Name</th>
                <th>Node</th>
                <th>Type</th>
                <th>Status</th>
                <th>CPU</th>
                <th>
                  Memory
                  <div class="bv-th-sub">used / total</div>
                </th>
                <th>
                  Disk
                  <div class="bv-th-sub">usage / allocated</div>
                </th>
                <th>Uptime</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {shownGuests.map((g) => {
                const srv = importedServerOf(g, integrationId, m.servers);
                const busy = guestBusy(g, srv, m.tasks);
                return (
                  <tr key={`${g.node}:${g.vmid}`} data-vmid={g.vmid}>
                    <td class="mono">{g.vmid}</td>
                    <td>{g.name}</td>
                    <td class="mono">{g.node}</td>
                    <td>{String(g.type ?? '').toUpperCase()}</td>
                    <td>{g.status}</td>
                    <td class="tnum">{cpuText(g.cpu)}</td>
                    <td class="tnum">
                      {bytesText(g.memoryUsed)} / {bytesText(g.memoryTotal)}
                    </td>
                    <td>
                      <div>{g.diskUsed === null || g.diskUsed === undefined ? 'Usage unavailable' : `Used ${bytesText(g.diskUsed)}`}</div>
                      <div class="mut">{g.diskTotal === null || g.diskTotal === undefined ? 'Allocation unavailable' : `${bytesText(g.diskTotal)} allocated`}</div>
                    </td>
                    <td class="tnum">{uptimeText(g.uptimeSeconds)}</td>
                    <td>
                      <div class="row wrap">
                        {srv &&
                          actionsFor(g.status).map((a) => (
                            <button
                              key={a}
                              type="button"
                              class={`btn sm${a === 'shutdown' ? ' danger' : ''}`}
                              disabled={m.submitting || busy}
                              onClick={() => {
                                m.setPending({ guest: g, server: srv, action: a });
                                m.setTyped('');
                              }}
                            >
                              {ACTION_LABELS[a]}
                            </button>
                          ))}
                        {busy && <span class="mut bv-small">Power task in progress.</span>}
                        {srv ? (
                          <button type="button" class="btn sm ghost" onClick={() => onOpenServer(srv.id)}>
                            Server details
                          </button>
                        ) : (
                          <button type="button" class="btn sm ghost" onClick={onDiscover}>
                            Discover / import
                          </button>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}
