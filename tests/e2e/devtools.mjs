// The window's page over QtWebEngine's DevTools endpoint on 127.0.0.1, driven over the Chrome
// DevTools Protocol: Playwright's connectOverCDP needs browser-context calls that QtWebEngine
// lacks, so this speaks to the page target directly. Shared by the window tests and benchmarks;
// no imports with side effects.

function bounded(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]);
}

// The page target's send and evaluate. `waitMs` is how long the endpoint may take to list the page
// (a window that is still starting); 0 asks once.
export async function devtoolsPage(port, { waitMs = 0 } = {}) {
  const deadline = Date.now() + waitMs;
  let target;
  let listed = [];
  for (;;) {
    try {
      listed = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      target = listed.find((t) => t.type === 'page' && t.url.startsWith('brevane://app/'));
    } catch (e) {
      if (waitMs === 0) throw e;
    }
    if (target || Date.now() >= deadline) break;
    await new Promise((r) => setTimeout(r, 300));
  }
  if (!target) throw new Error(`no page target of the app: ${JSON.stringify(listed)}`);
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await bounded(
    new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the DevTools socket failed'));
    }),
    10000,
    'the DevTools socket',
  );
  let next = 0;
  const waiting = new Map();
  const listeners = new Map();
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.id && waiting.has(m.id)) {
      waiting.get(m.id)(m);
      waiting.delete(m.id);
    } else if (m.method) {
      for (const fn of listeners.get(m.method) ?? []) fn(m.params, m.sessionId);
    }
  };
  // `sessionId` addresses a target attached through this page (a worker), without it the page.
  const send = (method, params = {}, sessionId) =>
    bounded(
      new Promise((resolve, reject) => {
        const id = ++next;
        waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
        ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
      }),
      15000,
      method,
    );
  // Protocol events (method name -> handler(params, sessionId)).
  const on = (method, fn) => {
    if (!listeners.has(method)) listeners.set(method, []);
    listeners.get(method).push(fn);
  };
  const evaluate = async (fn, arg, sessionId) => {
    const r = await send(
      'Runtime.evaluate',
      {
        expression: `(${fn})(${JSON.stringify(arg)})`,
        awaitPromise: true,
        returnByValue: true,
      },
      sessionId,
    );
    if (r.exceptionDetails) throw new Error(`page script failed: ${r.exceptionDetails.text} ${JSON.stringify(r.exceptionDetails.exception)}`);
    return r.result.value;
  };
  return { send, evaluate, on, close: () => ws.close() };
}
