// The picture worker's side of a remote screen, apart from the Worker global so it can be tested:
// reading the window's picture socket messages, and drawing each viewer's size, frame and copy
// events on the OffscreenCanvas that viewer handed over. The page hears back only what it shows
// itself: a new screen size (and that the picture is up) and a session's error.
import { paintHandlers, type Kind, type Painter, type Surface } from './paint';

// Page to worker. `event` carries an event that came over the channel instead of the socket (the
// socket was down meanwhile), for the viewer that subscribed to it.
export type ToWorker =
  | { type: 'open'; url: string; token: string }
  | { type: 'close' }
  | { type: 'attach'; viewer: number; kind: Kind; canvas: Surface }
  | { type: 'session'; viewer: number; sessionId: string }
  | { type: 'event'; viewer: number; event: string; payload: unknown }
  | { type: 'detach'; viewer: number };

// Worker to page.
export type ToPage = { type: 'ready' } | { type: 'size'; viewer: number; w: number; h: number } | { type: 'error'; viewer: number; message: string };

export interface PictureMessage {
  event: string;
  payload: Record<string, unknown>;
}

const decoder = new TextDecoder();

// One message of the picture socket: the length of the JSON header as 4 bytes little-endian, the
// header {"event", "payload"} and then the pixels, if any, which become `payload.pixels` as a view
// on the message itself (no copy). Null for anything else.
export function readPictureMessage(data: unknown): PictureMessage | null {
  if (!(data instanceof ArrayBuffer) || data.byteLength < 4) return null;
  const n = new DataView(data).getUint32(0, true);
  if (n > data.byteLength - 4) return null;
  let m: any;
  try {
    m = JSON.parse(decoder.decode(new Uint8Array(data, 4, n)));
  } catch {
    return null;
  }
  if (!m || typeof m !== 'object' || typeof m.event !== 'string') return null;
  const payload = m.payload && typeof m.payload === 'object' && !Array.isArray(m.payload) ? m.payload : {};
  if (4 + n < data.byteLength) payload.pixels = new Uint8ClampedArray(data, 4 + n);
  return { event: m.event, payload };
}

// The window benchmark's frame trace: a core started with it numbers each picture ("trace" in the
// payload) and the worker keeps when each numbered picture arrived and was drawn, in microseconds
// of the wall clock like the core's, for the benchmark to read from the worker.
const wallClock = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
const TRACE_KEPT = 20000;
function frameTrace(seq: number, received: number, drawn: number) {
  const g = globalThis as { __bvFrameTrace?: number[][] };
  const t = (g.__bvFrameTrace ??= []);
  if (t.length >= TRACE_KEPT) t.splice(0, t.length - TRACE_KEPT + 1);
  t.push([seq, received, drawn]);
}

const HANDLERS = ['size', 'frame', 'copy', 'error'] as const;
type Handler = (typeof HANDLERS)[number];

// "vnc://frame" -> vnc, frame; null for events that are not a screen's.
export function screenRoute(event: string): { kind: Kind; handler: Handler } | null {
  const m = /^(vnc|rdp):\/\/(\w+)$/.exec(event);
  if (!m || !(HANDLERS as readonly string[]).includes(m[2])) return null;
  return { kind: m[1] as Kind, handler: m[2] as Handler };
}

export interface SocketLike {
  binaryType: string;
  onopen: ((e: any) => void) | null;
  onmessage: ((e: { data: any }) => void) | null;
  onclose: ((e: any) => void) | null;
  close(): void;
}

export interface WorkerSeams {
  post(m: ToPage): void;
  socket(url: string): SocketLike;
  later(fn: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

interface Viewer {
  kind: Kind;
  painter: Painter;
  handlers: ReturnType<typeof paintHandlers>;
  // The size last told to the page, "WxH".
  told: string;
}

const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 5000;

export class PictureWorker {
  private viewers = new Map<number, Viewer>();
  private socket: SocketLike | null = null;
  private target: { url: string; token: string } | null = null;
  private retry: unknown = null;
  private delay = FIRST_RETRY_MS;

  constructor(private seams: WorkerSeams) {}

  handle(m: ToWorker): void {
    switch (m.type) {
      case 'open':
        this.target = { url: m.url, token: m.token };
        this.connect();
        break;
      case 'close':
        this.target = null;
        this.disconnect();
        break;
      case 'attach':
        this.attach(m.viewer, m.kind, m.canvas);
        break;
      case 'session': {
        const v = this.viewers.get(m.viewer);
        if (v) v.painter.sessionId = m.sessionId;
        break;
      }
      case 'event': {
        const v = this.viewers.get(m.viewer);
        const route = screenRoute(m.event);
        if (v && route && route.kind === v.kind) v.handlers[route.handler](m.payload);
        break;
      }
      case 'detach': {
        const v = this.viewers.get(m.viewer);
        if (v) v.painter.tornDown = true;
        this.viewers.delete(m.viewer);
        break;
      }
    }
  }

  // A socket message goes to every viewer of its kind; each keeps to its own session.
  deliver(data: unknown): void {
    const m = readPictureMessage(data);
    const route = m && screenRoute(m.event);
    if (!m || !route) return;
    const traced = typeof m.payload.trace === 'number' ? m.payload.trace : 0;
    const received = traced ? wallClock() : 0;
    for (const v of this.viewers.values()) if (v.kind === route.kind) v.handlers[route.handler](m.payload);
    if (traced) frameTrace(traced, received, wallClock());
  }

  private attach(id: number, kind: Kind, canvas: Surface) {
    const painter: Painter = { sessionId: '', tornDown: false };
    const viewer: Viewer = {
      kind,
      painter,
      told: '',
      handlers: paintHandlers(
        () => canvas,
        painter,
        () => {
          const size = `${canvas.width}x${canvas.height}`;
          if (size === viewer.told) return;
          viewer.told = size;
          this.seams.post({ type: 'size', viewer: id, w: canvas.width, h: canvas.height });
        },
        (message) => this.seams.post({ type: 'error', viewer: id, message }),
      ),
    };
    this.viewers.set(id, viewer);
  }

  private connect() {
    this.disconnect();
    const target = this.target;
    if (!target) return;
    const s = this.seams.socket(target.url + '?token=' + encodeURIComponent(target.token));
    s.binaryType = 'arraybuffer';
    s.onopen = () => {
      this.delay = FIRST_RETRY_MS;
    };
    s.onmessage = (e) => this.deliver(e.data);
    // A lost socket is opened again; meanwhile the core sends the same events over the channel.
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      const wait = this.delay;
      this.delay = Math.min(this.delay * 2, LAST_RETRY_MS);
      this.retry = this.seams.later(() => {
        this.retry = null;
        this.connect();
      }, wait);
    };
    this.socket = s;
  }

  private disconnect() {
    if (this.retry !== null) this.seams.cancel(this.retry);
    this.retry = null;
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onclose = null;
      s.onmessage = null;
      s.close();
    }
  }
}
