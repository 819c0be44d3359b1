// The floating terminal windows: a module-level list, replaced on every change, that the host
// component renders. Each window owns one terminal view and so one SSH session; the windows stay
// while the user moves between pages and go when closed, on sign-out or with the page.
export interface FloatingEntry {
  id: string;
  serverId: string;
  serverName: string;
  serverHost: string;
  n: number;
  x: number;
  y: number;
  w: number;
  h: number;
  z: number;
  full: boolean;
}

export const PER_SERVER_LIMIT = 3;
export const TOTAL_LIMIT = 9;
export const Z_BASE = 30;
export const Z_TOP = 58;

type Viewport = () => { width: number; height: number };

let entries: FloatingEntry[] = [];
let counter = 0;
let top = Z_BASE - 1;
const listeners = new Set<(list: FloatingEntry[]) => void>();
let viewport: Viewport = () =>
  typeof window !== 'undefined' ? { width: window.innerWidth, height: window.innerHeight } : { width: 1280, height: 800 };

function publish(next: FloatingEntry[]): void {
  entries = next;
  for (const l of [...listeners]) l(entries);
}

export function floatingTerminals(): FloatingEntry[] {
  return entries;
}

export function subscribeFloating(listener: (list: FloatingEntry[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Tests drive the module with their own viewport and start from a clean slate.
export function resetFloatingForTests(vp?: Viewport): void {
  entries = [];
  counter = 0;
  top = Z_BASE - 1;
  if (vp) viewport = vp;
}

// The next stacking value. Once the top reaches 58 the windows are renumbered from 30 in their
// present order, so the values stay below the page's own overlays.
function nextZ(list: FloatingEntry[]): { z: number; list: FloatingEntry[] } {
  if (top < Z_TOP) {
    top += 1;
    return { z: top, list };
  }
  const order = [...list].sort((a, b) => a.z - b.z);
  const renumbered = new Map(order.map((e, i) => [e.id, Z_BASE + i]));
  top = Z_BASE + order.length;
  return { z: top, list: list.map((e) => ({ ...e, z: renumbered.get(e.id)! })) };
}

export function countFloatingTerminals(serverId: string): number {
  return entries.filter((e) => e.serverId === serverId).length;
}

export function openFloatingTerminal(server: { id: string; name: string; host: string }): string | null {
  const mine = entries.filter((e) => e.serverId === server.id);
  if (mine.length >= PER_SERVER_LIMIT) return `${server.name} already has ${PER_SERVER_LIMIT} floating windows — close one first.`;
  if (entries.length >= TOTAL_LIMIT) return `${TOTAL_LIMIT} floating windows are open — close one first.`;
  const { width: vw, height: vh } = viewport();
  const r = entries.length;
  const w = Math.min(560, Math.max(320, vw - 48));
  const h = Math.min(360, Math.max(240, vh - 96));
  const x = Math.min(72 + 34 * r, Math.max(8, vw - w - 16));
  const y = Math.min(72 + 34 * r, Math.max(8, vh - h - 16));
  const used = new Set(mine.map((e) => e.n));
  let n = 1;
  while (used.has(n)) n++;
  const { z, list } = nextZ(entries);
  counter += 1;
  publish([
    ...list,
    { id: `pin_${counter}`, serverId: server.id, serverName: server.name, serverHost: server.host, n, x, y, w, h, z, full: false },
  ]);
  return null;
}

export function closeFloatingTerminal(id: string): void {
  if (!entries.some((e) => e.id === id)) return;
  publish(entries.filter((e) => e.id !== id));
}

export function closeAllFloatingTerminals(): void {
  if (entries.length === 0) return;
  publish([]);
}

export function raiseFloatingTerminal(id: string): void {
  const e = entries.find((x) => x.id === id);
  if (!e) return;
  const { z, list } = nextZ(entries);
  publish(list.map((x) => (x.id === id ? { ...x, z } : x)));
}

// Keeps at least 90 pixels of the window inside the viewport sideways and its title bar reachable.
export function clampPosition(x: number, y: number, w: number, vp = viewport()): { x: number; y: number } {
  return {
    x: Math.min(Math.max(x, 90 - w), vp.width - 90),
    y: Math.min(Math.max(y, 0), vp.height - 40),
  };
}

export function clampWindow(e: FloatingEntry, vp = viewport()): FloatingEntry {
  const w = Math.min(e.w, Math.max(320, vp.width - 16));
  const h = Math.min(e.h, Math.max(220, vp.height - 16));
  const { x, y } = clampPosition(e.x, e.y, w, vp);
  return { ...e, w, h, x, y };
}

export function toggleFloatingFullScreen(id: string): void {
  const e = entries.find((x) => x.id === id);
  if (!e) return;
  const { z, list } = nextZ(entries);
  publish(list.map((x) => (x.id !== id ? x : x.full ? clampWindow({ ...x, full: false, z }) : { ...x, full: true, z })));
}

export function moveFloatingTerminal(id: string, x: number, y: number): void {
  const e = entries.find((v) => v.id === id);
  if (!e) return;
  const p = clampPosition(x, y, e.w);
  publish(entries.map((v) => (v.id === id ? { ...v, ...p } : v)));
}

// The observed size of a window that the user resized; silent, so the host does not re-render.
export function recordFloatingSize(id: string, w: number, h: number): void {
  entries = entries.map((v) => (v.id === id && !v.full ? { ...v, w, h } : v));
}

// After a browser window resize every window that is not full screen is brought back into view.
export function clampAllFloating(): void {
  if (entries.length === 0) return;
  publish(entries.map((e) => (e.full ? e : clampWindow(e))));
}

// The title of a window: the number shows once a server has more than one window.
export function floatingTitle(e: FloatingEntry, list: FloatingEntry[] = entries): string {
  const several = list.filter((x) => x.serverId === e.serverId).length > 1;
  return e.n > 1 || several ? `${e.serverName} · ${e.n}` : e.serverName;
}
