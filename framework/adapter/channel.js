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
  // Screen pictures come over a WebSocket of the window when it has one (`frames`): a header
  // length (4 bytes, little-endian), the JSON header {event, payload} and the pixels, which reach
  // the handlers as `payload.pixels`, ready for ImageData. A lost socket is opened again; meanwhile
  // the core sends the same events over the channel.
  function openPictures() {
    let socket = null;
    let timer = 0;
    let stopped = false;
    const open = (delay) => {
      socket = new WebSocket(frames.url + '?token=' + encodeURIComponent(frames.token));
      socket.binaryType = 'arraybuffer';
      socket.onopen = () => {
        delay = 250;
      };
      socket.onmessage = (e) => {
        if (!(e.data instanceof ArrayBuffer) || e.data.byteLength < 4) return;
        const n = new DataView(e.data).getUint32(0, true);
        if (4 + n > e.data.byteLength) return;
        let m;
        try {
          m = JSON.parse(new TextDecoder().decode(new Uint8Array(e.data, 4, n)));
        } catch (err) {
          console.error('bridge: unreadable picture message', err);
          return;
        }
        const payload = m.payload && typeof m.payload === 'object' ? m.payload : {};
        if (4 + n < e.data.byteLength) payload.pixels = new Uint8ClampedArray(e.data, 4 + n);
        link.dispatch(String(m.event), payload);
      };
      socket.onclose = () => {
        if (!stopped) timer = setTimeout(() => open(Math.min(delay * 2, 5000)), delay);
      };
    };
    open(250);
    return {
      stop() {
        stopped = true;
        clearTimeout(timer);
        socket.onmessage = null;
        socket.close();
      },
    };
  }
  if (hasFrames) pictures = openPictures();
}
