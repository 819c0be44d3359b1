// The workspace of one server: its connection head, the terminal and the other tabs, and the live
// cards (access, disks, system) beneath.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText, formatUptime, timeAgo } from '../../components/format';
import { ChevronLeftIcon, KeyIcon, PlusIcon, TrashIcon, WarningIcon } from '../../components/icons';
import { Callout, Card, Meter, useConfirm, useToast } from '../../components/ui';
import { WorkspacePanel, WorkspaceTabs, type TabDescriptor } from '../../components/WorkspaceTabs';
import { defaultSshPort } from '../../app/settings';
import { TerminalView, type TerminalStatus } from '../../terminal/TerminalView';
import { SftpBrowser } from '../../files/SftpBrowser';
import { EditServerDialog } from './EditServerDialog';
import { FolderIcon } from '../../components/icons';
import { defaultPort, kindsFor } from '../servers/editor';
import { fmtOneDecimal, type AccessMethod, type Metrics, type PatchStatus, type Server } from '../servers/fleet';
import type { Credential } from '../servers/ServerEditorDialog';
import { PatchBadge } from '../servers/ServerCard';
import './server-detail.css';

export interface ServerDetailProps {
  initialTab: 'terminal' | 'tests';
  server: Server;
  allServers: Server[];
  auths: Credential[];
  patchStatus?: PatchStatus;
  isAdmin: boolean;
  features: string[];
  writable: boolean;
  metrics?: Metrics;
  onBack(): void;
  onRefresh(): void;
  onQuickLaunch(protocol: string): void;
  onServerPatched(server: Server): void;
}

export function connectable(s: Server): boolean {
  return (s.access ?? []).some((a) => a.protocol === 'docker' || (a.protocol === 'ssh' && !!a.authId));
}

function clockText(ms: number): string {
  const secs = Math.floor(Math.max(0, ms) / 1000) % 86400;
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(Math.floor(secs / 3600))}:${p(Math.floor((secs % 3600) / 60))}:${p(secs % 60)}`;
}

export function ServerDetail(p: ServerDetailProps) {
  const s = p.server;
  const has = (f: string) => p.features.includes(f);
  const terminalAllowed = has('terminal') && (p.isAdmin || p.writable);
  const canConnect = connectable(s);
  const ssh = (s.access ?? []).find((a) => a.protocol === 'ssh');
  const [tab, setTab] = useState<string>('terminal');
  const [mounted, setMounted] = useState(tab === 'terminal');
  const [conn, setConn] = useState<{ status: TerminalStatus; at: number | null; error: string }>({
    status: tab === 'terminal' && terminalAllowed && canConnect ? 'connecting' : 'closed',
    at: null,
    error: '',
  });
  const [reconnect, setReconnect] = useState(0);
  const [focus, setFocus] = useState(0);
  const [now, setNow] = useState(Date.now());
  const [files, setFiles] = useState(false);
  const [editing, setEditing] = useState(false);

  useEffect(() => {
    if (tab === 'terminal') setMounted(true);
  }, [tab]);
  useEffect(() => {
    if (conn.status !== 'connected') return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [conn.status]);

  const statusText = !terminalAllowed
    ? 'Terminal restricted'
    : canConnect
      ? conn.status === 'connected'
        ? `Connected · ${clockText(now - (conn.at ?? now))}`
        : conn.status === 'error'
          ? 'Connection failed'
          : conn.status === 'closed'
            ? 'Disconnected'
            : 'Connecting…'
      : ssh
        ? 'Authentication required'
        : 'SSH not configured';

  const tabs: TabDescriptor[] = [
    {
      id: 'terminal',
      label: 'Terminal',
      badge: conn.status === 'connected' ? 'live' : undefined,
      tone: conn.status === 'connected' ? 'ok' : undefined,
      info: 'Live SSH session. Drag the bottom edge to adjust terminal height.',
    },
  ];
  if (has('patch'))
    tabs.push({
      id: 'patches',
      label: 'Patches',
      badge: p.patchStatus ? String((p.patchStatus.updates ?? []).length) : undefined,
      info: 'Available updates and patch actions for this server.',
    });
  if (has('logs')) tabs.push({ id: 'logs', label: 'Logs', info: 'Activity and command results for this server.' });

  const disks = p.metrics?.disks ?? [];
  const identity = ssh ? `${s.host}:${ssh.port}` : `${s.host} · SSH not configured`;

  return (
    <div class="bv-page bv-server-detail">
      <div class="bv-connection-head">
        <button type="button" class="btn sm ghost" onClick={p.onBack}>
          <ChevronLeftIcon size={14} /> Servers
        </button>
        <div class="bv-connection-title">
          <h1 class="bv-h1">{s.name}</h1>
          <div class="mono mut">{identity}</div>
        </div>
        <span role="status" class={`pill bv-connection-state ${canConnect ? conn.status : 'warning'}${conn.status === 'connected' && canConnect ? ' ok' : conn.status === 'error' || !canConnect ? ' am' : ''}`}>
          <span class="dot" />
          {statusText}
        </span>
        <span class="spacer" />
        {terminalAllowed && (
          <button
            type="button"
            class="btn primary"
            disabled={!canConnect || conn.status === 'connecting'}
            onClick={() => {
              setTab('terminal');
              setReconnect((n) => n + 1);
            }}
          >
            {conn.status === 'connected' ? 'Reconnect' : 'Connect'}
          </button>
        )}
        {p.isAdmin && (
          <button type="button" class="btn" onClick={() => setEditing(true)}>
            Edit
          </button>
        )}
        {has('files') && (
          <button
            type="button"
            class="btn"
            aria-label="Files"
            disabled={!canConnect}
            title={canConnect ? 'Browse this server\'s files over SFTP' : 'Bind a compatible authentication in Access before connecting'}
            onClick={() => setFiles(true)}
          >
            <FolderIcon size={14} /> Files
          </button>
        )}
        {terminalAllowed &&
          (s.access ?? [])
            .filter((a) => a.protocol !== 'ssh')
            .map((a, i) => (
              <button type="button" class="btn" key={`${a.protocol}-${i}`} onClick={() => p.onQuickLaunch(a.protocol)}>
                {a.protocol.toUpperCase()}
              </button>
            ))}
      </div>
      {terminalAllowed && (!canConnect || conn.status === 'error') && (
        <div role="alert" class={`bv-connection-message ${canConnect ? 'error' : 'warning'}`}>
          {canConnect ? conn.error : p.isAdmin ? 'Bind a compatible authentication in Access before connecting' : 'Ask your team administrator to configure SSH authentication.'}
        </div>
      )}
      {s.isSandbox && (
        <Callout>
          <WarningIcon size={14} /> <strong>Sandbox server</strong> Not a production server — commands may leave it completely unstable (that is the point).
        </Callout>
      )}
      {editing && (
        <EditServerDialog
          server={s}
          onClose={() => setEditing(false)}
          onSaved={() => {
            setEditing(false);
            p.onRefresh();
          }}
        />
      )}
      {files && <SftpBrowser serverId={s.id} serverName={s.name} onClose={() => setFiles(false)} />}
      <div class="bv-server-body">
        <div class="bv-server-main">
          <WorkspaceTabs label="Server workspace" idPrefix="srv" tabs={tabs} active={tab} onChange={setTab} />
          <WorkspacePanel id="srv-panel-terminal" label="Terminal" active={tab === 'terminal'}>
            {terminalAllowed && canConnect && mounted ? (
              <section class="bv-card bv-server-terminal">
                <TerminalView
                  serverId={s.id}
                  reconnectKey={reconnect}
                  focusKey={focus}
                  onStatus={(status, error) => {
                    setConn({ status, at: status === 'connected' ? Date.now() : null, error: error ?? '' });
                    if (status === 'connected') setFocus((n) => n + 1);
                  }}
                />
              </section>
            ) : (
              <Card title="Server workspace">
                <p class="mut">
                  {terminalAllowed
                    ? 'Configure SSH access and bind an authentication in the Access card to open a terminal.'
                    : 'Terminal access has not been granted for this server.'}
                </p>
              </Card>
            )}
          </WorkspacePanel>
          {has('patch') && (
            <WorkspacePanel id="srv-panel-patches" label="Patches" active={tab === 'patches'}>
              <PatchList patch={p.patchStatus} />
            </WorkspacePanel>
          )}
          {has('logs') && tab === 'logs' && (
            <WorkspacePanel id="srv-panel-logs" label="Logs" active>
              <ServerLogs serverId={s.id} />
            </WorkspacePanel>
          )}
        </div>
        <div class="bv-server-live-cards">
          {p.isAdmin && (
            <div class="bv-server-access">
              <AccessCard server={s} credentials={p.auths} onChanged={p.onRefresh} />
            </div>
          )}
          {has('metrics') && disks.length > 0 && (
            <Card title="Disks" collapsible collapseId="srv-disks">
              <table class="bv-tbl bv-disk-tbl">
                <thead>
                  <tr>
                    <th>Mount</th>
                    <th>Used</th>
                    <th>Total</th>
                    <th>Usage</th>
                  </tr>
                </thead>
                <tbody>
                  {disks.map((d) => (
                    <tr key={d.mount}>
                      <td class="mono">{d.mount}</td>
                      <td class="tnum">{fmtOneDecimal(d.usedGb)} GB</td>
                      <td class="tnum">{fmtOneDecimal(d.totalGb)} GB</td>
                      <td>
                        <div class="row">
                          <div style={{ width: '80px' }}>
                            <Meter pct={d.pct} />
                          </div>
                          <span class="tnum">{Math.round(d.pct)}%</span>
                        </div>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </Card>
          )}
          <Card title="System" collapsible collapseId="srv-system">
            <dl class="bv-kv">
              <dt>OS</dt>
              <dd>{s.os ?? '—'}</dd>
              <dt>Source</dt>
              <dd>{s.source ?? '—'}</dd>
              {(s.cloudProvider || s.instanceType) && (
                <>
                  <dt>Infrastructure</dt>
                  <dd>{[s.cloudProvider, s.instanceType].filter(Boolean).join(' · ')}</dd>
                </>
              )}
              <dt>Group</dt>
              <dd>{s.group || '—'}</dd>
              <dt>Tags</dt>
              <dd>{(s.tags ?? []).length ? (s.tags ?? []).join(', ') : '—'}</dd>
              <dt>Uptime</dt>
              <dd>{p.metrics?.uptimeSec ? formatUptime(p.metrics.uptimeSec) : '—'}</dd>
            </dl>
          </Card>
        </div>
      </div>
    </div>
  );
}

function PatchList({ patch }: { patch?: PatchStatus }) {
  const now = Date.now();
  if (!patch) return <Card title="Patches"><p class="mut">No patch scan is available for this server yet.</p></Card>;
  const updates = patch.updates ?? [];
  return (
    <Card title="Patches" sub={`${patch.packageManager ?? 'unknown'} · scanned ${patch.scannedAt ? timeAgo(patch.scannedAt, now) : '—'}`} actions={<PatchBadge patch={patch} now={now} />}>
      {patch.error ? (
        <Callout tone="bad">{patch.error}</Callout>
      ) : updates.length === 0 ? (
        <p class="mut">No updates pending.</p>
      ) : (
        <table class="bv-tbl">
          <thead>
            <tr>
              <th>Package</th>
              <th>Kind</th>
            </tr>
          </thead>
          <tbody>
            {updates.map((u, i) => (
              <tr key={`${u.name}-${i}`}>
                <td class="mono">{u.name}</td>
                <td>{u.security ? <span class="pill bad">security</span> : <span class="mut">update</span>}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

function ServerLogs({ serverId }: { serverId: string }) {
  const [state, setState] = useState<{ list?: any[]; error?: string }>({});
  useEffect(() => {
    let on = true;
    backend.listLogEvents({ serverId }).then(
      (list: any[]) => on && setState({ list: Array.isArray(list) ? list : [] }),
      (e: unknown) => on && setState({ error: errorText(e) }),
    );
    return () => {
      on = false;
    };
  }, [serverId]);
  if (state.error !== undefined) return <Callout tone="bad">{state.error}</Callout>;
  if (!state.list) return <p class="mut">Loading…</p>;
  if (state.list.length === 0) return <Card title="Logs"><p class="mut">No events for this server yet.</p></Card>;
  return (
    <div class="bv-tw">
      <table class="bv-tbl">
        <thead>
          <tr>
            <th>When</th>
            <th>Severity</th>
            <th>Event</th>
          </tr>
        </thead>
        <tbody>
          {state.list.map((e) => (
            <tr key={e.id}>
              <td class="mono mut tnum">{new Date(e.ts).toLocaleString()}</td>
              <td>
                <span class={`pill ${e.severity === 'error' ? 'bad' : e.severity === 'warn' ? 'am' : 'cy'}`}>{e.severity}</span>
              </td>
              <td>
                <strong>{e.title}</strong>
                {e.body && <div class="mut">{e.body}</div>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function AccessCard({ server, credentials, onChanged }: { server: Server; credentials: Credential[]; onChanged(): void }) {
  const toast = useToast();
  const ask = useConfirm();
  const [saving, setSaving] = useState(false);
  const [protocol, setProtocol] = useState('ssh');
  const [port, setPort] = useState(defaultSshPort());
  const access = server.access ?? [];
  const send = async (next: AccessMethod[], ok: string) => {
    setSaving(true);
    try {
      await backend.updateServer(server.id, { access: next });
      toast.push(ok, 'ok');
      onChanged();
    } catch {
      toast.push('Failed to update access.', 'bad');
    } finally {
      setSaving(false);
    }
  };
  const sub = saving ? 'Saving…' : access.some((a) => !a.authId) ? 'Some access methods have no credential bound.' : undefined;
  return (
    <Card title="Access" sub={sub}>
      {access.length === 0 ? (
        <p class="mut">No access methods yet — add one below.</p>
      ) : (
        <table class="bv-tbl bv-access-tbl">
          <thead>
            <tr>
              <th>Protocol</th>
              <th>Port</th>
              <th>Credential</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {access.map((a, i) => {
              const cred = credentials.find((c) => c.id === a.authId);
              return (
                <tr key={`${a.protocol}-${i}`}>
                  <td class="mono">{a.protocol.toUpperCase()}</td>
                  <td class="mono tnum">{a.port}</td>
                  <td>
                    <div class="bv-access-cred">
                      {a.authId ? (
                        <span class="pill ok">
                          <KeyIcon size={12} /> {cred?.name ?? a.authId}
                        </span>
                      ) : (
                        <span class="pill bad">
                          <WarningIcon size={12} /> No credential
                        </span>
                      )}
                      <select
                        class="inp sm"
                        aria-label={`${a.protocol.toUpperCase()} credential`}
                        disabled={saving}
                        value={a.authId ?? ''}
                        onChange={(e) => {
                          const id = (e.target as HTMLSelectElement).value || null;
                          send(
                            access.map((m, j) => (j === i ? { ...m, authId: id } : m)),
                            id ? 'Credential bound.' : 'Credential unbound.',
                          );
                        }}
                      >
                        <option value="">{a.authId ? '— Unbind —' : 'Bind credential…'}</option>
                        {credentials
                          .filter((c) => kindsFor(a.protocol).includes(c.kind))
                          .map((c) => (
                            <option key={c.id} value={c.id}>
                              {c.name}
                            </option>
                          ))}
                      </select>
                    </div>
                  </td>
                  <td style={{ textAlign: 'right' }}>
                    <button
                      type="button"
                      class="btn sm ghost"
                      title="Remove access method"
                      aria-label="Remove access method"
                      disabled={saving}
                      onClick={async () => {
                        const ok = await ask({
                          title: 'Remove access method',
                          message: (
                            <>
                              Remove <strong>{a.protocol.toUpperCase()}</strong> access on port {a.port}?
                            </>
                          ),
                          confirmLabel: 'Remove',
                          danger: true,
                        });
                        if (ok) send(access.filter((_m, j) => j !== i), 'Access method removed.');
                      }}
                    >
                      <TrashIcon size={14} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div class="row bv-access-add">
        <select
          class="inp sm"
          aria-label="New access protocol"
          value={protocol}
          onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            setProtocol(v);
            setPort(String(defaultPort(v)));
          }}
        >
          <option value="ssh">SSH</option>
          <option value="vnc">VNC</option>
          <option value="rdp">RDP</option>
        </select>
        <input class="inp sm bv-port" type="number" placeholder="port" aria-label="New access port" value={port} onInput={(e) => setPort((e.target as HTMLInputElement).value)} />
        <button
          type="button"
          class="btn sm"
          disabled={saving}
          onClick={() => {
            const name = protocol.toUpperCase();
            if (access.some((a) => a.protocol === protocol)) {
              toast.push(`${name} access already exists — edit its port or credential in the row above.`, 'warn');
              return;
            }
            const n = Number(port);
            const chosen = port.trim() === '' || !Number.isFinite(n) || n === 0 ? defaultPort(protocol) : n;
            send([...access, { protocol, port: chosen, authId: null }], `${name} access added — bind a credential to make it connectable.`);
          }}
        >
          <PlusIcon size={13} /> Add access method
        </button>
      </div>
    </Card>
  );
}
