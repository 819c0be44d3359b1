// The fleet's card grid and list, drawn through a window: a large fleet lays out only the rows that
// are on screen (and a few beyond), while padding above and below keeps the scroll height and the
// scroll bar as if every row were there. A small fleet draws every card as before, so finding a card
// with the browser's own search or tabbing through all of them keeps working where it is cheap.
// A change of the drawn rows costs its frame the style, layout and paint of the cards coming in and a
// repaint of the window, so the drawn rows move in steps of a block of rows; and a render of the
// window alone draws only the cards coming in, the cards it keeps are skipped.
import { Component, type ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

// Up to this many items every one is drawn; above it the window applies.
export const WINDOW_THRESHOLD = 120;

export interface WindowRange {
  // Rows [firstRow, endRow) are drawn; items [firstRow * columns, endRow * columns).
  firstRow: number;
  endRow: number;
}

// The drawn rows move in steps of this many rows, and as many are drawn beyond the view each way. A
// larger step leaves more frames of a scroll with nothing to draw, but the frame that takes it draws
// more cards and repaints more: at 2 rows of cards that frame took about half of a 60 Hz frame and
// on a busy machine missed it, at 4 most of one. A fast scroll brings about a row a frame, so a row
// at a time spreads the new cards evenly over the frames.
export const BLOCK_ROWS = 1;

// The rows drawn for the view [viewTop, viewTop + viewHeight) of the grid (in grid coordinates): from
// the block before the one the view's first row is in, through a block beyond the view's last row.
// Only the block of the first row moves the range (the view's height in rows is fixed while it
// scrolls), so within one block every scroll position draws the same rows, and the range is whole
// blocks but at the end of the list. Clamped to the rows there are. `pitch` is one row plus the gap
// below it.
export function windowRange(count: number, columns: number, pitch: number, viewTop: number, viewHeight: number, block: number): WindowRange {
  const rows = Math.ceil(count / Math.max(1, columns));
  if (rows === 0) return { firstRow: 0, endRow: 0 };
  const p = Math.max(1, pitch);
  const b = Math.max(1, Math.floor(block));
  const k = Math.floor(Math.floor(Math.max(0, viewTop) / p) / b);
  // Rows the view can reach past its first row, with the one it cuts at the bottom.
  const viewRows = Math.ceil(Math.max(0, viewHeight) / p);
  const first = (k - 1) * b;
  // Whole blocks down to at least a block past the view's last row.
  const end = Math.ceil(((k + 2) * b + viewRows) / b) * b;
  const firstRow = Math.min(Math.max(0, first), rows - 1);
  return { firstRow, endRow: Math.min(rows, Math.max(firstRow + 1, end)) };
}

// How many columns `repeat(auto-fill, minmax(min, 1fr))` with a given gap makes in a given width.
export function gridColumns(width: number, minColumn: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
}

// One item's element, drawn again only for another item or another render function: a render of the
// window alone (a scroll, a measured pitch) passes the same function and skips the cards it keeps; a
// render of the page brings a new function, and every card is drawn anew.
interface KeptProps<T> {
  item: T;
  render(item: T): ComponentChildren;
}
class Kept<T> extends Component<KeptProps<T>> {
  shouldComponentUpdate(next: KeptProps<T>) {
    return next.item !== this.props.item || next.render !== this.props.render;
  }
  render() {
    return this.props.render(this.props.item);
  }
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
  // One element per item, and the key it is drawn under.
  render(item: T): ComponentChildren;
  keyOf(item: T): string;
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
  const rangeFor = (c: number) => windowRange(p.items.length, c, pitch, view.current.top, view.current.height, BLOCK_ROWS);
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
      {shown.map((item) => (
        <Kept key={p.keyOf(item)} item={item} render={p.render} />
      ))}
    </div>
  );
}
