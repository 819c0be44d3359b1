// The terminal of a server's workspace with its tool row (font, live readings, jump host, files,
// separate window, full screen) and the handle that sets its height.
import { EnterFullScreenIcon, ExitFullScreenIcon, FolderIcon, WindowInsetIcon } from '../../../components/icons';
import { useToast } from '../../../components/ui';
import { TerminalView, type ConnectionReport } from '../../../components/terminal/TerminalView';
import { openFloatingTerminal } from '../../../components/terminal/floating';
import type { Metrics, Server } from '../fleet';
import { JumpHostField } from './JumpHostField';
import { FONT_SIZES, connectKey, heightForKey } from './workspace';
import type { TerminalSize } from './useWorkspace';

export const STATUS_WORD: Record<string, string> = {
  connected: 'Connected',
  error: 'Connection failed',
  ended: 'Session ended',
  closed: 'Disconnected',
  connecting: 'Connecting…',
};

export function FilesButton({ disabled, title, onOpen }: { disabled: boolean; title?: string; onOpen(): void }) {
  return (
    <button type="button" class="btn sm ghost bv-icon-btn" aria-label="Files" title={title ?? 'Files'} disabled={disabled} onClick={onOpen}>
      <FolderIcon size={15} />
    </button>
  );
}

export interface TerminalCardProps {
  server: Server;
  allServers: Server[];
  isAdmin: boolean;
  metricsAllowed: boolean;
  filesAllowed: boolean;
  canConnect: boolean;
  status: ConnectionReport['status'];
  metrics: Metrics | null;
  size: TerminalSize;
  tab: string;
  focusKey: number;
  reconnectKey: number;
  onShowTerminal(): void;
  onOpenFiles(): void;
  onRefresh(): void;
  onConnectionChange(report: ConnectionReport): void;
}

export function TerminalCard(p: TerminalCardProps) {
  const s = p.server;
  const { font, height, full } = p.size;
  const toast = useToast();
  return (
    <section ref={p.size.card} class={`bv-card bv-server-terminal${full ? ' full' : ''}`} style={full ? undefined : { height: `${height}px` }}>
      <div class="bv-term-tools">
        <div class="bv-term-group">
          <span class="bv-term-caption">{full ? `${s.name} · ${STATUS_WORD[p.status]}` : 'SSH terminal'}</span>
          <label class="bv-term-font">
            <span>Font </span>
            <select
              class="inp sm"
              aria-label="Terminal font size"
              value={String(font)}
              onChange={(e) => p.size.changeFont(Number((e.target as HTMLSelectElement).value))}
            >
              {FONT_SIZES.map((f) => (
                <option key={f} value={String(f)}>
                  {f} px
                </option>
              ))}
            </select>
          </label>
          {p.metricsAllowed && <LiveReadings metrics={p.metrics} source={s.metricSource} />}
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
          {p.filesAllowed && (
            <FilesButton
              disabled={!p.canConnect}
              title={p.canConnect ? 'Files' : 'Bind a compatible authentication in Access before connecting'}
              onOpen={p.onOpenFiles}
            />
          )}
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
              p.onShowTerminal();
              p.size.setFull(!full);
            }}
          >
            {full ? <ExitFullScreenIcon size={15} /> : <EnterFullScreenIcon size={15} />}
          </button>
        </div>
      </div>
      <div class="bv-term-body">
        <TerminalView
          serverId={s.id}
          focusKey={p.focusKey}
          fontSize={font}
          reconnectKey={p.reconnectKey}
          connectKey={connectKey(s)}
          refitKey={`${p.tab}-${full ? 'full' : height}`}
          onConnectionChange={p.onConnectionChange}
          onUpload={(name, dest) => toast.push(`Uploaded ${name} → ${dest}`, 'ok')}
          onUploadError={(name, message) => toast.push(`Uploading ${name} failed: ${message}`, 'bad')}
        />
      </div>
      {!full && <ResizeHandle height={height} onChange={p.size.changeHeight} />}
    </section>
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
