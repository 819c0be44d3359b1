// The picture worker: opens the window's picture socket with the token the page hands over, and
// draws the screens on the canvases the viewers transferred to it, off the page's main thread.
import { PictureWorker, type SocketLike, type ToPage, type ToWorker } from './pictures';

const scope = self as unknown as {
  postMessage(m: ToPage): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};

const worker = new PictureWorker({
  post: (m) => scope.postMessage(m),
  socket: (url) => new WebSocket(url) as unknown as SocketLike,
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});
scope.onmessage = (e) => worker.handle(e.data);
scope.postMessage({ type: 'ready' });
