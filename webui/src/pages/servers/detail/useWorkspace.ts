// The state a server's workspace keeps beside what it draws: the terminal's font, height and full
// screen, the workspace's keys, its own live metrics and the clock of a connected session.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { modalOpen } from '../../../components/ui';
import { TERMINAL_FONT_EVENT, TERMINAL_FONT_KEY, readTerminalFont } from '../../../components/terminal/buffer';
import type { Metrics, Server } from '../fleet';
import { TERMINAL_HEIGHT_KEY, clampTerminalHeight, fillTerminalHeight, fontForKey, initialTerminalHeight } from './workspace';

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

export interface TerminalSize {
  font: number;
  height: number;
  full: boolean;
  setFull(full: boolean): void;
  changeFont(size: number): void;
  changeHeight(height: number): void;
  // The terminal's card, measured while the height follows the window.
  card: { current: HTMLElement | null };
}

// The terminal's size: the chosen font and height are kept for the next start; until a height is
// chosen the card follows the window. `layout` names what moves the card (server, tab, shown).
export function useTerminalSize(layout: readonly unknown[]): TerminalSize {
  const [full, setFull] = useState(false);
  const [font, setFont] = useState(readTerminalFont);
  const [height, setHeight] = useState(() => initialTerminalHeight(readLocal(TERMINAL_HEIGHT_KEY), window.innerHeight));
  const card = useRef<HTMLElement>(null);
  const heightChosen = useRef(readLocal(TERMINAL_HEIGHT_KEY) !== null);

  useEffect(() => {
    if (heightChosen.current || full) return;
    let frame = 0;
    const fill = () => {
      frame = 0;
      const el = card.current;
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
  }, [...layout, full]);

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
  return { font, height, full, setFull, changeFont, changeHeight, card };
}

// Keyboard of the workspace, ahead of the page's own handlers and never under a modal.
export function useWorkspaceKeys(size: TerminalSize, showShortcuts: () => void): void {
  const keyState = useRef(size);
  keyState.current = size;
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
          keyState.current.changeFont(next);
          return;
        }
      }
      if (e.key === '?' && !inTerminal && !e.metaKey && !e.ctrlKey) {
        const tag = target?.tagName;
        if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target?.isContentEditable) return;
        e.preventDefault();
        showShortcuts();
        return;
      }
      // In the terminal Escape is the shell's (vim, less); the exit button stays.
      if (e.key === 'Escape' && keyState.current.full && !inTerminal) {
        e.preventDefault();
        keyState.current.setFull(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

// The workspace's own live metrics, every 4 s; failures keep the last reading.
export function useServerMetrics(s: Server, allowed: boolean): Metrics | null {
  const [metrics, setMetrics] = useState<Metrics | null>(null);
  useEffect(() => {
    if (!allowed || s.metricSource === 'none') {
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
  }, [s.id, allowed, s.metricSource]);
  return metrics;
}

// The time now, each second while `running`: the connected session's clock.
export function useSecondClock(running: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);
  return now;
}
