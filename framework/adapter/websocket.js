// Transport of the browser test host: a WebSocket to the page's own origin. `config` carries the
// per-run token: {token, path}.
if (location.protocol === 'http:' || location.protocol === 'https:') {
  const queue = [];
  let socket = null;
  let open = false;
  const link = makeBridge('test-host', (text) => {
    if (open) socket.send(text);
    else queue.push(text);
  });
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  socket = new WebSocket(scheme + location.host + (config.path || '/bridge') + '?token=' + encodeURIComponent(config.token));
  socket.onopen = () => {
    open = true;
    for (const text of queue.splice(0)) socket.send(text);
  };
  socket.onmessage = (e) => link.receive(String(e.data));
  socket.onclose = () => {
    open = false;
    link.fail('the connection to the Brevane test host was closed');
  };
}
