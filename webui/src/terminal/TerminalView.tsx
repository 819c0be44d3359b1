// One SSH terminal session drawn with xterm.js: opens the session when mounted, passes keystrokes and
// size changes to the core, draws the data events of its own session and closes it when unmounted.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef } from 'preact/hooks';
import { backend } from '../app/client';
import { errorText } from '../components/format';

export type TerminalStatus = 'connecting' | 'connected' | 'error' | 'closed';

export interface TerminalViewProps {
  serverId: string;
  reconnectKey: number;
  focusKey: number;
  onStatus(status: TerminalStatus, error?: string): void;
}

function tokenColour(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

export function TerminalView({ serverId, reconnectKey, focusKey, onStatus }: TerminalViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const status = useRef(onStatus);
  status.current = onStatus;

  useEffect(() => {
    const el = host.current!;
    const t = new Terminal({
      fontFamily: tokenColour('--mono', 'monospace'),
      fontSize: 13,
      cursorBlink: true,
      theme: { background: tokenColour('--bg', '#0b0f14'), foreground: tokenColour('--tx', '#e6e6e6'), cursor: tokenColour('--cy', '#4cc9e0') },
    });
    const fit = new FitAddon();
    t.loadAddon(fit);
    t.open(el);
    term.current = t;
    try {
      fit.fit();
    } catch {
      /* a hidden panel has no size yet; the observer fits it once shown */
    }
    let session: string | null = null;
    let closed = false;
    const pending: string[] = [];
    const stopData = backend.onTerminalData((id, data) => {
      if (session === null) pending.push(`${id}\u0000${data}`);
      else if (id === session) t.write(data);
    });
    status.current('connecting');
    backend.openTerminal(serverId, { cols: t.cols, rows: t.rows }).then(
      (id: string) => {
        if (closed) {
          backend.closeTerminal(id).catch(() => undefined);
          return;
        }
        session = id;
        for (const p of pending.splice(0)) {
          const [pid, data] = p.split('\u0000');
          if (pid === id) t.write(data);
        }
        status.current('connected');
        t.focus();
      },
      (e: unknown) => {
        if (closed) return;
        t.write(`\r\n\x1b[31m${errorText(e)}\x1b[0m\r\n`);
        status.current('error', errorText(e));
      },
    );
    const onData = t.onData((d) => {
      if (session) backend.writeTerminal(session, d).catch(() => undefined);
    });
    const onResize = t.onResize(({ cols, rows }) => {
      if (session) backend.resizeTerminal(session, { cols, rows }).catch(() => undefined);
    });
    const observer = new ResizeObserver(() => {
      if (el.offsetWidth > 0 && el.offsetHeight > 0) {
        try {
          fit.fit();
        } catch {
          /* fitting a detached element is harmless to skip */
        }
      }
    });
    observer.observe(el);
    return () => {
      closed = true;
      observer.disconnect();
      onData.dispose();
      onResize.dispose();
      stopData();
      if (session) backend.closeTerminal(session).catch(() => undefined);
      t.dispose();
      term.current = null;
    };
  }, [serverId, reconnectKey]);

  useEffect(() => {
    if (focusKey > 0) term.current?.focus();
  }, [focusKey]);

  return <div class="bv-terminal" ref={host} />;
}
