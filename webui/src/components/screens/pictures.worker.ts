// The picture worker: opens the window's picture stream with the token the page hands over, and
// draws the screens on the canvases the viewers transferred to it, off the page's main thread.
// The same script, started by the picture worker under the name LANE, reads one further lane of
// the stream on a thread of its own and hands each record over whole (transferred, not copied).
import { PictureWorker, streamSocket, type FetchLike, type SocketLike, type ToPage, type ToWorker } from './pictures';

const LANE = 'brevane-picture-lane';
type FromLane = { type: 'open' } | { type: 'record'; data: ArrayBuffer } | { type: 'close' };

const scope = self as unknown as {
  name: string;
  postMessage(m: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent) => void) | null;
};
const fetchFn = fetch as unknown as FetchLike;

// A lane read by a worker of its own, seen as a socket.
function laneSocket(url: string): SocketLike {
  let lane: Worker | null = null;
  const s: SocketLike = {
    binaryType: 'arraybuffer',
    onopen: null,
    onmessage: null,
    onclose: null,
    close() {
      lane?.terminate();
      lane = null;
    },
    recycle(buf) {
      lane?.postMessage(buf, [buf]);
    },
  };
  const gone = () => {
    if (!lane) return;
    s.close();
    s.onclose?.({});
  };
  try {
    lane = new Worker(new URL(import.meta.url), { type: 'module', name: LANE });
  } catch {
    queueMicrotask(() => s.onclose?.({}));
    return s;
  }
  lane.onmessage = (e: MessageEvent<FromLane>) => {
    if (e.data.type === 'open') s.onopen?.({});
    else if (e.data.type === 'record') s.onmessage?.({ data: e.data.data });
    else gone();
  };
  lane.onerror = gone;
  lane.postMessage(url);
  return s;
}

if (scope.name === LANE) {
  // The lane's address first; then the buffers of its records, handed back once drawn.
  let s: SocketLike | null = null;
  scope.onmessage = (e: MessageEvent<string | ArrayBuffer>) => {
    if (e.data instanceof ArrayBuffer) {
      s?.recycle?.(e.data);
      return;
    }
    if (s) return;
    s = streamSocket(e.data, fetchFn);
    s.onopen = () => scope.postMessage({ type: 'open' } satisfies FromLane);
    s.onmessage = (m) => scope.postMessage({ type: 'record', data: m.data } satisfies FromLane, [m.data as ArrayBuffer]);
    s.onclose = () => scope.postMessage({ type: 'close' } satisfies FromLane);
  };
} else {
  const worker = new PictureWorker({
    post: (m: ToPage) => scope.postMessage(m),
    socket: (url, lane) => (lane === 0 ? streamSocket(url, fetchFn) : laneSocket(url)),
    later: (fn, ms) => setTimeout(fn, ms),
    cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  scope.onmessage = (e: MessageEvent<ToWorker>) => worker.handle(e.data);
  scope.postMessage({ type: 'ready' } satisfies ToPage);
}
