// The fleet's card grid and list, drawn through a window: a large fleet lays out only the rows that
// are on screen (and a few beyond), while padding above and below keeps the scroll height and the
// scroll bar as if every row were there. A small fleet draws every card as before, so finding a card
// with the browser's own search or tabbing through all of them keeps working where it is cheap.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

// Up to this many items every one is drawn; above it the window applies.
export const WINDOW_THRESHOLD = 120;

export interface WindowRange {
  // Rows [firstRow, endRow) are drawn; items [firstRow * columns, endRow * columns).
  firstRow: number;
  endRow: number;
}

// The rows that cover [viewTop, viewTop + viewHeight) of the grid (in grid coordinates), widened by
// `overscan` rows each way and clamped to the rows there are. `pitch` is one row plus the gap below it.
export function windowRange(count: number, columns: number, pitch: number, viewTop: number, viewHeight: number, overscan: number): WindowRange {
  const rows = Math.ceil(count / Math.max(1, columns));
  if (rows === 0) return { firstRow: 0, endRow: 0 };
  const p = Math.max(1, pitch);
  const first = Math.floor(Math.max(0, viewTop) / p) - overscan;
  const end = Math.ceil(Math.max(0, viewTop + Math.max(0, viewHeight)) / p) + overscan;
  const firstRow = Math.min(Math.max(0, first), rows - 1);
  return { firstRow, endRow: Math.min(rows, Math.max(firstRow + 1, end)) };
}

// How many columns `repeat(auto-fill, minmax(min, 1fr))` with a given gap makes in a given width.
export function gridColumns(width: number, minColumn: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

export interface FleetWindowProps<T> {
  items: T[];
  // One keyed element per item.
  render(item: T): ComponentChildren;
  class: string;
  // One column of at least this width per row (the grid's minmax), or a single column (the list).
  minColumn: number | null;
  gap: number;
  // The first guess at one row's height plus its gap, until drawn rows are measured.
  pitchGuess: number;
}

export function FleetWindow<T>(p: FleetWindowProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);
  const [pitch, setPitch] = useState(p.pitchGuess);
  // The visible stretch of the grid, kept apart from the state: a scroll that leaves the same rows
  // drawn re-renders nothing, one that needs other rows than those drawn (`drawn`) renders again.
  const view = useRef({ top: 0, height: typeof window === 'undefined' ? 1000 : window.innerHeight });
  const drawn = useRef('');
  const [, rerender] = useState(0);
  const windowed = p.items.length > WINDOW_THRESHOLD;
  const cols = p.minColumn === null ? 1 : columns;
  const rangeFor = (c: number) => windowRange(p.items.length, c, pitch, view.current.top, view.current.height, 2);
  const latest = useRef(rangeFor);
  latest.current = rangeFor;

  // The visible stretch of the grid, read on scroll and resize at most once per frame.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !windowed) return;
    const scroller = scrollParent(el);
    let frame = 0;
    const read = () => {
      frame = 0;
      const top = el.getBoundingClientRect().top;
      const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
      const height = scroller ? scroller.clientHeight : window.innerHeight;
      view.current = { top: viewTop - top, height };
      const width = el.clientWidth;
      const c = p.minColumn === null ? 1 : gridColumns(width, p.minColumn, p.gap);
      const r = latest.current(c);
      setColumns(c);
      if (`${r.firstRow}-${r.endRow}` !== drawn.current) rerender((n) => n + 1);
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    ro?.observe(el);
    if (scroller) ro?.observe(scroller);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      target.removeEventListener('scroll', later);
      window.removeEventListener('resize', later);
      ro?.disconnect();
    };
  }, [windowed, p.minColumn, p.gap]);

  const range = windowed ? rangeFor(cols) : { firstRow: 0, endRow: Math.ceil(p.items.length / cols) };
  drawn.current = `${range.firstRow}-${range.endRow}`;
  const rows = Math.ceil(p.items.length / cols);

  // The drawn rows' real pitch: the distance from the first drawn card's top to the last one's bottom
  // plus a gap, shared over the drawn rows. Cards of one row stretch to the same height.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !windowed) return;
    const first = el.firstElementChild as HTMLElement | null;
    const last = el.lastElementChild as HTMLElement | null;
    const drawnRows = range.endRow - range.firstRow;
    if (!first || !last || drawnRows <= 0) return;
    const span = last.getBoundingClientRect().bottom - first.getBoundingClientRect().top + p.gap;
    const measured = span / drawnRows;
    if (measured > 0 && Math.abs(measured - pitch) > 0.5) setPitch(measured);
  });

  const shown = windowed ? p.items.slice(range.firstRow * cols, range.endRow * cols) : p.items;
  const style = windowed ? { paddingTop: `${range.firstRow * pitch}px`, paddingBottom: `${Math.max(0, rows - range.endRow) * pitch}px` } : undefined;
  return (
    <div ref={box} class={p.class} style={style} data-window={windowed ? `${range.firstRow * cols}-${Math.min(p.items.length, range.endRow * cols)}` : undefined}>
      {shown.map(p.render)}
    </div>
  );
}
