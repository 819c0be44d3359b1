// One SSH terminal session drawn with xterm.js: subscribes to the output events before it opens the
// session, keeps early output per session id, passes keystrokes and size changes to the core, retries
// on Enter after a failure, uploads a dropped or pasted file into the login folder, and closes the
// session when it goes away.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { modalOpen } from '../ui';
import { monoFontFamily } from '../styles/theme';
import { isRegionKey } from '../regions';
import {
  ColumnGate,
  TERMINAL_FONT_EVENT,
  TERMINAL_FONT_KEY,
  TerminalOutputBuffer,
  endedBanner,
  failureBanner,
  failureMessage,
  isMacPlatform,
  openSize,
  parseTerminalFont,
  readTerminalFont,
  shellEnded,
  SHELL_ENDED,
} from './buffer';
import './terminal.css';

// 'ended': the remote shell exited by itself; 'closed': the view went away.
export type TerminalStatus = 'connecting' | 'connected' | 'error' | 'ended' | 'closed';

export interface ConnectionReport {
  status: TerminalStatus;
  connectedAt: number | null;
  error?: string;
}

export interface TerminalViewProps {
  serverId: string;
  fontSize?: number;
  connectKey?: string;
  reconnectKey?: unknown;
  refitKey?: unknown;
  focusKey?: unknown;
  onConnectionChange?(report: ConnectionReport): void;
  onUpload?(fileName: string, destination: string): void;
  onUploadError?(fileName: string, message: string): void;
}

// The terminal's own palette: the remote shell draws its colours against it, whatever the theme.
export const TERMINAL_THEME = { background: '#0a0d11', foreground: '#e7ebf0', cursor: '#4cc9e0', selectionBackground: '#233' };

interface Live {
  term: Terminal;
  fit(): void;
  session(): string;
  resizeIfChanged(): void;
}

export function TerminalView(props: TerminalViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const cb = useRef(props);
  cb.current = props;
  const [retry, setRetry] = useState(0);
  const [stored, setStored] = useState(readTerminalFont);
  const [dropping, setDropping] = useState(false);
  const font = props.fontSize ?? stored;
  const fontRef = useRef(font);
  fontRef.current = font;

  useEffect(() => {
    const el = host.current!;
    const report = (r: ConnectionReport) => cb.current.onConnectionChange?.(r);
    let down = false;
    let failed = false;
    let sessionId = '';
    let connectedAt: number | null = null;
    let frame = 0;
    let sent = { cols: 0, rows: 0 };

    report({ status: 'connecting', connectedAt: null });
    const term = new Terminal({
      fontFamily: monoFontFamily(),
      fontSize: fontRef.current,
      cursorBlink: true,
      convertEol: false,
      theme: TERMINAL_THEME,
    });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    const fit = () => {
      if (el.clientWidth > 0 && el.clientHeight > 0) {
        try {
          fitAddon.fit();
        } catch {
          /* a terminal that is being disposed cannot be fitted */
        }
      }
    };

    const mac = isMacPlatform(navigator.platform ?? '');
    term.attachCustomKeyEventHandler((e) => {
      // F6 belongs to the window, which moves the keyboard to its next region.
      if (isRegionKey(e)) return false;
      if (mac || e.type !== 'keydown' || !e.ctrlKey || e.altKey || e.metaKey) return true;
      const key = e.key.toLowerCase();
      if (key === 'c' && term.hasSelection()) {
        navigator.clipboard?.writeText(term.getSelection()).catch(() => undefined);
        return false;
      }
      if (key === 'v') {
        e.preventDefault();
        navigator.clipboard
          ?.readText()
          .then((text) => {
            if (text && !down) term.paste(text);
          })
          .catch(() => undefined);
        return false;
      }
      return true;
    });

    term.open(el);
    fit();
    // A terminal that opens takes the keyboard, unless a dialog holds it.
    if (!modalOpen()) term.focus();
    sent = { cols: term.cols, rows: term.rows };
    const gate = new ColumnGate(
      () => term.cols,
      (t) => term.write(t),
    );
    const buffer = new TerminalOutputBuffer((t) => gate.write(t));

    const fail = (err: unknown) => {
      if (down || failed) return;
      const had = sessionId;
      sessionId = '';
      if (had) backend.closeTerminal(had).catch(() => undefined);
      buffer.close();
      const message = failureMessage(err);
      failed = true;
      connectedAt = null;
      if (shellEnded(message)) {
        term.write(endedBanner());
        report({ status: 'ended', connectedAt: null });
        return;
      }
      term.write(failureBanner(message));
      report({ status: 'error', connectedAt: null, error: message });
    };

    const sendResize = (first: boolean) => {
      if (!sessionId) return;
      const size = { cols: term.cols, rows: term.rows };
      sent = size;
      backend.resizeTerminal(sessionId, size).catch((e: unknown) => {
        if (first && !down) term.write(`\r\nTerminal resize failed: ${failureMessage(e)}\r\n`);
      });
    };
    const resizeIfChanged = () => {
      if (sessionId && (term.cols !== sent.cols || term.rows !== sent.rows)) sendResize(false);
    };

    const stopData = backend.onTerminalData(
      (id, data) => buffer.receive(id, data),
      (err?: unknown) => {
        if (down) return;
        if (err !== undefined) {
          fail(err);
          return;
        }
        backend.openTerminal(cb.current.serverId, openSize(term.cols, term.rows)).then(
          (id: string) => {
            if (down) {
              backend.closeTerminal(id).catch(() => undefined);
              return;
            }
            sessionId = id;
            connectedAt = Date.now();
            fit();
            buffer.attach(id);
            report({ status: 'connected', connectedAt });
            gate.flush();
            if (endedEarly.has(id)) {
              fail(SHELL_ENDED);
              return;
            }
            sendResize(true);
          },
          (e: unknown) => fail(e),
        );
      },
    );

    // The core says when the shell has ended by itself; an end that comes before the open has
    // answered is kept until the session id is known.
    const endedEarly = new Set<string>();
    const stopEnded = backend.onTerminalEnded((id) => {
      if (down || !id) return;
      if (id === sessionId) fail(SHELL_ENDED);
      else if (!sessionId) endedEarly.add(id);
    });

    const onData = term.onData((data) => {
      if (sessionId) {
        backend.writeTerminal(sessionId, data).catch((e: unknown) => fail(e));
      } else if (failed && data.includes('\r')) {
        setRetry((n) => n + 1);
      }
    });

    const observer = new ResizeObserver(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (down) return;
        fit();
        gate.flush();
        resizeIfChanged();
      });
    });
    observer.observe(el);

    // A file dropped on the terminal, or pasted into it, goes to the login folder of the session.
    const upload = async (file: File) => {
      const id = sessionId;
      if (!id) return;
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const dest = await backend.uploadToCwd(id, file.name, bytes);
        if (!down) cb.current.onUpload?.(file.name, String(dest));
      } catch (e) {
        if (!down) cb.current.onUploadError?.(file.name, failureMessage(e));
      }
    };
    const onDragOver = (e: DragEvent) => {
      e.preventDefault();
      setDropping(true);
    };
    const onDragLeave = () => setDropping(false);
    const onDrop = (e: DragEvent) => {
      e.preventDefault();
      setDropping(false);
      const file = e.dataTransfer?.files?.[0];
      if (file) upload(file);
    };
    const onPaste = (e: ClipboardEvent) => {
      const file = e.clipboardData?.files?.[0];
      if (!file) return;
      e.preventDefault();
      e.stopPropagation();
      upload(file);
    };
    el.addEventListener('dragover', onDragOver);
    el.addEventListener('dragleave', onDragLeave);
    el.addEventListener('drop', onDrop);
    el.addEventListener('paste', onPaste, true);

    live.current = { term, fit, session: () => sessionId, resizeIfChanged };

    return () => {
      report({ status: 'closed', connectedAt });
      down = true;
      buffer.close();
      stopData();
      stopEnded();
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      el.removeEventListener('dragover', onDragOver);
      el.removeEventListener('dragleave', onDragLeave);
      el.removeEventListener('drop', onDrop);
      el.removeEventListener('paste', onPaste, true);
      onData.dispose();
      if (sessionId) backend.closeTerminal(sessionId).catch(() => undefined);
      sessionId = '';
      live.current = null;
      term.dispose();
    };
  }, [props.serverId, props.connectKey, props.reconnectKey, retry]);

  // Refit twice: once the layout has settled and once more after fonts and scroll bars did.
  const refitTwice = () => {
    let second = 0;
    const first = requestAnimationFrame(() => {
      live.current?.fit();
      live.current?.resizeIfChanged();
      second = requestAnimationFrame(() => {
        live.current?.fit();
        live.current?.resizeIfChanged();
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second) cancelAnimationFrame(second);
    };
  };

  useEffect(() => {
    const l = live.current;
    if (!l || l.term.options.fontSize === font) return;
    l.term.options.fontSize = font;
    return refitTwice();
  }, [font]);

  useEffect(() => refitTwice(), [props.refitKey]);

  useEffect(() => {
    const read = () => {
      try {
        const raw = localStorage.getItem(TERMINAL_FONT_KEY);
        const n = Number(raw);
        if (raw !== null && Number.isFinite(n) && n >= 10 && n <= 22) setStored(parseTerminalFont(raw));
      } catch {
        /* storage that cannot be read leaves the size as it is */
      }
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === TERMINAL_FONT_KEY) read();
    };
    window.addEventListener(TERMINAL_FONT_EVENT, read);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(TERMINAL_FONT_EVENT, read);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  useEffect(() => {
    if (!props.focusKey) return;
    live.current?.term.focus();
    const card = host.current?.closest('.bv-server-terminal');
    card?.scrollIntoView({ block: 'nearest' });
  }, [props.focusKey, props.serverId]);

  return (
    <div class={`bv-terminal${dropping ? ' bv-term-drop' : ''}`} ref={host} data-region="Terminal" data-drop-label="Drop to upload to current directory" />
  );
}
