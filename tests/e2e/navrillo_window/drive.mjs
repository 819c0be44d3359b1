// Drives the running window through the web engine's DevTools protocol: signs in, adds a server and
// opens its files in Navrillo at a known rectangle, in colours no page element uses.
//   node --experimental-websocket drive.mjs PORT
const port = process.argv[2];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function pageSocket() {
  for (let i = 0; i < 100; i++) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('brevane://'));
      if (page) return page.webSocketDebuggerUrl;
    } catch {}
    await sleep(200);
  }
  throw new Error('the window never showed its page');
}

const ws = new WebSocket(await pageSocket());
await new Promise((ok, bad) => ((ws.onopen = ok), (ws.onerror = bad)));
let next = 0;
const waiting = new Map();
ws.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (waiting.has(msg.id)) waiting.get(msg.id)(msg), waiting.delete(msg.id);
};
const evaluate = (expression) =>
  new Promise((ok) => {
    const id = ++next;
    waiting.set(id, ok);
    ws.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, awaitPromise: true, returnByValue: true } }));
  }).then((m) => {
    if (m.result?.exceptionDetails) throw new Error(JSON.stringify(m.result.exceptionDetails));
    return m.result?.result?.value;
  });
const invoke = async (name, args) => {
  const answer = await evaluate(
    `window.__BREVANE_BRIDGE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(JSON.stringify(args))}).then((v) => ({ ok: v }), (e) => ({ err: String(e) }))`,
  );
  if (answer?.err !== undefined) throw new Error(`${name}: ${answer.err}`);
  return typeof answer?.ok === 'string' ? JSON.parse(answer.ok) : answer?.ok;
};

for (let i = 0; i < 100 && !(await evaluate('!!window.__BREVANE_BRIDGE__')); i++) await sleep(100);
if ((await invoke('nvl_supported', {})) !== true) throw new Error('the window reports no Navrillo');
await invoke('register', {
  input: { username: 'admin', password: 'correct horse 1', displayName: 'Ada', email: 'ada@example.com', org: { name: 'Acme', contactEmail: 'ops@acme.test' } },
});
const auth = await invoke('add_auth', { input: { name: 'login', kind: 'password', hint: 'nobody', secret: 'x' } });
const server = await invoke('add_server', {
  input: {
    name: 'alpha', host: '127.0.0.1', tags: [], group: null, os: 'linux', source: 'manual', isSandbox: false,
    access: [{ protocol: 'ssh', port: 9, authId: auth.id }], metricSource: 'ssh', pollIntervalSec: 60,
  },
});
const zoom = await evaluate('window.devicePixelRatio');
// Every colour of the view in one that nothing else on screen has.
await invoke('nvl_theme', { colors: Array(13).fill('ff00ff').join(','), dark: true, contrast: false });
await invoke('nvl_server_attach', { serverId: server.id, serverName: 'alpha', x: 200, y: 150, w: 600, h: 400 });
await sleep(1500);
console.log(JSON.stringify({ zoom, rect: { x: 200, y: 150, w: 600, h: 400 } }));
ws.close();
