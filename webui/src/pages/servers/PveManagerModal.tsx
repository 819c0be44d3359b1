// The dialog in which an administrator manages one Proxmox VE integration: nodes, guests with their
// power actions behind a typed confirmation, storage, and the tasks started here with their UPID
// status. Every Proxmox call runs in the core over SSH; this dialog presents and confirms.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import '../../components/styles/ops.css';
import { backend } from '../../app/client';
import { errorText, plural } from '../../components/format';
import { WorkspaceTabs } from '../../components/WorkspaceTabs';
import { Callout, Modal } from '../../components/ui';
import type { Server } from './fleet';
import type { PveGuest, PveIntegration } from './pve';
import {
  ACTION_LABELS, UNKNOWN_NOTE, actionsFor, byNewest, bytesText, cpuText, guestBusy, guestPasses, importedServerOf, loadOverview, phraseFor, pollTask,
  statusLine, taskOpen, upsertTask, uptimeText, type PveTask,
} from './pveManager';

const TABS = [
  { id: 'overview', label: 'Overview', info: 'Current node and guest status from this Proxmox integration.' },
  { id: 'guests', label: 'Guests', info: 'VMs and containers discovered from the selected integration.' },
  { id: 'storage', label: 'Storage', info: 'Read-only storage usage reported by Proxmox.' },
  { id: 'tasks', label: 'Tasks', info: 'Power actions started here, with the Proxmox UPID status.' },
];
const GUEST_COLS = [64, 130, 90, 60, 70, 60, 130, 130, 75, 210];
const when = (iso?: string) => {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString() : '—';
};
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface PveManagerProps {
  integration: PveIntegration;
  isAdmin: boolean;
  onClose(): void;
  onDiscover(): void;
  onOpenServer(serverId: string): void;
}

interface Pending {
  guest: PveGuest;
  server: Server;
  action: string;
}

export function PveManagerModal({ integration, isAdmin, onClose, onDiscover, onOpenServer }: PveManagerProps) {
  const [tab, setTab] = useState('overview');
  const [overview, setOverview] = useState<any>(null);
  const [servers, setServers] = useState<Server[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [node, setNode] = useState('all');
  const [search, setSearch] = useState('');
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
        setTab('tasks');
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

  const guests: PveGuest[] = overview?.guests ?? [];
  const nodes = [...new Set(guests.map((g) => g.node))].sort();
  const shownGuests = guests.filter((g) => guestPasses(g, node, search));
  const c = integration.config;
  const width = tab === 'guests' ? 1100 : tab === 'overview' ? 720 : 900;

  const guestTable = (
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
                const srv = importedServerOf(g, integration.id, servers);
                const busy = guestBusy(g, srv, tasks);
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
                              disabled={submitting || busy}
                              onClick={() => {
                                setPending({ guest: g, server: srv, action: a });
                                setTyped('');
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

  const taskTable =
    tasks.length === 0 ? (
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
            {tasks.map((t) => {
              const name = guests.find((g) => Number(g.vmid) === Number(t.vmid) && g.node === t.node)?.name ?? '—';
              const text = notes[t.id] ?? (t.state === 'unknown' ? UNKNOWN_NOTE : undefined);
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
                            disabled={submitting}
                            onClick={() => {
                              if (servers.some((s) => s.id === t.serverId)) poll(t.serverId, t, true);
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

  const phrase = pending ? phraseFor(pending.action, pending.guest.vmid) : '';
  return (
    <Modal
      title={`Manage ${integration.name}`}
      onClose={onClose}
      maxWidth={width}
      className="bv-pve-modal"
      foot={
        <>
          {isAdmin && (
            <button type="button" class="btn" disabled={loading || pending !== null || submitting} onClick={() => load()}>
              Refresh inventory
            </button>
          )}
          <button type="button" class="btn primary" onClick={onClose}>
            Close
          </button>
        </>
      }
    >
      <div class="bv-stack">
        {isAdmin && (
          <p class="mut">
            <strong>{integration.name}</strong> · {c?.host ? `${c.host}:${c.port || '22'} · SSH user ${c.user || 'unknown'}` : integration.detail}
            {overview?.capturedAt && ` · Updated ${when(overview.capturedAt)}`}
          </p>
        )}
        {error !== null && <Callout tone="bad">{error}</Callout>}
        {!isAdmin ? (
          <Callout>
            This Proxmox connection is controlled by your team administrator. Its live inventory and power actions are available to a local administrator.
          </Callout>
        ) : (
          <>
            <WorkspaceTabs label="Proxmox management" tabs={TABS} active={tab} onChange={setTab} />
            {loading && <p class="mut">Loading live Proxmox inventory…</p>}
            {!loading && !overview && error === null && <p class="mut">Inventory is unavailable.</p>}
            {overview && tab === 'overview' && (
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
            )}
            {overview && tab === 'guests' && guestTable}
            {overview && tab === 'storage' &&
              ((overview.storage ?? []).length === 0 ? (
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
              ))}
            {tab === 'tasks' && taskTable}
            {pending && (
              <div class="bv-pve-confirm" role="dialog" aria-label="Confirm Proxmox power action">
                <strong>Confirm {pending.action}</strong>
                <div>
                  Integration: {integration.name} · Node: <span class="mono">{pending.guest.node}</span> · VMID: <span class="mono">{pending.guest.vmid}</span> · Guest:{' '}
                  {pending.guest.name}
                </div>
                <div>
                  Type <code>{phrase}</code> to continue. Shutdown requests a graceful guest shutdown.
                </div>
                <input
                  class="inp mono"
                  aria-label="Type the exact confirmation phrase"
                  autoComplete="off"
                  spellcheck={false}
                  value={typed}
                  onInput={(e) => setTyped(e.currentTarget.value)}
                />
                <div class="row">
                  <button
                    type="button"
                    class="btn ghost"
                    onClick={() => {
                      setPending(null);
                      setTyped('');
                    }}
                  >
                    Cancel
                  </button>
                  <button type="button" class={`btn ${pending.action === 'shutdown' ? 'danger' : 'primary'}`} disabled={submitting || typed !== phrase} onClick={submit}>
                    {submitting ? 'Submitting…' : `Confirm ${pending.action}`}
                  </button>
                </div>
              </div>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
