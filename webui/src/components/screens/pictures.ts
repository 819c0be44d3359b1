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

// One message of the picture stream, from byte `at` of a record: the length of the JSON header as 4
// bytes little-endian, the header {"event", "payload"} and then the pixels, if any, which become
// `payload.pixels` as a view on the record itself (no copy). Null for anything else.
export function readPictureMessage(data: unknown, at = 0): PictureMessage | null {
  if (!(data instanceof ArrayBuffer) || data.byteLength < at + 4) return null;
  const n = new DataView(data).getUint32(at, true);
  if (n > data.byteLength - at - 4) return null;
  let m: any;
  try {
    m = JSON.parse(decoder.decode(new Uint8Array(data, at + 4, n)));
  } catch {
    return null;
  }
  if (!m || typeof m !== 'object' || typeof m.event !== 'string') return null;
  const payload = m.payload && typeof m.payload === 'object' && !Array.isArray(m.payload) ? m.payload : {};
  if (at + 4 + n < data.byteLength) payload.pixels = new Uint8ClampedArray(data, at + 4 + n);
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

// Each lane of the window's picture stream is one long response: a run of records, each the length
// of the rest as 4 bytes little-endian, the message's number in the page's order (4 bytes
// little-endian) and then one message as readPictureMessage reads it. The reader gathers
// each record into an ArrayBuffer of its own (the message's pixels are then a view on it), however
// the response's chunks cut the records.
export const MAX_RECORD = 1 << 28;
// Records this large are gathered into buffers handed back once drawn: a fresh buffer of megabytes
// for every picture costs the worker more (page faults, zeroing, collection) than copying into it.
const REUSED_FROM = 1 << 20;
const REUSED_KEPT = 3;

export class RecordReader {
  private head = new Uint8Array(4);
  private headHave = 0;
  private record: Uint8Array | null = null;
  private have = 0;
  private free: ArrayBuffer[] = [];

  // A record's buffer that nothing refers to any more, for a later record of the same size (the
  // oldest kept goes first, so sizes no longer sent age out).
  recycle(buf: ArrayBuffer) {
    if (buf.byteLength < REUSED_FROM || buf.byteLength > MAX_RECORD) return;
    if (this.free.length >= REUSED_KEPT) this.free.shift();
    this.free.push(buf);
  }

  private buffer(n: number): Uint8Array {
    const i = n >= REUSED_FROM ? this.free.findIndex((b) => b.byteLength === n) : -1;
    if (i < 0) return new Uint8Array(n);
    return new Uint8Array(this.free.splice(i, 1)[0]);
  }

  // Hands each whole record to `out`, in order. False once the stream cannot be records (a length
  // beyond any screen): the reader is then of no further use.
  push(chunk: Uint8Array, out: (record: ArrayBuffer) => void): boolean {
    let i = 0;
    while (i < chunk.length) {
      if (!this.record) {
        const k = Math.min(4 - this.headHave, chunk.length - i);
        this.head.set(chunk.subarray(i, i + k), this.headHave);
        this.headHave += k;
        i += k;
        if (this.headHave < 4) break;
        this.headHave = 0;
        const n = new DataView(this.head.buffer).getUint32(0, true);
        if (n > MAX_RECORD) return false;
        this.record = this.buffer(n);
        this.have = 0;
      }
      const k = Math.min(this.record.length - this.have, chunk.length - i);
      this.record.set(chunk.subarray(i, i + k), this.have);
      this.have += k;
      i += k;
      if (this.have === this.record.length) {
        const done = this.record.buffer as ArrayBuffer;
        this.record = null;
        out(done);
      }
    }
    return true;
  }
}

export type FetchLike = (
  url: string,
  init: { signal: AbortSignal; cache: 'no-store'; credentials: 'omit' },
) => Promise<{ ok: boolean; body: ReadableStream<Uint8Array> | null }>;

// The picture stream seen as a socket: open once the window answers, a message per record, close
// once the response ends or fails (or close() was called, which ends the request).
export function streamSocket(url: string, fetchFn: FetchLike): SocketLike {
  const abort = new AbortController();
  const records = new RecordReader();
  const s: SocketLike = {
    binaryType: 'arraybuffer',
    onopen: null,
    onmessage: null,
    onclose: null,
    close: () => abort.abort(),
    recycle: (buf) => records.recycle(buf),
  };
  const run = async () => {
    const res = await fetchFn(url, { signal: abort.signal, cache: 'no-store', credentials: 'omit' });
    if (!res.ok || !res.body) return;
    s.onopen?.({});
    const reader = res.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done || !records.push(value, (data) => s.onmessage?.({ data }))) break;
      }
    } finally {
      abort.abort();
      reader.releaseLock();
    }
  };
  run()
    .catch(() => {})
    .finally(() => s.onclose?.({}));
  return s;
}

export interface SocketLike {
  binaryType: string;
  onopen: ((e: any) => void) | null;
  onmessage: ((e: { data: any }) => void) | null;
  onclose: ((e: any) => void) | null;
  close(): void;
  // Takes back a message's buffer once nothing refers to it (optional).
  recycle?(buf: ArrayBuffer): void;
}

export interface WorkerSeams {
  post(m: ToPage): void;
  // Lane 0 is read by the worker itself, further lanes each by a thread of their own.
  socket(url: string, lane: number): SocketLike;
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
// One thread of the web engine copies a response at a limited rate: two lanes read at once.
export const LANES = 2;
// Messages held for one that is late; more means a lane is stuck, and the stream starts over.
const MAX_HELD = 64;

const pageName = () => Math.random().toString(36).slice(2, 14) || 'p';

export class PictureWorker {
  private viewers = new Map<number, Viewer>();
  private sockets: SocketLike[] = [];
  // The number of the next message to draw, and those that arrived before it.
  private expected = 0;
  private held = new Map<number, { data: ArrayBuffer; from: SocketLike }>();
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

  // The lanes' records, drawn in the page's order whichever lane brought them.
  private receive(data: unknown, from: SocketLike) {
    if (!(data instanceof ArrayBuffer) || data.byteLength < 4) return;
    const seq = new DataView(data).getUint32(0, true);
    if (seq < this.expected) return;
    this.held.set(seq, { data, from });
    if (this.held.size > MAX_HELD) {
      this.lost();
      return;
    }
    for (let next = this.held.get(this.expected); next; next = this.held.get(this.expected)) {
      this.held.delete(this.expected++);
      this.deliver(next.data, 4);
      // Drawing copied the pixels out (putImageData): the buffer goes back to its lane.
      if (this.sockets.includes(next.from)) next.from.recycle?.(next.data);
    }
  }

  // A message goes to every viewer of its kind; each keeps to its own session.
  deliver(data: unknown, at = 0): void {
    const m = readPictureMessage(data, at);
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
    const base = `${target.url}?token=${encodeURIComponent(target.token)}&page=${pageName()}&lane=`;
    this.expected = 0;
    this.held.clear();
    for (let lane = 0; lane < LANES; lane++) {
      const s = this.seams.socket(base + lane, lane);
      s.binaryType = 'arraybuffer';
      s.onopen = () => {
        this.delay = FIRST_RETRY_MS;
      };
      s.onmessage = (e) => this.receive(e.data, s);
      // A lost lane is the stream lost: all are opened again; meanwhile the core sends the same
      // events over the channel.
      s.onclose = () => {
        if (this.sockets.includes(s)) this.lost();
      };
      this.sockets.push(s);
    }
  }

  private lost() {
    this.disconnect();
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, LAST_RETRY_MS);
    this.retry = this.seams.later(() => {
      this.retry = null;
      this.connect();
    }, wait);
  }

  private disconnect() {
    if (this.retry !== null) this.seams.cancel(this.retry);
    this.retry = null;
    const all = this.sockets;
    this.sockets = [];
    this.held.clear();
    for (const s of all) {
      s.onclose = null;
      s.onmessage = null;
      s.close();
    }
  }
}
