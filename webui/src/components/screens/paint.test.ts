import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { encodeBase64 } from './input';
import { bindInput, opaquePixels, paintHandlers, type InputSink, type Painter } from './paint';

// The canvas surface the handlers touch: listeners, focus, size, and a 2D context that records.
class FakeCanvas extends EventTarget {
  width = 4;
  height = 2;
  puts: { data: Uint8ClampedArray; x: number; y: number }[] = [];
  focus() {}
  getBoundingClientRect() {
    return { left: 0, top: 0, width: 4, height: 2, right: 4, bottom: 2, x: 0, y: 0 } as DOMRect;
  }
  getContext() {
    return {
      putImageData: (img: { data: Uint8ClampedArray }, x: number, y: number) => this.puts.push({ data: img.data, x, y }),
      drawImage: () => undefined,
    };
  }
}

class FakeImageData {
  constructor(
    public data: Uint8ClampedArray,
    public width: number,
    public height: number,
  ) {}
}

function mouse(type: string, x: number, y: number, buttons = 0): Event {
  return Object.assign(new Event(type), { clientX: x, clientY: y, buttons });
}
function keyboard(type: string, key: string, code: string): Event {
  return Object.assign(new Event(type, { cancelable: true }), { key, code });
}

function recordingSink() {
  const sent: string[] = [];
  const sink: InputSink = {
    vncPointer: async (id, x, y, m) => sent.push(`vncPointer ${id} ${x},${y} ${m}`),
    vncKey: async (id, k, d) => sent.push(`vncKey ${id} ${k} ${d}`),
    rdpPointer: async (id, x, y, b) => sent.push(`rdpPointer ${id} ${x},${y} ${b}`),
    rdpKey: async (id, k, d) => sent.push(`rdpKey ${id} ${k} ${d}`),
  };
  return { sent, sink };
}

describe('screen drawing', () => {
  const saved = (globalThis as any).ImageData;
  beforeEach(() => {
    (globalThis as any).ImageData = FakeImageData;
  });
  afterEach(() => {
    (globalThis as any).ImageData = saved;
  });

  it.each([
    ['zero padding (TigerVNC)', 0],
    ['full padding (x11vnc)', 255],
    ['any padding', 0x42],
  ])('a frame with %s draws opaque in the colours sent', (_name, pad) => {
    const canvas = new FakeCanvas();
    const state: Painter = { sessionId: 's', tornDown: false };
    const h = paintHandlers(() => canvas as unknown as HTMLCanvasElement, state, () => undefined, () => undefined);
    const px = new Uint8Array([0x10, 0x20, 0x30, pad, 0xff, 0x00, 0x80, pad]);
    h.frame({ sessionId: 's', x: 1, y: 1, w: 2, h: 1, data: encodeBase64(px) });
    expect(canvas.puts).toHaveLength(1);
    expect(Array.from(canvas.puts[0].data)).toEqual([0x10, 0x20, 0x30, 255, 0xff, 0x00, 0x80, 255]);
    expect([canvas.puts[0].x, canvas.puts[0].y]).toEqual([1, 1]);
  });

  it('pixels from the picture socket are drawn as given; another session or a wrong size is not', () => {
    const canvas = new FakeCanvas();
    const state: Painter = { sessionId: 's', tornDown: false };
    const h = paintHandlers(() => canvas as unknown as HTMLCanvasElement, state, () => undefined, () => undefined);
    const buf = new ArrayBuffer(4 + 8);
    const pixels = new Uint8ClampedArray(buf, 4);
    pixels.set([1, 2, 3, 255, 4, 5, 6, 255]);
    h.frame({ sessionId: 's', x: 0, y: 1, w: 2, h: 1, pixels });
    expect(canvas.puts).toHaveLength(1);
    // The very bytes of the message, no copy and no base64.
    expect(canvas.puts[0].data).toBe(pixels);
    h.frame({ sessionId: 'other', x: 0, y: 0, w: 2, h: 1, pixels });
    expect(canvas.puts).toHaveLength(1);
    // Pixels that do not match the rectangle fall back to the (absent) base64 data: black, opaque.
    h.frame({ sessionId: 's', x: 0, y: 0, w: 1, h: 1, pixels });
    expect(Array.from(canvas.puts[1].data)).toEqual([0, 0, 0, 255]);
  });

  it('a frame shorter than its size leaves the rest black, never reading past it', () => {
    const out = opaquePixels(new Uint8Array([1, 2, 3, 0]), 2, 1);
    expect(Array.from(out)).toEqual([1, 2, 3, 255, 0, 0, 0, 255]);
  });
});

describe('screen input', () => {
  it.each(['vnc', 'rdp'] as const)('%s: input is sent while the session lives and stops after its error', (kind) => {
    const canvas = new FakeCanvas();
    const state: Painter = { sessionId: 's1', tornDown: false };
    const errors: string[] = [];
    const h = paintHandlers(() => canvas as unknown as HTMLCanvasElement, state, () => undefined, (m) => errors.push(m));
    const { sent, sink } = recordingSink();
    const unbind = bindInput(canvas as unknown as HTMLCanvasElement, kind, state, sink);

    canvas.dispatchEvent(mouse('mousemove', 1, 1));
    canvas.dispatchEvent(keyboard('keydown', 'a', 'KeyA'));
    expect(sent).toHaveLength(2);

    // Another session's error changes nothing.
    h.error({ sessionId: 'other', message: 'gone' });
    canvas.dispatchEvent(mouse('mousemove', 2, 1));
    expect(sent).toHaveLength(3);

    h.error({ sessionId: 's1', message: 'Unkonw server message' });
    expect(errors).toEqual(['Unkonw server message']);
    canvas.dispatchEvent(mouse('mousemove', 3, 1));
    canvas.dispatchEvent(mouse('mousedown', 3, 1, 1));
    canvas.dispatchEvent(mouse('mouseup', 3, 1));
    canvas.dispatchEvent(keyboard('keydown', 'b', 'KeyB'));
    canvas.dispatchEvent(keyboard('keyup', 'b', 'KeyB'));
    expect(sent).toHaveLength(3);
    unbind();
  });

  it('maps the pointer through the screen size it is given once the canvas no longer tells it', () => {
    // The canvas box is 4x2 on the page; the remote screen behind it is 400x200.
    const canvas = new FakeCanvas();
    const state: Painter = { sessionId: 's1', tornDown: false };
    const { sent, sink } = recordingSink();
    const unbind = bindInput(canvas as unknown as HTMLCanvasElement, 'vnc', state, sink, () => ({ w: 400, h: 200 }));
    canvas.dispatchEvent(mouse('mousemove', 2, 1));
    expect(sent).toEqual(['vncPointer s1 200,100 0']);
    unbind();
  });
});
