// Transport of the desktop window: the one proxy object "bridge" on the QWebChannel.
{
  const queue = [];
  let proxy = null;
  // The picture socket below, while the bridge itself receives the pictures; a worker of the page
  // may take it over (takeFrames) and hand it back (releaseFrames).
  let pictures = null;
  let taken = false;
  const hasFrames = typeof frames !== 'undefined' && !!frames;
  const link = makeBridge(
    'app',
    (text) => {
      if (proxy) proxy.post(text);
      else queue.push(text);
    },
    {
      takeFrames() {
        if (!hasFrames) return null;
        taken = true;
        if (pictures) pictures.stop();
        pictures = null;
        return { url: frames.url, token: frames.token };
      },
      releaseFrames() {
        if (!hasFrames || !taken) return;
        taken = false;
        pictures = openPictures();
      },
    },
  );
  const connect = () => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      proxy = channel.objects.bridge;
      if (!proxy) {
        link.fail('the connection to the Brevane core is missing');
        return;
      }
      proxy.message.connect(link.receive);
      for (const text of queue.splice(0)) proxy.post(text);
    });
  };
  if (typeof qt !== 'undefined' && qt.webChannelTransport) {
    connect();
  } else {
    document.addEventListener('DOMContentLoaded', () => {
      if (typeof qt !== 'undefined' && qt.webChannelTransport) connect();
      else link.fail('the connection to the Brevane core is missing');
    });
  }
  // Screen pictures come over the window's picture stream when it has one (`frames`): one long
  // response of records, each its length (4 bytes, little-endian), its number in order (4 bytes;
  // one lane keeps the order by itself) and one message: a header length
  // (4 bytes, little-endian), the JSON header {event, payload} and the pixels, which reach the
  // handlers as `payload.pixels`, ready for ImageData. A lost stream is opened again; meanwhile
  // the core sends the same events over the channel.
  function readPicture(buf) {
    if (buf.byteLength < 8) return;
    const n = new DataView(buf).getUint32(4, true);
    if (8 + n > buf.byteLength) return;
    let m;
    try {
      m = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 8, n)));
    } catch (err) {
      console.error('bridge: unreadable picture message', err);
      return;
    }
    const payload = m.payload && typeof m.payload === 'object' ? m.payload : {};
    if (8 + n < buf.byteLength) payload.pixels = new Uint8ClampedArray(buf, 8 + n);
    link.dispatch(String(m.event), payload);
  }
  async function readStream(abort, opened) {
    const res = await fetch(frames.url + '?token=' + encodeURIComponent(frames.token), { signal: abort.signal, cache: 'no-store', credentials: 'omit' });
    if (!res.ok || !res.body) return;
    opened();
    const reader = res.body.getReader();
    const head = new Uint8Array(4);
    let headHave = 0;
    let record = null;
    let have = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      let i = 0;
      while (i < value.length) {
        if (!record) {
          const k = Math.min(4 - headHave, value.length - i);
          head.set(value.subarray(i, i + k), headHave);
          headHave += k;
          i += k;
          if (headHave < 4) break;
          headHave = 0;
          const n = new DataView(head.buffer).getUint32(0, true);
          if (n > 1 << 28) return;
          record = new Uint8Array(n);
          have = 0;
        }
        const k = Math.min(record.length - have, value.length - i);
        record.set(value.subarray(i, i + k), have);
        have += k;
        i += k;
        if (have === record.length) {
          const buf = record.buffer;
          record = null;
          readPicture(buf);
        }
      }
    }
  }
  function openPictures() {
    let abort = null;
    let timer = 0;
    let stopped = false;
    const open = (delay) => {
      abort = new AbortController();
      const mine = abort;
      readStream(mine, () => {
        delay = 250;
      })
        .catch(() => {})
        .finally(() => {
          mine.abort();
          if (!stopped) timer = setTimeout(() => open(Math.min(delay * 2, 5000)), delay);
        });
    };
    open(250);
    return {
      stop() {
        stopped = true;
        clearTimeout(timer);
        if (abort) abort.abort();
      },
    };
  }
  if (hasFrames) pictures = openPictures();
}
