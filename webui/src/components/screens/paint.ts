// The drawing and input side of a screen viewer, apart from the page: painting the core's size,
// frame and copy events on a canvas, and the canvas's mouse and keyboard sent back while the
// session lives. A session that reported an error takes no more input.
import { WHEEL_DOWN, WHEEL_UP, canvasPoint, decodeBase64, keysymFor, rfbMask, scancodeFor } from './input';

export type Kind = 'vnc' | 'rdp';

export interface Painter {
  sessionId: string;
  tornDown: boolean;
  // The session ended with an error: the core drops its input, so the page stops sending it.
  ended?: boolean;
}

// Where input goes; the viewer passes the backend's commands.
export interface InputSink {
  vncPointer(id: string, x: number, y: number, mask: number): Promise<unknown>;
  vncKey(id: string, keysym: number, down: boolean): Promise<unknown>;
  rdpPointer(id: string, x: number, y: number, buttons: number): Promise<unknown>;
  rdpKey(id: string, scancode: number, down: boolean): Promise<unknown>;
}

// The canvas pixels of a frame: red, green, blue and a fourth byte that 32-bit true colour leaves
// as padding. Servers put anything there (x11vnc 255, TigerVNC 0), so every pixel is drawn opaque.
export function opaquePixels(bytes: Uint8Array, w: number, h: number): Uint8ClampedArray<ArrayBuffer> {
  const n = w * h * 4;
  const pixels = new Uint8ClampedArray(n);
  pixels.set(bytes.subarray(0, n));
  for (let i = 3; i < n; i += 4) pixels[i] = 255;
  return pixels;
}

// Every picture arrives as CPU-side bytes, so the canvas is kept in memory rather than on the GPU:
// each putImageData is then a copy, not an upload the page waits for (the first getContext call
// fixes this for the canvas's lifetime). Every pixel drawn is opaque, and an opaque canvas lets the
// compositor leave out what lies under it instead of blending the whole screen over it each frame.
const context2d = (c: Surface) => c.getContext('2d', { willReadFrequently: true, alpha: false }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;

// What the handlers draw on: the viewer's canvas on the page, or the picture worker's OffscreenCanvas
// that shows in its place.
export type Surface = HTMLCanvasElement | OffscreenCanvas;

const live = (state: Painter) => state.sessionId !== '' && !state.ended && !state.tornDown;

// Size, frame and copy events of one viewer, filtered by its session once that is known.
export function paintHandlers(canvas: () => Surface | null, state: Painter, onShown: () => void, onError: (m: string) => void) {
  const mine = (p: { sessionId?: string } | null) => state.sessionId === '' || p?.sessionId === state.sessionId;
  return {
    size(p: any) {
      const c = canvas();
      if (!mine(p) || !c) return;
      c.width = Number(p.w) || 0;
      c.height = Number(p.h) || 0;
      onShown();
    },
    frame(p: any) {
      const c = canvas();
      const w = Number(p?.w);
      const h = Number(p?.h);
      if (!mine(p) || !c || !(w > 0) || !(h > 0)) return;
      const ctx = context2d(c);
      if (!ctx) return;
      // The window's picture socket hands over opaque canvas bytes; the channel's events carry base64.
      const pixels =
        p.pixels instanceof Uint8ClampedArray && p.pixels.length === w * h * 4
          ? (p.pixels as Uint8ClampedArray<ArrayBuffer>)
          : opaquePixels(decodeBase64(String(p.data ?? '')), w, h);
      ctx.putImageData(new ImageData(pixels, w, h), Number(p.x) || 0, Number(p.y) || 0);
      onShown();
    },
    copy(p: any) {
      const c = canvas();
      if (!mine(p) || !c) return;
      context2d(c)?.drawImage(c as CanvasImageSource, p.sx, p.sy, p.w, p.h, p.dx, p.dy, p.w, p.h);
    },
    error(p: any) {
      if (!mine(p)) return;
      state.ended = true;
      onError(String(p?.message ?? ''));
    },
  };
}

// Input and close commands answer nothing worth showing; a failure is dropped quietly.
const ignore = () => undefined;

// Mouse and keyboard of a canvas, sent while a session is live; the listeners go with the viewer.
// `size` is the remote screen's size when the canvas's own attributes no longer tell it (a canvas
// handed to the picture worker keeps the size it had then).
export function bindInput(
  c: HTMLCanvasElement,
  kind: Kind,
  state: Painter,
  sink: InputSink,
  size: () => { w: number; h: number } = () => ({ w: c.width, h: c.height }),
): () => void {
  const point = (e: MouseEvent) => {
    const { w, h } = size();
    return canvasPoint(e.clientX, e.clientY, c.getBoundingClientRect(), w, h);
  };
  const pointer = (e: MouseEvent) => {
    if (!live(state)) return;
    const { x, y } = point(e);
    if (kind === 'vnc') sink.vncPointer(state.sessionId, x, y, rfbMask(e.buttons)).catch(ignore);
    else sink.rdpPointer(state.sessionId, x, y, e.buttons & 7).catch(ignore);
  };
  const down = (e: MouseEvent) => {
    c.focus();
    pointer(e);
  };
  const menu = (e: Event) => e.preventDefault();
  const key = (e: KeyboardEvent) => {
    if (!live(state)) return;
    const isDown = e.type === 'keydown';
    const value = kind === 'vnc' ? keysymFor(e.key) : scancodeFor(e.code);
    if (!value) return;
    e.preventDefault();
    if (kind === 'vnc') sink.vncKey(state.sessionId, value, isDown).catch(ignore);
    else sink.rdpKey(state.sessionId, value, isDown).catch(ignore);
  };
  const wheel = (e: WheelEvent) => {
    if (!live(state)) return;
    e.preventDefault();
    const { x, y } = point(e);
    sink.vncPointer(state.sessionId, x, y, e.deltaY < 0 ? WHEEL_UP : WHEEL_DOWN).catch(ignore);
    sink.vncPointer(state.sessionId, x, y, 0).catch(ignore);
  };
  c.addEventListener('mousemove', pointer);
  c.addEventListener('mousedown', down);
  c.addEventListener('mouseup', pointer);
  c.addEventListener('contextmenu', menu);
  c.addEventListener('keydown', key);
  c.addEventListener('keyup', key);
  if (kind === 'vnc') c.addEventListener('wheel', wheel, { passive: false });
  c.focus();
  return () => {
    c.removeEventListener('mousemove', pointer);
    c.removeEventListener('mousedown', down);
    c.removeEventListener('mouseup', pointer);
    c.removeEventListener('contextmenu', menu);
    c.removeEventListener('keydown', key);
    c.removeEventListener('keyup', key);
    c.removeEventListener('wheel', wheel);
  };
}
