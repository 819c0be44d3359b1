// The read-only tabs of the Proxmox VE manager: the nodes with the overview's counts, the storage,
// and the tasks started from the dialog with their UPID status.
import { plural } from '../../components/format';
import type { PveGuest } from './pve';
import { UNKNOWN_NOTE, bytesText, cpuText, statusLine, taskOpen } from './pveManager';
import type { PveManager } from './usePveManager';

export const when = (iso?: string) => {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString() : '—';
};

export function PveNodesTab({ overview, guests }: { overview: any; guests: PveGuest[] }) {
  return (
    <>
      {(overview.nodes ?? []).length === 0 ? (
        <p class="mut">No node data returned.</p>
      ) : (
        <div class="bv-tw">
          <table class="bv-tbl">
            <thead>
              <tr>
                <th>Node</th>
                <th>Status</th>
                <th>CPU</th>
                <th>Memory</th>
              </tr>
            </thead>
            <tbody>
              {overview.nodes.map((n: any) => (
                <tr key={n.node}>
                  <td class="mono">{n.node}</td>
                  <td>{n.status}</td>
                  <td class="tnum">{cpuText(n.cpu)}</td>
                  <td class="tnum">
                    {bytesText(n.memoryUsed)} / {bytesText(n.memoryTotal)}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div class="row">
        <span class="pill">{(overview.nodes ?? []).length} nodes</span>
        <span class="pill">{plural(guests.length, 'guest')}</span>
        <span class="pill">{(overview.storage ?? []).length} storage entries</span>
      </div>
    </>
  );
}

export function PveStorageTab({ overview }: { overview: any }) {
  return (overview.storage ?? []).length === 0 ? (
    <p class="mut">No storage data returned.</p>
  ) : (
    <div class="bv-tw">
      <table class="bv-tbl">
        <thead>
          <tr>
            <th>Node</th>
            <th>Storage</th>
            <th>Type</th>
            <th>Status</th>
            <th>Used</th>
            <th>Available</th>
            <th>Total</th>
          </tr>
        </thead>
        <tbody>
          {overview.storage.map((st: any) => (
            <tr key={`${st.node}:${st.storage}`}>
              <td class="mono">{st.node}</td>
              <td>{st.storage}</td>
              <td>{st.type}</td>
              <td>{st.status}</td>
              <td class="tnum">{bytesText(st.used)}</td>
              <td class="tnum">{bytesText(st.available)}</td>
              <td class="tnum">{bytesText(st.total)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function PveTasksTab({ m, guests }: { m: PveManager; guests: PveGuest[] }) {
  return m.tasks.length === 0 ? (
    <p class="mut">No power actions have been started from this panel.</p>
  ) : (
    <div class="bv-tw">
      <table class="bv-tbl bv-pve-tasks">
        <thead>
          <tr>
            <th>VMID</th>
            <th>Guest</th>
            <th>Node</th>
            <th>Action</th>
            <th>UPID / status</th>
            <th>Updated</th>
          </tr>
        </thead>
        <tbody>
          {m.tasks.map((t) => {
            const name = guests.find((g) => Number(g.vmid) === Number(t.vmid) && g.node === t.node)?.name ?? '—';
            const text = m.notes[t.id] ?? (t.state === 'unknown' ? UNKNOWN_NOTE : undefined);
            const canCheck = taskOpen(t);
            return (
              <tr key={t.id} data-task={t.id}>
                <td class="mono">{t.vmid}</td>
                <td>{name}</td>
                <td class="mono">{t.node}</td>
                <td>{t.action}</td>
                <td>
                  {t.upid ? (
                    <div class="mono bv-small" title={t.upid}>
                      {t.upid}
                    </div>
                  ) : (
                    <div class="mut" title="Proxmox did not return a UPID">
                      No UPID returned
                    </div>
                  )}
                  <div class="bv-task-status">{statusLine(t)}</div>
                  {(text !== undefined || canCheck) && (
                    <div class="mut bv-small row wrap bv-task-note">
                      {text !== undefined && <span>{text}</span>}
                      {canCheck && (
                        <button
                          type="button"
                          class="btn sm ghost"
                          disabled={m.submitting}
                          onClick={() => {
                            if (m.servers.some((s) => s.id === t.serverId)) m.poll(t.serverId, t, true);
                          }}
                        >
                          Check status
                        </button>
                      )}
                    </div>
                  )}
                </td>
                <td class="mono bv-small">{when(t.updatedAt)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
