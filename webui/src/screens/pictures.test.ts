import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { encodeBase64 } from './input';
import { PictureWorker, readPictureMessage, screenRoute, type SocketLike, type ToPage } from './pictures';

// A picture socket message as the window sends it: header length, JSON header, pixels.
function message(header: unknown, pixels: number[] = []): ArrayBuffer {
  const text = new TextEncoder().encode(typeof header === 'string' ? header : JSON.stringify(header));
  const buf = new ArrayBuffer(4 + text.length + pixels.length);
  new DataView(buf).setUint32(0, text.length, true);
  new Uint8Array(buf, 4).set(text);
  new Uint8Array(buf, 4 + text.length).set(pixels);
  return buf;
}

describe('picture socket messages', () => {
  it('pixels become a view on the message itself, after the header', () => {
    const buf = message({ event: 'vnc://frame', payload: { sessionId: 's', x: 0, y: 0, w: 1, h: 1 } }, [9, 8, 7, 255]);
    const m = readPictureMessage(buf)!;
    expect(m.event).toBe('vnc://frame');
    const px = m.payload.pixels as Uint8ClampedArray;
    expect(px.buffer).toBe(buf);
    expect(Array.from(px)).toEqual([9, 8, 7, 255]);
    expect(m.payload.sessionId).toBe('s');
  });

  it.each([
    ['no pixels', message({ event: 'vnc://size', payload: { w: 2, h: 3 } }), { event: 'vnc://size', payload: { w: 2, h: 3 } }],
    ['a payload that is not an object', message({ event: 'vnc://copy', payload: [1, 2] }), { event: 'vnc://copy', payload: {} }],
    ['no payload', message({ event: 'vnc://error' }), { event: 'vnc://error', payload: {} }],
    ['text, not bytes', 'abcd', null],
    ['shorter than the length field', new ArrayBuffer(3), null],
    ['a header longer than the message', (() => { const b = message({ event: 'x' }); new DataView(b).setUint32(0, 999, true); return b; })(), null],
    ['a header length near 2^32', (() => { const b = message({ event: 'x' }); new DataView(b).setUint32(0, 0xffffffff, true); return b; })(), null],
    ['a header that is not JSON', message('{"event":'), null],
    ['an event name that is not text', message({ event: 7, payload: {} }), null],
  ])('%s', (_name, data, expected) => {
    expect(readPictureMessage(data)).toEqual(expected);
  });

  it.each([
    ['vnc://frame', { kind: 'vnc', handler: 'frame' }],
    ['rdp://size', { kind: 'rdp', handler: 'size' }],
    ['vnc://error', { kind: 'vnc', handler: 'error' }],
    ['rdp://trust-mismatch', null],
    ['vnc://framex', null],
    ['ssh://frame', null],
  ])('%s routes to %j', (event, expected) => {
    expect(screenRoute(event)).toEqual(expected);
  });
});

// The OffscreenCanvas the worker draws on: size and a 2D context that records.
class FakeOffscreen {
  width = 300;
  height = 150;
  puts: { data: number[]; x: number; y: number }[] = [];
  copies: number[][] = [];
  getContext() {
    return {
      putImageData: (img: { data: Uint8ClampedArray }, x: number, y: number) => this.puts.push({ data: Array.from(img.data), x, y }),
      drawImage: (_c: unknown, ...a: number[]) => this.copies.push(a),
    };
  }
}

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  onopen: ((e: any) => void) | null = null;
  onmessage: ((e: { data: any }) => void) | null = null;
  onclose: ((e: any) => void) | null = null;
  closed = false;
  constructor(public url: string) {}
  close() {
    this.closed = true;
  }
  // The peer: a message arrives, or the connection ends.
  receive(data: unknown) {
    this.onmessage?.({ data });
  }
  drop() {
    this.onclose?.({});
  }
}

function world() {
  const posted: ToPage[] = [];
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number; cancelled: boolean }[] = [];
  const worker = new PictureWorker({
    post: (m) => posted.push(m),
    socket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    later: (fn, ms) => {
      const t = { fn, ms, cancelled: false };
      timers.push(t);
      return t;
    },
    cancel: (t) => {
      (t as { cancelled: boolean }).cancelled = true;
    },
  });
  const fire = () => {
    const t = timers.find((x) => !x.cancelled && x.fn);
    if (!t) throw new Error('no timer pending');
    t.cancelled = true;
    t.fn();
  };
  return { worker, posted, sockets, timers, fire };
}

class FakeImageData {
  constructor(
    public data: Uint8ClampedArray,
    public width: number,
    public height: number,
  ) {}
}

describe('the picture worker', () => {
  const saved = (globalThis as any).ImageData;
  beforeEach(() => {
    (globalThis as any).ImageData = FakeImageData;
  });
  afterEach(() => {
    (globalThis as any).ImageData = saved;
  });

  it('draws its viewers screens from the socket and tells the page only sizes and errors', () => {
    const { worker, posted, sockets } = world();
    const vnc = new FakeOffscreen();
    const rdp = new FakeOffscreen();
    worker.handle({ type: 'open', url: 'ws://127.0.0.1:5/frames', token: 'a b&c' });
    worker.handle({ type: 'attach', viewer: 1, kind: 'vnc', canvas: vnc as any });
    worker.handle({ type: 'attach', viewer: 2, kind: 'rdp', canvas: rdp as any });
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe('ws://127.0.0.1:5/frames?token=a%20b%26c');
    expect(sockets[0].binaryType).toBe('arraybuffer');
    const s = sockets[0];
    s.onopen?.({});

    // Before its session is known a viewer takes its kind's events, as the page's viewer does.
    s.receive(message({ event: 'vnc://size', payload: { sessionId: 'v1', w: 2, h: 1 } }));
    expect([vnc.width, vnc.height]).toEqual([2, 1]);
    expect([rdp.width, rdp.height]).toEqual([300, 150]);
    worker.handle({ type: 'session', viewer: 1, sessionId: 'v1' });
    s.receive(message({ event: 'vnc://frame', payload: { sessionId: 'v1', x: 0, y: 0, w: 2, h: 1 } }, [1, 2, 3, 255, 4, 5, 6, 255]));
    s.receive(message({ event: 'vnc://frame', payload: { sessionId: 'v9', x: 0, y: 0, w: 1, h: 1 } }, [7, 7, 7, 255]));
    s.receive(message({ event: 'vnc://copy', payload: { sessionId: 'v1', sx: 0, sy: 0, dx: 1, dy: 0, w: 1, h: 1 } }));
    expect(vnc.puts).toEqual([{ data: [1, 2, 3, 255, 4, 5, 6, 255], x: 0, y: 0 }]);
    expect(vnc.copies).toEqual([[0, 0, 1, 1, 1, 0, 1, 1]]);
    expect(rdp.puts).toEqual([]);
    // The size once, however many frames follow; then the session's error, not another's.
    s.receive(message({ event: 'vnc://error', payload: { sessionId: 'v9', message: 'other' } }));
    s.receive(message({ event: 'vnc://error', payload: { sessionId: 'v1', message: 'The server closed the connection' } }));
    expect(posted).toEqual([
      { type: 'size', viewer: 1, w: 2, h: 1 },
      { type: 'error', viewer: 1, message: 'The server closed the connection' },
    ]);
  });

  it('draws events the page forwards from the channel (base64 pixels, made opaque) for that viewer only', () => {
    const { worker, posted } = world();
    const a = new FakeOffscreen();
    const b = new FakeOffscreen();
    worker.handle({ type: 'attach', viewer: 1, kind: 'vnc', canvas: a as any });
    worker.handle({ type: 'attach', viewer: 2, kind: 'vnc', canvas: b as any });
    worker.handle({ type: 'event', viewer: 1, event: 'vnc://size', payload: { sessionId: 's', w: 1, h: 1 } });
    worker.handle({ type: 'event', viewer: 1, event: 'vnc://frame', payload: { sessionId: 's', x: 0, y: 0, w: 1, h: 1, data: encodeBase64(new Uint8Array([9, 9, 9, 0])) } });
    // An event of another kind or a name the worker does not draw is left alone.
    worker.handle({ type: 'event', viewer: 1, event: 'rdp://frame', payload: { sessionId: 's', x: 0, y: 0, w: 1, h: 1, data: '' } });
    worker.handle({ type: 'event', viewer: 1, event: 'vnc://trust', payload: {} });
    expect(a.puts).toEqual([{ data: [9, 9, 9, 255], x: 0, y: 0 }]);
    expect(b.puts).toEqual([]);
    expect(posted).toEqual([{ type: 'size', viewer: 1, w: 1, h: 1 }]);
  });

  it('a detached viewer is drawn no more', () => {
    const { worker, sockets } = world();
    const c = new FakeOffscreen();
    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    worker.handle({ type: 'attach', viewer: 1, kind: 'vnc', canvas: c as any });
    worker.handle({ type: 'detach', viewer: 1 });
    sockets[0].receive(message({ event: 'vnc://frame', payload: { x: 0, y: 0, w: 1, h: 1 } }, [1, 1, 1, 255]));
    worker.handle({ type: 'event', viewer: 1, event: 'vnc://frame', payload: { x: 0, y: 0, w: 1, h: 1, data: '' } });
    expect(c.puts).toEqual([]);
  });

  it('opens a lost socket again, waiting longer each time up to 5 s and from the start once one opened', () => {
    const { worker, sockets, timers, fire } = world();
    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      sockets[sockets.length - 1].drop();
      waits.push(timers[timers.length - 1].ms);
      fire();
    }
    expect(waits).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
    expect(sockets).toHaveLength(8);
    sockets[7].onopen?.({});
    sockets[7].drop();
    expect(timers[timers.length - 1].ms).toBe(250);
  });

  it('close ends the socket for good: no retry, and a pending retry is cancelled', () => {
    const { worker, sockets, timers } = world();
    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    sockets[0].drop();
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(1);
    worker.handle({ type: 'close' });
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(0);

    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    expect(sockets).toHaveLength(2);
    worker.handle({ type: 'close' });
    expect(sockets[1].closed).toBe(true);
    sockets[1].drop();
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(0);
    expect(sockets).toHaveLength(2);
  });
});
