// The floating terminal windows: each a draggable, resizable window with its own terminal view and
// so its own SSH session, kept while the user moves between pages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { EnterFullScreenIcon, ExitFullScreenIcon } from '../icons';
import { escapeForWindow } from '../remoteKeys';
import {
  clampAllFloating,
  closeFloatingTerminal,
  floatingTitle,
  moveFloatingTerminal,
  raiseFloatingTerminal,
  recordFloatingSize,
  toggleFloatingFullScreen,
  type FloatingEntry,
} from './floating';
import { TerminalView, type TerminalStatus } from './TerminalView';
import './terminal.css';

export function FloatingTerminalWindows({ list }: { list: FloatingEntry[] }) {
  const current = useRef(list);
  current.current = list;
  useEffect(() => {
    window.addEventListener('resize', clampAllFloating);
    // Escape leaves full screen of the front-most full-screen window, but only when typed outside
    // the terminals: inside one it belongs to the shell.
    const onKey = (ev: KeyboardEvent) => {
      if (!escapeForWindow(ev)) return;
      const full = current.current.filter((e) => e.full).sort((a, b) => b.z - a.z)[0];
      if (!full) return;
      ev.preventDefault();
      ev.stopPropagation();
      toggleFloatingFullScreen(full.id);
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('resize', clampAllFloating);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);
  return (
    <div class="bv-floating-layer">
      {list.map((e) => (
        <FloatingWindow key={e.id} entry={e} title={floatingTitle(e, list)} />
      ))}
    </div>
  );
}

// The dot in the title bar follows the session: its colour and its text say the same.
const DOT_TEXT: Record<TerminalStatus, string> = {
  connecting: 'Connecting…',
  connected: 'Connected',
  error: 'Connection failed',
  ended: 'Session ended',
  closed: 'Disconnected',
};

function FloatingWindow({ entry, title }: { entry: FloatingEntry; title: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [status, setStatus] = useState<TerminalStatus>('connecting');
  const state = useRef(entry);
  state.current = entry;

  // The observed size of a window the user resized is kept silently.
  useEffect(() => {
    const el = box.current!;
    const observer = new ResizeObserver(() => {
      const e = state.current;
      if (e.full) return;
      const w = Math.round(el.offsetWidth);
      const h = Math.round(el.offsetHeight);
      if (w > 0 && h > 0 && (w !== e.w || h !== e.h)) recordFloatingSize(e.id, w, h);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const startDrag = (ev: PointerEvent) => {
    if (ev.button !== 0 || state.current.full) return;
    if ((ev.target as HTMLElement).closest('button')) return;
    ev.preventDefault();
    raiseFloatingTerminal(entry.id);
    const bar = ev.currentTarget as HTMLElement;
    const start = { px: ev.clientX, py: ev.clientY, x: state.current.x, y: state.current.y };
    bar.setPointerCapture(ev.pointerId);
    const move = (m: PointerEvent) => moveFloatingTerminal(entry.id, start.x + m.clientX - start.px, start.y + m.clientY - start.py);
    const end = () => {
      bar.removeEventListener('pointermove', move);
      bar.removeEventListener('pointerup', end);
      bar.removeEventListener('pointercancel', end);
    };
    bar.addEventListener('pointermove', move);
    bar.addEventListener('pointerup', end);
    bar.addEventListener('pointercancel', end);
  };

  const style = entry.full
    ? { zIndex: String(entry.z) }
    : { left: `${entry.x}px`, top: `${entry.y}px`, width: `${entry.w}px`, height: `${entry.h}px`, zIndex: String(entry.z) };

  return (
    <div
      ref={box}
      class={`bv-floating-term${entry.full ? ' full' : ''}`}
      style={style}
      role="dialog"
      aria-label={`Terminal — ${title}`}
      data-window={entry.id}
      onPointerDown={() => raiseFloatingTerminal(entry.id)}
    >
      <div
        class="bv-floating-bar"
        title={entry.full ? 'Double-click to restore' : 'Drag to move · double-click for full screen'}
        onPointerDown={(e) => startDrag(e as unknown as PointerEvent)}
        onDblClick={(e) => {
          if ((e.target as HTMLElement).closest('button')) return;
          toggleFloatingFullScreen(entry.id);
        }}
      >
        <span class={`bv-floating-dot ${status}`} role="img" aria-label={DOT_TEXT[status]} title={DOT_TEXT[status]} />
        <strong class="bv-floating-name">{title}</strong>
        <span class="mono mut bv-floating-host">{entry.serverHost}</span>
        <span class="spacer" />
        <button
          type="button"
          class="btn sm ghost"
          title={entry.full ? 'Exit full screen' : 'Full screen'}
          aria-label={entry.full ? 'Exit full screen' : 'Full screen'}
          onClick={() => toggleFloatingFullScreen(entry.id)}
        >
          {entry.full ? <ExitFullScreenIcon size={14} /> : <EnterFullScreenIcon size={14} />}
        </button>
        <button
          type="button"
          class="btn sm ghost"
          title="Close this window (ends its SSH session)"
          aria-label="Close this window (ends its SSH session)"
          onClick={() => closeFloatingTerminal(entry.id)}
        >
          ✕
        </button>
      </div>
      <div class="bv-floating-body">
        <TerminalView serverId={entry.serverId} refitKey={entry.full ? 'full' : 'window'} onConnectionChange={(r) => r.status !== 'closed' && setStatus(r.status)} />
      </div>
    </div>
  );
}
