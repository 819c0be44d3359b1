// Placing the native Navrillo view over the page: the colours it is drawn in, and one controller that
// keeps the view at an element's rectangle while the page resizes and steps it aside while a shell
// overlay or dialog drawn by the page is open (the native view would cover it).
import { backend } from '../app/client';
import { subscribeOverlays } from './overlay';

export const THEME_VARIABLES = ['--bg', '--bg2', '--panel', '--panel2', '--line', '--line2', '--tx', '--mut', '--dim', '--cy', '--am', '--ok', '--bad'] as const;

// A CSS colour as six lower-case hexadecimal digits without "#"; "000000" for what cannot be read.
export function hexColor(value: string): string {
  const v = value.trim();
  if (v.startsWith('#')) {
    let digits = v.slice(1).toLowerCase();
    if (!/^[0-9a-f]*$/.test(digits)) return '000000';
    if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
    return digits.slice(0, 6).padStart(6, '0');
  }
  const rgb = /^rgba?\(([^)]*)\)$/i.exec(v);
  if (rgb) {
    const parts = rgb[1].split(/[\s,/]+/).filter(Boolean).slice(0, 3).map(Number);
    if (parts.length === 3 && parts.every((n) => Number.isFinite(n)))
      return parts.map((n) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, '0')).join('');
  }
  return '000000';
}

export function isDark(hex: string): boolean {
  const n = parseInt(hex, 16);
  const r = (n >> 16) & 255, g = (n >> 8) & 255, b = n & 255;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 128;
}

export interface FileTheme {
  colors: string;
  dark: boolean;
  contrast: boolean;
}

export function fileTheme(read: (name: string) => string, themeAttribute: string | null): FileTheme {
  const hex = THEME_VARIABLES.map((name) => hexColor(read(name)));
  return { colors: hex.join(','), dark: isDark(hex[0]), contrast: themeAttribute === 'contrast' };
}

// Hands the page's present colours to Navrillo; errors are of no consequence to the page.
export function sendFileTheme(): void {
  if (typeof document === 'undefined' || typeof backend.nvlTheme !== 'function') return;
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const t = fileTheme((name) => style.getPropertyValue(name), root.getAttribute('data-theme'));
  backend.nvlTheme(t.colors, t.dark, t.contrast).catch(() => undefined);
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

export interface PlacementCalls {
  measure(): Rect | null;
  attach(r: Rect): Promise<unknown>;
  layout(r: Rect): Promise<unknown>;
  detach(): Promise<unknown>;
}

// Keeps one native view placed: attach once, layout on every change of the rectangle, detach while an
// overlay is open and attach again at the present rectangle when the last one closes. Answers that
// come after stop() are ignored.
export class NativePlacement {
  private live = false;
  private hidden = false;
  private last: Rect | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly calls: PlacementCalls, private readonly onAttached: (error: string | null) => void) {}

  start(): void {
    this.live = true;
    this.unsubscribe = subscribeOverlays((n) => this.overlays(n));
    this.attach(true);
  }

  stop(): void {
    if (!this.live) return;
    this.live = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  isLive(): boolean {
    return this.live;
  }

  // The rectangle may have moved (a resize, a scroll, the side menu folding): place the view again.
  relayout(): void {
    if (!this.live || this.hidden) return;
    const r = this.calls.measure();
    if (!r || (this.last && same(r, this.last))) return;
    this.last = r;
    this.calls.layout(r).catch(() => undefined);
  }

  overlays(count: number): void {
    if (!this.live) return;
    if (count > 0 && !this.hidden) {
      this.hidden = true;
      this.calls.detach().catch(() => undefined);
    } else if (count === 0 && this.hidden) {
      this.hidden = false;
      this.attach(false);
    }
  }

  private attach(first: boolean): void {
    const r = this.calls.measure();
    if (!r) return;
    this.last = r;
    this.calls.attach(r).then(
      () => this.live && first && this.onAttached(null),
      (e) => this.live && first && this.onAttached(typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)),
    );
  }
}

function same(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

// Calls `fn` whenever the root element's theme attribute changes; returns the function that stops it.
export function observeTheme(fn: () => void): () => void {
  if (typeof MutationObserver === 'undefined' || typeof document === 'undefined') return () => undefined;
  const mo = new MutationObserver(fn);
  mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  return () => mo.disconnect();
}

// Calls `fn` on every size change of the elements and on every window resize and scroll.
export function observeGeometry(elements: Element[], fn: () => void): () => void {
  const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fn) : null;
  elements.forEach((el) => ro?.observe(el));
  window.addEventListener('resize', fn);
  window.addEventListener('scroll', fn, true);
  // The side menu folds with a transition that moves the main area without resizing it every frame.
  document.addEventListener('transitionend', fn, true);
  return () => {
    ro?.disconnect();
    window.removeEventListener('resize', fn);
    window.removeEventListener('scroll', fn, true);
    document.removeEventListener('transitionend', fn, true);
  };
}
