import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { encodeBase64 } from './input';
import { LANES, MAX_RECORD, PictureWorker, readPictureMessage, RecordReader, screenRoute, streamSocket, type FetchLike, type SocketLike, type ToPage } from './pictures';

// A picture socket message as the window sends it: header length, JSON header, pixels.
function message(header: unknown, pixels: number[] = []): ArrayBuffer {
  const text = new TextEncoder().encode(typeof header === 'string' ? header : JSON.stringify(header));
  const buf = new ArrayBuffer(4 + text.length + pixels.length);
  new DataView(buf).setUint32(0, text.length, true);
  new Uint8Array(buf, 4).set(text);
  new Uint8Array(buf, 4 + text.length).set(pixels);
  return buf;
}

// A record of a lane: the message's number in the page's order, then the message.
function record(seq: number, header: unknown, pixels: number[] = []): ArrayBuffer {
  const m = new Uint8Array(message(header, pixels));
  const buf = new ArrayBuffer(4 + m.length);
  new DataView(buf).setUint32(0, seq, true);
  new Uint8Array(buf, 4).set(m);
  return buf;
}

// The bytes of a lane's response: each record led by its length.
function stream(...records: ArrayBuffer[]): Uint8Array {
  const out = new Uint8Array(records.reduce((n, r) => n + 4 + r.byteLength, 0));
  let at = 0;
  for (const r of records) {
    new DataView(out.buffer).setUint32(at, r.byteLength, true);
    out.set(new Uint8Array(r), at + 4);
    at += 4 + r.byteLength;
  }
  return out;
}

describe('the picture stream', () => {
  const records = [record(0, { event: 'vnc://frame', payload: { n: 0 } }, [1, 2, 3, 4, 5, 6, 7, 8]), new ArrayBuffer(0), record(1, { event: 'vnc://copy', payload: { n: 1 } })];
  const bytes = stream(...records);
  const read = (chunks: Uint8Array[]) => {
    const reader = new RecordReader();
    const got: number[][] = [];
    for (const c of chunks) expect(reader.push(c, (r) => got.push(Array.from(new Uint8Array(r))))).toBe(true);
    return got;
  };
  const want = records.map((r) => Array.from(new Uint8Array(r)));

  it('gathers the same records however the chunks cut them', () => {
    expect(read([bytes])).toEqual(want);
    for (let cut = 0; cut <= bytes.length; cut++) expect(read([bytes.subarray(0, cut), bytes.subarray(cut)])).toEqual(want);
    expect(read(Array.from(bytes, (b) => new Uint8Array([b])))).toEqual(want);
  });

  it('gathers a large record into a buffer handed back before, of that size only', () => {
    const big = record(0, { event: 'vnc://frame', payload: {} }, Array.from({ length: 1 << 20 }, (_, i) => i & 0xff));
    const reader = new RecordReader();
    const got: ArrayBuffer[] = [];
    reader.push(stream(big), (r) => got.push(r));
    reader.recycle(got[0]);
    reader.push(stream(big, record(1, { event: 'vnc://frame', payload: {} }, Array.from({ length: (1 << 20) + 4 }, () => 9))), (r) => got.push(r));
    expect(got[1]).toBe(got[0]);
    expect(Buffer.from(got[1]).equals(Buffer.from(big))).toBe(true);
    expect(got[2]).not.toBe(got[0]);
    expect(new DataView(got[2]).getUint32(0, true)).toBe(1);
    // Buffers of sizes no longer sent give way to the newest.
    for (const r of [got[2], new ArrayBuffer((1 << 20) + 1), new ArrayBuffer((1 << 20) + 2)]) reader.recycle(r);
    reader.recycle(got[1]);
    const after: ArrayBuffer[] = [];
    reader.push(stream(big), (r) => after.push(r));
    expect(after[0]).toBe(got[1]);
  });

  it('refuses a length beyond any screen', () => {
    const head = new Uint8Array(4);
    new DataView(head.buffer).setUint32(0, MAX_RECORD + 1, true);
    expect(new RecordReader().push(head, () => {})).toBe(false);
  });

  // A response body the test writes into.
  function response(ok = true) {
    let push!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (push = c) });
    const calls: { url: string; signal: AbortSignal }[] = [];
    const fetchFn: FetchLike = (url, init) => {
      calls.push({ url, signal: init.signal });
      init.signal.addEventListener('abort', () => push.error(new Error('aborted')));
      return Promise.resolve({ ok, body });
    };
    return { fetchFn, calls, push: () => push };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('opens once the window answers, hands over each record and closes when the response ends', async () => {
    const r = response();
    const s = streamSocket('http://h/frames?x', r.fetchFn);
    const events: unknown[] = [];
    s.onopen = () => events.push('open');
    s.onmessage = (e) => events.push(Array.from(new Uint8Array(e.data)));
    s.onclose = () => events.push('close');
    await settle();
    r.push().enqueue(bytes.subarray(0, 9));
    r.push().enqueue(bytes.subarray(9));
    await settle();
    r.push().close();
    await settle();
    expect(events).toEqual(['open', ...want, 'close']);
    expect(r.calls[0].url).toBe('http://h/frames?x');
    expect(r.calls[0].signal.aborted).toBe(true);
  });

  it('close() ends the request; a refused answer closes without opening', async () => {
    const r = response();
    const s = streamSocket('http://h/frames', r.fetchFn);
    const events: string[] = [];
    s.onclose = () => events.push('close');
    await settle();
    s.close();
    await settle();
    expect(r.calls[0].signal.aborted).toBe(true);
    expect(events).toEqual(['close']);

    const refused = response(false);
    const t = streamSocket('http://h/frames', refused.fetchFn);
    const seen: string[] = [];
    t.onopen = () => seen.push('open');
    t.onclose = () => seen.push('close');
    await settle();
    expect(seen).toEqual(['close']);
  });
});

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
  recycled: ArrayBuffer[] = [];
  constructor(public url: string) {}
  close() {
    this.closed = true;
  }
  recycle(buf: ArrayBuffer) {
    this.recycled.push(buf);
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
    // One page, read over its lanes, each named in the address.
    expect(sockets).toHaveLength(LANES);
    const page = /&page=(\w+)&lane=0$/.exec(sockets[0].url)?.[1];
    expect(sockets.map((x) => x.url)).toEqual(sockets.map((_, i) => `ws://127.0.0.1:5/frames?token=a%20b%26c&page=${page}&lane=${i}`));
    expect(sockets[0].binaryType).toBe('arraybuffer');
    const [s, other] = sockets;
    s.onopen?.({});
    let seq = 0;
    const next = (header: unknown, pixels?: number[]) => record(seq++, header, pixels);

    // Before its session is known a viewer takes its kind's events, as the page's viewer does.
    s.receive(next({ event: 'vnc://size', payload: { sessionId: 'v1', w: 2, h: 1 } }));
    expect([vnc.width, vnc.height]).toEqual([2, 1]);
    expect([rdp.width, rdp.height]).toEqual([300, 150]);
    worker.handle({ type: 'session', viewer: 1, sessionId: 'v1' });
    s.receive(next({ event: 'vnc://frame', payload: { sessionId: 'v1', x: 0, y: 0, w: 2, h: 1 } }, [1, 2, 3, 255, 4, 5, 6, 255]));
    other.receive(next({ event: 'vnc://frame', payload: { sessionId: 'v9', x: 0, y: 0, w: 1, h: 1 } }, [7, 7, 7, 255]));
    other.receive(next({ event: 'vnc://copy', payload: { sessionId: 'v1', sx: 0, sy: 0, dx: 1, dy: 0, w: 1, h: 1 } }));
    expect(vnc.puts).toEqual([{ data: [1, 2, 3, 255, 4, 5, 6, 255], x: 0, y: 0 }]);
    expect(vnc.copies).toEqual([[0, 0, 1, 1, 1, 0, 1, 1]]);
    expect(rdp.puts).toEqual([]);
    // The size once, however many frames follow; then the session's error, not another's.
    s.receive(next({ event: 'vnc://error', payload: { sessionId: 'v9', message: 'other' } }));
    other.receive(next({ event: 'vnc://error', payload: { sessionId: 'v1', message: 'The server closed the connection' } }));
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
    sockets[0].receive(record(0, { event: 'vnc://frame', payload: { x: 0, y: 0, w: 1, h: 1 } }, [1, 1, 1, 255]));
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
    expect(sockets).toHaveLength(8 * LANES);
    const last = sockets.slice(-LANES);
    last[0].onopen?.({});
    last[LANES - 1].drop();
    expect(timers[timers.length - 1].ms).toBe(250);
    // Losing one lane closes the others: the page opens all again under a new name.
    expect(last.every((x) => x.closed)).toBe(true);
  });

  it('close ends the socket for good: no retry, and a pending retry is cancelled', () => {
    const { worker, sockets, timers } = world();
    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    sockets[0].drop();
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(1);
    worker.handle({ type: 'close' });
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(0);

    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    expect(sockets).toHaveLength(2 * LANES);
    worker.handle({ type: 'close' });
    expect(sockets.slice(LANES).every((x) => x.closed)).toBe(true);
    sockets[LANES].drop();
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(0);
    expect(sockets).toHaveLength(2 * LANES);
  });

  it("draws in the page's order whichever lane is ahead, and starts over when one falls too far behind", () => {
    const { worker, sockets, timers } = world();
    const c = new FakeOffscreen();
    worker.handle({ type: 'open', url: 'ws://h/frames', token: 't' });
    worker.handle({ type: 'attach', viewer: 1, kind: 'vnc', canvas: c as any });
    const [a, b] = sockets;
    const frame = (seq: number, v: number) => record(seq, { event: 'vnc://frame', payload: { x: 0, y: 0, w: 1, h: 1 } }, [v, v, v, 255]);
    b.receive(frame(1, 11));
    b.receive(frame(2, 22));
    expect(c.puts).toEqual([]);
    a.receive(frame(0, 10));
    a.receive(frame(3, 33));
    // A number seen already (or before the stream began) is not drawn twice.
    b.receive(frame(1, 99));
    expect(c.puts.map((p) => p.data[0])).toEqual([10, 11, 22, 33]);
    // Each drawn record's buffer went back to the lane that brought it.
    expect(a.recycled.map((x) => new DataView(x).getUint32(0, true))).toEqual([0, 3]);
    expect(b.recycled.map((x) => new DataView(x).getUint32(0, true))).toEqual([1, 2]);

    // A lane that sends nothing while the other runs far ahead: the stream starts over.
    for (let i = 5; i < 5 + 70; i++) b.receive(frame(i, 1));
    expect(c.puts).toHaveLength(4);
    expect(a.closed && b.closed).toBe(true);
    expect(timers.filter((t) => !t.cancelled)).toHaveLength(1);
  });
});
