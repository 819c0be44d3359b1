// The workspace of one server: its connection head, the terminal and the other tabs, the live cards
// (access, disks, notes, system, hypervisor) and the dialogs and windows that belong to one server.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { formatUptime } from '../../../components/format';
import {
  ChevronLeftIcon,
  EnterFullScreenIcon,
  ExitFullScreenIcon,
  FolderIcon,
  WarningIcon,
  WindowInsetIcon,
} from '../../../components/icons';
import { Card, Field, Meter, Modal, modalOpen, useToast } from '../../../components/ui';
import { WorkspacePanel, WorkspaceTabs, type TabDescriptor } from '../../../components/WorkspaceTabs';
import { TerminalView, type ConnectionReport } from '../../../components/terminal/TerminalView';
import { TERMINAL_FONT_EVENT, TERMINAL_FONT_KEY, readTerminalFont } from '../../../components/terminal/buffer';
import { openFloatingTerminal } from '../../../components/terminal/floating';
import { ServerFiles } from '../../../components/files/ServerFiles';
import { ScreenWindow } from '../../../components/screens/ScreenWindow';
import { EditServerDialog } from './EditServerDialog';
import { ServerNotes } from './ServerNotes';
import { ServerLogsPanel } from './ServerLogsPanel';
import { fmtOneDecimal, type Metrics, type PatchStatus, type Server } from '../fleet';
import type { Credential } from '../ServerEditorDialog';
import { AccessCard } from './AccessCard';
import { HypervisorCard } from './HypervisorCard';
import { JumpHostField } from './JumpHostField';
import { PatchesPanel } from './PatchesPanel';
import { TestsPanel } from './TestsPanel';
import {
  FONT_SIZES,
  TERMINAL_HEIGHT_KEY,
  clampTerminalHeight,
  fillTerminalHeight,
  clockText,
  connectKey,
  connectable,
  fontForKey,
  heightForKey,
  initialTerminalHeight,
  prepareScriptText,
  sshIdentity,
} from './workspace';
import './server-detail.css';

export { connectable } from './workspace';

export interface ServerDetailProps {
  initialTab: 'terminal' | 'tests';
  server: Server;
  allServers: Server[];
  auths: (Credential & { hint?: string | null })[];
  patchStatus?: PatchStatus;
  isAdmin: boolean;
  features: string[];
  writable: boolean;
  onBack(): void;
  onRefresh(): void;
  onServerPatched(server: Server): void;
}

type Conn = { status: ConnectionReport['status']; at: number | null; error: string };

function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* a full or blocked storage only loses the preference */
  }
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

const STATUS_WORD: Record<string, string> = {
  connected: 'Connected',
  error: 'Connection failed',
  ended: 'Session ended',
  closed: 'Disconnected',
  connecting: 'Connecting…',
};

export function ServerDetail(p: ServerDetailProps) {
  const s = p.server;
  const toast = useToast();
  const has = (f: string) => p.isAdmin || p.features.includes(f);
  const terminalAllowed = has('terminal') && (p.isAdmin || p.writable);
  const metricsAllowed = has('metrics');
  const patchAllowed = has('patch');
  const logsAllowed = has('logs');
  const filesAllowed = has('files');
  const commandsAllowed = has('commands') && (p.isAdmin || p.writable);
  const canConnect = connectable(s);
  const ssh = (s.access ?? []).find((a) => a.protocol === 'ssh');

  const testsShown = metricsAllowed || commandsAllowed;
  const [tab, setTab] = useState<string>(p.initialTab === 'tests' && testsShown ? 'tests' : 'terminal');
  const [mounted, setMounted] = useState(tab === 'terminal');
  const [conn, setConn] = useState<Conn>({ status: tab === 'terminal' ? 'connecting' : 'closed', at: null, error: '' });
  const [reconnect, setReconnect] = useState(0);
  const [focus, setFocus] = useState(0);
  const [now, setNow] = useState(Date.now());
  const [full, setFull] = useState(false);
  const [files, setFiles] = useState(false);
  const [shortcuts, setShortcuts] = useState(false);
  const [prepare, setPrepare] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [screen, setScreen] = useState<'vnc' | 'rdp' | null>(null);
  const [font, setFont] = useState(readTerminalFont);
  const [height, setHeight] = useState(() => initialTerminalHeight(readLocal(TERMINAL_HEIGHT_KEY), window.innerHeight));
  const [metrics, setMetrics] = useState<Metrics | null>(null);
  const accessRef = useRef<HTMLDivElement>(null);
  const termCard = useRef<HTMLElement>(null);
  const heightChosen = useRef(readLocal(TERMINAL_HEIGHT_KEY) !== null);

  // The card follows the window until the user chooses a height.
  useEffect(() => {
    if (heightChosen.current || full) return;
    let frame = 0;
    const fill = () => {
      frame = 0;
      const el = termCard.current;
      if (!el || heightChosen.current) return;
      const main = document.querySelector('.bv-main');
      const top = el.getBoundingClientRect().top + (main?.scrollTop ?? 0);
      setHeight(fillTerminalHeight(window.innerHeight, top));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(fill);
    };
    later();
    window.addEventListener('resize', later);
    return () => {
      window.removeEventListener('resize', later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [s.id, tab, full, mounted]);

  useEffect(() => {
    if (tab === 'terminal') setMounted(true);
  }, [tab]);

  // Opening another server starts at the top of the page.
  useEffect(() => {
    document.querySelector('.bv-main')?.scrollTo({ top: 0 });
  }, [s.id]);

  useEffect(() => {
    if (conn.status !== 'connected') return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [conn.status]);

  // The workspace's own live metrics, every 4 s; failures keep the last reading.
  useEffect(() => {
    if (!metricsAllowed || s.metricSource === 'none') {
      setMetrics(null);
      return;
    }
    let on = true;
    const poll = () =>
      backend.pollMetrics(s.id).then(
        (m: Metrics) => on && m && setMetrics(m),
        () => undefined,
      );
    poll();
    const t = setInterval(poll, 4000);
    return () => {
      on = false;
      clearInterval(t);
    };
  }, [s.id, metricsAllowed, s.metricSource]);

  const changeFont = (size: number) => {
    setFont(size);
    writeLocal(TERMINAL_FONT_KEY, String(size));
    window.dispatchEvent(new Event(TERMINAL_FONT_EVENT));
  };
  const changeHeight = (h: number) => {
    const v = clampTerminalHeight(h);
    heightChosen.current = true;
    setHeight(v);
    writeLocal(TERMINAL_HEIGHT_KEY, String(v));
  };

  // Keyboard of the workspace, ahead of the page's own handlers and never under a modal.
  const keyState = useRef({ full, font });
  keyState.current = { full, font };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (modalOpen()) return;
      const target = e.target as HTMLElement | null;
      const inTerminal = !!target?.closest?.('.xterm');
      if ((e.metaKey || e.ctrlKey) && inTerminal) {
        const next = fontForKey(e.key, keyState.current.font);
        if (next !== null) {
          e.preventDefault();
          e.stopPropagation();
          changeFont(next);
          return;
        }
      }
      if (e.key === '?' && !inTerminal && !e.metaKey && !e.ctrlKey) {
        const tag = target?.tagName;
        if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target?.isContentEditable) return;
        e.preventDefault();
        setShortcuts(true);
        return;
      }
      // In the terminal Escape is the shell's (vim, less); the exit button stays.
      if (e.key === 'Escape' && keyState.current.full && !inTerminal) {
        e.preventDefault();
        setFull(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const statusText = !terminalAllowed
    ? 'Terminal restricted'
    : canConnect
      ? conn.status === 'connected'
        ? `Connected · ${clockText(now - (conn.at ?? now))}`
        : STATUS_WORD[conn.status]
      : ssh
        ? 'Authentication required'
        : 'SSH not configured';
  const stateClass = canConnect && terminalAllowed ? conn.status : 'warning';

  const quickLaunch = (protocol: string) => {
    const first = (s.access ?? []).find((a) => a.protocol === protocol);
    if ((protocol === 'ssh' || protocol === 'rdp') && first && !first.authId) {
      toast.push('Bind a compatible authentication in Access before connecting', 'info');
      return;
    }
    if (protocol === 'ssh') {
      setTab('terminal');
      setFocus((n) => n + 1);
    } else if (protocol === 'vnc' || protocol === 'rdp') setScreen(protocol);
    else toast.push(`${protocol.toUpperCase()} viewer is coming soon.`, 'info');
  };

  const showAccess = () =>
    requestAnimationFrame(() => {
      const card = accessRef.current;
      if (!card) return;
      card.scrollIntoView({ block: 'center', behavior: 'smooth' });
      card.querySelector('select')?.focus({ preventScroll: true });
    });

  const tabs: TabDescriptor[] = [
    {
      id: 'terminal',
      label: 'Terminal',
      badge: terminalAllowed && canConnect ? STATUS_WORD[conn.status] : undefined,
      tone: conn.status === 'connected' ? 'ok' : undefined,
      info: 'Live SSH session. Drag the bottom edge to adjust terminal height.',
    },
  ];
  if (testsShown) tabs.push({ id: 'tests', label: 'Tests', info: 'Run diagnostics and inspect their results.' });
  if (patchAllowed)
    tabs.push({
      id: 'patches',
      label: 'Patches',
      badge: p.patchStatus ? String((p.patchStatus.updates ?? []).length) : undefined,
      info: 'Available updates and patch actions for this server.',
    });
  if (logsAllowed) tabs.push({ id: 'logs', label: 'Logs', info: 'Activity and command results for this server.' });

  const disks = metrics?.disks ?? [];
  const showTerminal = terminalAllowed && canConnect && mounted;
  const filesButton = (disabled: boolean, title?: string) => (
    <button type="button" class="btn sm ghost bv-icon-btn" aria-label="Files" title={title ?? 'Files'} disabled={disabled} onClick={() => setFiles(true)}>
      <FolderIcon size={15} />
    </button>
  );

  return (
    <div class="bv-page bv-server-detail">
      <div class="bv-connection-head">
        <button type="button" class="btn sm ghost" onClick={p.onBack}>
          <ChevronLeftIcon size={14} /> Servers
        </button>
        <div class="bv-connection-title">
          <h1 class="bv-h1">{s.name}</h1>
          <div class="mono mut">{sshIdentity(s, p.auths)}</div>
        </div>
        <span role="status" class={`pill bv-connection-state ${stateClass}`}>
          <span class="dot" />
          {statusText}
        </span>
        <span class="spacer" />
        <div class="bv-connection-actions">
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
          {terminalAllowed &&
            (s.access ?? [])
              .filter((a) => a.protocol !== 'ssh')
              .map((a, i) => (
                <button type="button" class="btn" key={`${a.protocol}-${i}`} onClick={() => quickLaunch(a.protocol)}>
                  {a.protocol.toUpperCase()}
                </button>
              ))}
          {p.isAdmin && (
            <button type="button" class="btn" onClick={() => setEditing(true)}>
              Edit
            </button>
          )}
          <button type="button" class="btn ghost bv-icon-btn" aria-label="Keyboard shortcuts" title="Keyboard shortcuts" onClick={() => setShortcuts(true)}>
            ?
          </button>
        </div>
      </div>
      {terminalAllowed && (!canConnect || conn.status === 'error') && (
        <div role="alert" class={`bv-connection-message ${canConnect ? 'error' : 'warning'}`}>
          {canConnect ? (
            conn.error
          ) : p.isAdmin ? (
            <>
              <span>Bind a compatible authentication in Access before connecting</span>
              <button type="button" class="btn sm" onClick={showAccess}>
                Show Access
              </button>
            </>
          ) : (
            'Ask your team administrator to configure SSH authentication.'
          )}
        </div>
      )}
      {s.isSandbox && (
        <div class="callout bv-sandbox-callout">
          <WarningIcon size={15} />
          <div class="bv-sandbox-text">
            <strong>Sandbox server</strong> <span>Not a production server — commands may leave it completely unstable (that is the point).</span>
          </div>
          {commandsAllowed && (
            <button type="button" class="btn sm" onClick={() => setPrepare(prepareScriptText(s.name))}>
              Prepare script from this session
            </button>
          )}
        </div>
      )}
      <div class="bv-server-body">
        <div class="bv-server-main">
          <WorkspaceTabs label="Server workspace" idPrefix="srv" tabs={tabs} active={tab} onChange={setTab} />
          <WorkspacePanel id="srv-panel-terminal" label="Terminal" active={tab === 'terminal' || full}>
            {showTerminal ? (
              <section
                ref={termCard}
                class={`bv-card bv-server-terminal${full ? ' full' : ''}`}
                style={full ? undefined : { height: `${height}px` }}
              >
                <div class="bv-term-tools">
                  <div class="bv-term-group">
                    <span class="bv-term-caption">{full ? `${s.name} · ${STATUS_WORD[conn.status]}` : 'SSH terminal'}</span>
                    <label class="bv-term-font">
                      <span>Font </span>
                      <select
                        class="inp sm"
                        aria-label="Terminal font size"
                        value={String(font)}
                        onChange={(e) => changeFont(Number((e.target as HTMLSelectElement).value))}
                      >
                        {FONT_SIZES.map((f) => (
                          <option key={f} value={String(f)}>
                            {f} px
                          </option>
                        ))}
                      </select>
                    </label>
                    {metricsAllowed && <LiveReadings metrics={metrics} source={s.metricSource} />}
                  </div>
                  <div class="bv-term-group">
                    {p.isAdmin && (
                      <details class="bv-jump">
                        <summary>Jump host</summary>
                        <div class="bv-jump-pop">
                          <JumpHostField server={s} allServers={p.allServers} onChanged={p.onRefresh} />
                        </div>
                      </details>
                    )}
                    {filesAllowed && filesButton(!canConnect, canConnect ? 'Files' : 'Bind a compatible authentication in Access before connecting')}
                    <button
                      type="button"
                      class="btn sm ghost bv-icon-btn"
                      aria-label="Separate window"
                      title="Separate window"
                      onClick={() => {
                        const refused = openFloatingTerminal({ id: s.id, name: s.name, host: s.host });
                        if (refused) toast.push(refused, 'warn');
                      }}
                    >
                      <WindowInsetIcon size={15} />
                    </button>
                    <button
                      type="button"
                      class="btn sm ghost bv-icon-btn"
                      aria-label={full ? 'Exit full screen' : 'Full screen'}
                      title={full ? 'Exit full screen' : 'Full screen'}
                      onClick={() => {
                        setTab('terminal');
                        setFull(!full);
                      }}
                    >
                      {full ? <ExitFullScreenIcon size={15} /> : <EnterFullScreenIcon size={15} />}
                    </button>
                  </div>
                </div>
                <div class="bv-term-body">
                  <TerminalView
                    serverId={s.id}
                    focusKey={focus}
                    fontSize={font}
                    reconnectKey={reconnect}
                    connectKey={connectKey(s)}
                    refitKey={`${tab}-${full ? 'full' : height}`}
                    onConnectionChange={(r) => setConn({ status: r.status, at: r.connectedAt, error: r.error ?? '' })}
                    onUpload={(name, dest) => toast.push(`Uploaded ${name} → ${dest}`, 'ok')}
                    onUploadError={(name, message) => toast.push(`Uploading ${name} failed: ${message}`, 'bad')}
                  />
                </div>
                {!full && <ResizeHandle height={height} onChange={changeHeight} />}
              </section>
            ) : (
              <Card
                title="Server workspace"
                actions={filesAllowed ? filesButton(p.isAdmin && !canConnect) : undefined}
              >
                <p class="mut">
                  {terminalAllowed
                    ? 'Configure SSH access and bind an authentication in the Access card to open a terminal.'
                    : 'Terminal access has not been granted for this server.'}
                </p>
              </Card>
            )}
          </WorkspacePanel>
          {testsShown && (
            <WorkspacePanel id="srv-panel-tests" label="Tests" active={tab === 'tests' && !full}>
              <TestsPanel key={s.id} server={s} allowPing={metricsAllowed} allowLoad={commandsAllowed} allowDatabaseEdit={p.isAdmin} />
            </WorkspacePanel>
          )}
          {patchAllowed && (
            <WorkspacePanel id="srv-panel-patches" label="Patches" active={tab === 'patches' && !full}>
              <PatchesPanel
                key={s.id}
                server={s}
                status={p.patchStatus}
                onServerChanged={p.onRefresh}
                allowApply={p.isAdmin || p.writable}
                adminMode={p.isAdmin}
              />
            </WorkspacePanel>
          )}
          {logsAllowed && tab === 'logs' && (
            <WorkspacePanel id="srv-panel-logs" label="Logs" active>
              <ServerLogsPanel serverId={s.id} />
            </WorkspacePanel>
          )}
        </div>
        <div class="bv-server-live-cards">
          {p.isAdmin && (
            <div class="bv-server-access" ref={accessRef}>
              <AccessCard server={s} credentials={p.auths} onChanged={p.onRefresh} />
            </div>
          )}
          {metricsAllowed && disks.length > 0 && (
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
                        <div class="row bv-disk-usage">
                          <div class="bv-disk-meter">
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
          {p.isAdmin && !s.fromBrevane && (
            <ServerNotes
              key={s.id}
              server={s}
              onSaved={p.onServerPatched}
              onSaveError={(m) => toast.push(`Saving the note failed: ${m}`, 'bad')}
            />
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
              <dd>{metrics?.uptimeSec !== undefined && metrics?.uptimeSec !== null ? formatUptime(metrics.uptimeSec) : '—'}</dd>
            </dl>
          </Card>
          {s.source === 'pve' && metricsAllowed && (
            <div class="bv-server-hypervisor">
              <HypervisorCard key={s.id} serverId={s.id} />
            </div>
          )}
        </div>
      </div>
      {files && <ServerFiles serverId={s.id} serverName={s.name} onClose={() => setFiles(false)} />}
      {shortcuts && <ShortcutsDialog onClose={() => setShortcuts(false)} />}
      {prepare !== null && <PrepareScriptDialog text={prepare} onChange={setPrepare} onClose={() => setPrepare(null)} />}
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
      {screen && (
        <ScreenWindow title={`${screen.toUpperCase()} — ${s.name}`} serverId={s.id} kind={screen} onClose={() => setScreen(null)} />
      )}
    </div>
  );
}

function LiveReadings({ metrics, source }: { metrics: Metrics | null; source?: string }) {
  if (!metrics)
    return (
      <span class="bv-term-live mut" aria-label="Live metrics">
        {source === 'none' ? 'Metrics off' : 'Metrics…'}
      </span>
    );
  const m = metrics as Metrics & { loadAvg?: number[]; procCount?: number };
  const net =
    m.networkAvailable === false
      ? 'Network unknown'
      : `↓ ${Math.round(m.netRxKbps)} · ↑ ${Math.round(m.netTxKbps)} kbit/s`;
  return (
    <span class="bv-term-live" aria-label="Live metrics">
      <span>
        <strong>CPU</strong> <span class="tnum">{Math.round(m.cpuPct)}%</span>
      </span>
      <span>
        <strong>RAM</strong> <span class="tnum">{Math.round(m.memPct)}%</span>
      </span>
      <span class="tnum mut" title={`Network · load ${(m.loadAvg ?? []).join(' / ')} · ${m.procCount ?? 0} processes`}>
        {net}
      </span>
    </span>
  );
}

function ResizeHandle({ height, onChange }: { height: number; onChange(h: number): void }) {
  const start = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = e.currentTarget as HTMLElement;
    const main = document.querySelector('.bv-main');
    const from = { y: e.clientY, h: height, scroll: main?.scrollTop ?? 0 };
    el.setPointerCapture(e.pointerId);
    const move = (m: PointerEvent) => onChange(from.h + (m.clientY - from.y) + ((main?.scrollTop ?? 0) - from.scroll));
    const end = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', end);
      el.removeEventListener('pointercancel', end);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', end);
    el.addEventListener('pointercancel', end);
  };
  return (
    <div
      class="bv-term-resize"
      role="separator"
      aria-label="Terminal height"
      aria-orientation="horizontal"
      aria-valuenow={height}
      aria-valuetext={`${height} pixels`}
      aria-valuemin={240}
      aria-valuemax={Math.max(10000, height)}
      tabIndex={0}
      title="Drag to resize · Arrow keys adjust · Home resets"
      onPointerDown={(e) => start(e as unknown as PointerEvent)}
      onKeyDown={(e) => {
        const next = heightForKey(e.key, e.shiftKey, height);
        if (next === null) return;
        e.preventDefault();
        onChange(next);
      }}
    >
      <span />
    </div>
  );
}

function ShortcutsDialog({ onClose }: { onClose(): void }) {
  const rows: [string, string][] = [
    ['Search servers', 'Ctrl F'],
    ['Terminal font (when focused)', 'Ctrl + / − / 0'],
    ['Leave full screen', 'Esc (outside the terminal)'],
    ['Next or previous region (top bar, page, terminal, menu); leaves the terminal', 'F6 / Shift F6'],
  ];
  return (
    <Modal title="Keyboard shortcuts" onClose={onClose}>
      <table class="bv-tbl bv-shortcuts">
        <tbody>
          {rows.map(([what, keys]) => (
            <tr key={what}>
              <td>{what}</td>
              <td class="mono bv-keys">{keys}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="mut bv-shortcuts-note">
        Server data and credentials stay on this machine; organisation details go through the maker's account service.
      </p>
    </Modal>
  );
}

function PrepareScriptDialog({ text, onChange, onClose }: { text: string; onChange(t: string): void; onClose(): void }) {
  return (
    <Modal
      title="Prepare script"
      wide
      onClose={onClose}
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          Done
        </button>
      }
    >
      <Field label="Script">
        <textarea class="inp mono" rows={14} value={text} onInput={(e) => onChange((e.target as HTMLTextAreaElement).value)} />
      </Field>
      <p class="mut">Copy this, then select target servers on the dashboard and run it in bulk.</p>
    </Modal>
  );
}
