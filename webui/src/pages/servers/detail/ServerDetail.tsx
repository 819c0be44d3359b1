// The workspace of one server: its connection head, the terminal and the other tabs, the live cards
// (access, disks, notes, system, hypervisor) and the dialogs and windows that belong to one server.
import { useEffect, useRef, useState } from 'preact/hooks';
import { WarningIcon } from '../../../components/icons';
import { Card, useToast } from '../../../components/ui';
import { WorkspacePanel, WorkspaceTabs, type TabDescriptor } from '../../../components/WorkspaceTabs';
import type { ConnectionReport } from '../../../components/terminal/TerminalView';
import { ServerFiles } from '../../../components/files/ServerFiles';
import { ScreenWindow } from '../../../components/screens/ScreenWindow';
import { EditServerDialog } from './EditServerDialog';
import { ServerNotes } from './ServerNotes';
import { ServerLogsPanel } from './ServerLogsPanel';
import type { PatchStatus, Server } from '../fleet';
import type { Credential } from '../ServerEditorDialog';
import { AccessCard } from './AccessCard';
import { ConnectionHead, ConnectionMessage } from './ConnectionHead';
import { HypervisorCard } from './HypervisorCard';
import { PatchesPanel } from './PatchesPanel';
import { DisksCard, SystemCard } from './ServerCards';
import { FilesButton, STATUS_WORD, TerminalCard } from './TerminalCard';
import { TestsPanel } from './TestsPanel';
import { useSecondClock, useServerMetrics, useTerminalSize, useWorkspaceKeys } from './useWorkspace';
import { PrepareScriptDialog, ShortcutsDialog } from './WorkspaceDialogs';
import { clockText, connectable, prepareScriptText } from './workspace';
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
  const [files, setFiles] = useState(false);
  const [shortcuts, setShortcuts] = useState(false);
  const [prepare, setPrepare] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [screen, setScreen] = useState<'vnc' | 'rdp' | null>(null);
  const accessRef = useRef<HTMLDivElement>(null);
  // The card follows the window until the user chooses a height.
  const size = useTerminalSize([s.id, tab, mounted]);
  const { full } = size;

  useEffect(() => {
    if (tab === 'terminal') setMounted(true);
  }, [tab]);

  // Opening another server starts at the top of the page.
  useEffect(() => {
    document.querySelector('.bv-main')?.scrollTo({ top: 0 });
  }, [s.id]);

  const now = useSecondClock(conn.status === 'connected');
  const metrics = useServerMetrics(s, metricsAllowed);
  useWorkspaceKeys(size, () => setShortcuts(true));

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

  return (
    <div class="bv-page bv-server-detail">
      <ConnectionHead
        server={s}
        auths={p.auths}
        isAdmin={p.isAdmin}
        terminalAllowed={terminalAllowed}
        canConnect={canConnect}
        status={conn.status}
        statusText={statusText}
        stateClass={stateClass}
        onBack={p.onBack}
        onConnect={() => {
          setTab('terminal');
          setReconnect((n) => n + 1);
        }}
        onQuickLaunch={quickLaunch}
        onEdit={() => setEditing(true)}
        onShortcuts={() => setShortcuts(true)}
      />
      {terminalAllowed && (!canConnect || conn.status === 'error') && (
        <ConnectionMessage canConnect={canConnect} isAdmin={p.isAdmin} error={conn.error} onShowAccess={showAccess} />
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
              <TerminalCard
                server={s}
                allServers={p.allServers}
                isAdmin={p.isAdmin}
                metricsAllowed={metricsAllowed}
                filesAllowed={filesAllowed}
                canConnect={canConnect}
                status={conn.status}
                metrics={metrics}
                size={size}
                tab={tab}
                focusKey={focus}
                reconnectKey={reconnect}
                onShowTerminal={() => setTab('terminal')}
                onOpenFiles={() => setFiles(true)}
                onRefresh={p.onRefresh}
                onConnectionChange={(r) => setConn({ status: r.status, at: r.connectedAt, error: r.error ?? '' })}
              />
            ) : (
              <Card
                title="Server workspace"
                actions={filesAllowed ? <FilesButton disabled={p.isAdmin && !canConnect} onOpen={() => setFiles(true)} /> : undefined}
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
          {metricsAllowed && disks.length > 0 && <DisksCard disks={disks} />}
          {p.isAdmin && !s.fromBrevane && (
            <ServerNotes
              key={s.id}
              server={s}
              onSaved={p.onServerPatched}
              onSaveError={(m) => toast.push(`Saving the note failed: ${m}`, 'bad')}
            />
          )}
          <SystemCard server={s} metrics={metrics} />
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
