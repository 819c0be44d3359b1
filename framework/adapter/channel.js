// Transport of the desktop window: the one proxy object "bridge" on the QWebChannel.
{
  const queue = [];
  let proxy = null;
  const link = makeBridge('app', (text) => {
    if (proxy) proxy.post(text);
    else queue.push(text);
  });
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
}
