// The page's end of the picture worker: one worker for the page, started the first time a viewer
// asks and kept for the page's life. A viewer hands it its canvas (transferControlToOffscreen) and
// from then on hears only the screen's size and errors. Where any piece is missing (the browser
// preview, the test host, a window without a picture socket, a worker that does not start) the
// answer is null and the viewer draws on its own canvas as before.
import { nativeBridge } from '../../lib/bridge';
import type { Kind } from './paint';
import type { ToPage, ToWorker } from './pictures';

export interface ScreenOwner {
  size(w: number, h: number): void;
  error(message: string): void;
}

export interface AttachedScreen {
  session(sessionId: string): void;
  // An event that came over the channel: the worker draws it like one from its socket.
  forward(event: string, payload: unknown): void;
  detach(): void;
}

export interface PictureLink {
  attach(canvas: HTMLCanvasElement, kind: Kind, owner: ScreenOwner): AttachedScreen | null;
}

// How long a starting worker may take to answer before the page draws by itself.
const READY_MS = 5000;

let shared: Promise<PictureLink | null> | null = null;

export function pictureLink(): Promise<PictureLink | null> {
  shared ??= start();
  return shared;
}

function supported(): boolean {
  return (
    typeof Worker !== 'undefined' &&
    typeof OffscreenCanvas !== 'undefined' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function'
  );
}

async function start(): Promise<PictureLink | null> {
  const bridge = nativeBridge();
  if (!bridge?.takeFrames || !bridge.releaseFrames || !supported()) return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./pictures.worker.ts', import.meta.url), { type: 'module' });
  } catch (e) {
    console.error('screens: the picture worker could not start', e);
    return null;
  }
  const ready = await new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => resolve(false), READY_MS);
    worker.onmessage = (e: MessageEvent<ToPage>) => {
      if (e.data?.type !== 'ready') return;
      clearTimeout(timer);
      resolve(true);
    };
    worker.onerror = (e) => {
      console.error('screens: the picture worker failed', e.message);
      clearTimeout(timer);
      resolve(false);
    };
  });
  if (!ready) {
    worker.terminate();
    return null;
  }
  return link(worker, bridge.takeFrames.bind(bridge), bridge.releaseFrames.bind(bridge));
}

function link(worker: Worker, take: () => { url: string; token: string } | null, release: () => void): PictureLink {
  const owners = new Map<number, ScreenOwner>();
  let next = 1;
  const post = (m: ToWorker, transfer: Transferable[] = []) => worker.postMessage(m, transfer);
  worker.onmessage = (e: MessageEvent<ToPage>) => {
    const m = e.data;
    if (m.type === 'size') owners.get(m.viewer)?.size(m.w, m.h);
    else if (m.type === 'error') owners.get(m.viewer)?.error(m.message);
  };
  worker.onerror = (e) => console.error('screens: the picture worker failed', e.message);
  return {
    attach(canvas, kind, owner) {
      let offscreen: OffscreenCanvas;
      try {
        // Refused once the canvas has a context of its own: that viewer keeps drawing itself.
        offscreen = canvas.transferControlToOffscreen();
      } catch {
        return null;
      }
      const viewer = next++;
      if (owners.size === 0) {
        const target = take();
        if (target) post({ type: 'open', url: target.url, token: target.token });
      }
      owners.set(viewer, owner);
      post({ type: 'attach', viewer, kind, canvas: offscreen }, [offscreen]);
      let gone = false;
      return {
        session: (sessionId) => !gone && post({ type: 'session', viewer, sessionId }),
        forward: (event, payload) => !gone && post({ type: 'event', viewer, event, payload }),
        detach() {
          if (gone) return;
          gone = true;
          owners.delete(viewer);
          post({ type: 'detach', viewer });
          if (owners.size === 0) {
            post({ type: 'close' });
            release();
          }
        },
      };
    },
  };
}
