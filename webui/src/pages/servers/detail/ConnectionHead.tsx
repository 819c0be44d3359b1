// The head of a server's workspace: back to the list, the server's name and SSH identity, the state
// of its terminal session and the actions that open a session, a screen or the editor; below it,
// why a session cannot start.
import { ChevronLeftIcon } from '../../../components/icons';
import type { ConnectionReport } from '../../../components/terminal/TerminalView';
import type { Server } from '../fleet';
import type { Credential } from '../ServerEditorDialog';
import { sshIdentity } from './workspace';

export interface ConnectionHeadProps {
  server: Server;
  auths: Credential[];
  isAdmin: boolean;
  terminalAllowed: boolean;
  canConnect: boolean;
  status: ConnectionReport['status'];
  statusText: string;
  stateClass: string;
  onBack(): void;
  onConnect(): void;
  onQuickLaunch(protocol: string): void;
  onEdit(): void;
  onShortcuts(): void;
}

export function ConnectionHead(p: ConnectionHeadProps) {
  const s = p.server;
  return (
    <div class="bv-connection-head">
      <button type="button" class="btn sm ghost" onClick={p.onBack}>
        <ChevronLeftIcon size={14} /> Servers
      </button>
      <div class="bv-connection-title">
        <h1 class="bv-h1">{s.name}</h1>
        <div class="mono mut">{sshIdentity(s, p.auths)}</div>
      </div>
      <span role="status" class={`pill bv-connection-state ${p.stateClass}`}>
        <span class="dot" />
        {p.statusText}
      </span>
      <span class="spacer" />
      <div class="bv-connection-actions">
        {p.terminalAllowed && (
          <button type="button" class="btn primary" disabled={!p.canConnect || p.status === 'connecting'} onClick={p.onConnect}>
            {p.status === 'connected' ? 'Reconnect' : 'Connect'}
          </button>
        )}
        {p.terminalAllowed &&
          (s.access ?? [])
            .filter((a) => a.protocol !== 'ssh')
            .map((a, i) => (
              <button type="button" class="btn" key={`${a.protocol}-${i}`} onClick={() => p.onQuickLaunch(a.protocol)}>
                {a.protocol.toUpperCase()}
              </button>
            ))}
        {p.isAdmin && (
          <button type="button" class="btn" onClick={p.onEdit}>
            Edit
          </button>
        )}
        <button type="button" class="btn ghost bv-icon-btn" aria-label="Keyboard shortcuts" title="Keyboard shortcuts" onClick={p.onShortcuts}>
          ?
        </button>
      </div>
    </div>
  );
}

// Why the terminal cannot start: the session's failure, or the missing authentication.
export function ConnectionMessage({ canConnect, isAdmin, error, onShowAccess }: { canConnect: boolean; isAdmin: boolean; error: string; onShowAccess(): void }) {
  return (
    <div role="alert" class={`bv-connection-message ${canConnect ? 'error' : 'warning'}`}>
      {canConnect ? (
        error
      ) : isAdmin ? (
        <>
          <span>Bind a compatible authentication in Access before connecting</span>
          <button type="button" class="btn sm" onClick={onShowAccess}>
            Show Access
          </button>
        </>
      ) : (
        'Ask your team administrator to configure SSH authentication.'
      )}
    </div>
  );
}
