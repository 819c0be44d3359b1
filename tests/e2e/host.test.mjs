// The front-end in Chromium against the real core through the browser test host.
import http from 'node:http';
import path from 'node:path';
import {
  assert, assertEqual, launchChromium, mkScreenshotDir, runAll, screenshotDir, startHost, stopChild, test,
  websocketAdapter,
} from './harness.mjs';

// Host, browser and page for one test; everything is stopped afterwards.
async function withPage(fn, { adapter = true } = {}) {
  const host = await startHost();
  let browser;
  try {
    browser = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1320, height: 860 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    if (adapter) await page.addInitScript({ content: websocketAdapter(host.token) });
    await fn({ host, page, errors });
  } finally {
    if (browser) await browser.close();
    await stopChild(host.child);
  }
}

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

// A WebSocket upgrade by hand (Node 20 has no WebSocket client): resolves with the status code.
function upgrade(port, { token, origin, host }) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, path: `/bridge?token=${encodeURIComponent(token)}`,
      headers: {
        Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Origin: origin, Host: host,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

test('the page renders and app_version answers through the real bridge', async () => {
  await withPage(async ({ host, page, errors }) => {
    await page.goto(host.url);
    const kind = await page.evaluate(() => window.__BREVANE_BRIDGE__ && window.__BREVANE_BRIDGE__.kind);
    assertEqual(kind, 'test-host', 'bridge kind');
    const text = await page.evaluate(() => window.__BREVANE_BRIDGE__.invoke('app_version', '{}'));
    assertEqual(JSON.parse(text), host.version, 'app_version through the bridge');
    await page.waitForFunction(() => {
      const mount = document.getElementById('root') || document.getElementById('app');
      return mount && mount.children.length > 0 && document.body.innerText.trim().length > 0;
    }, null, { timeout: 10000 });
    assertEqual(await page.title(), 'Brevane', 'page title');
    mkScreenshotDir();
    await page.screenshot({ path: path.join(screenshotDir, 'foundation-host.png') });
    assertEqual(errors.join('\n'), '', 'page errors');
  });
});

test('a failing command rejects with the core sentence as a plain string', async () => {
  await withPage(async ({ host, page }) => {
    await page.goto(host.url);
    const outcome = await page.evaluate(() =>
      window.__BREVANE_BRIDGE__.invoke('no_such_command', '{}').then(
        (v) => ({ ok: true, v }),
        (e) => ({ ok: false, type: typeof e, e }),
      ),
    );
    assert(!outcome.ok, 'an unknown command must reject');
    assertEqual(outcome.type, 'string', 'rejection type');
    assert(outcome.e.length > 0, 'the rejection carries a sentence');
    const framework = await page.evaluate(() =>
      window.__BREVANE_BRIDGE__.invoke('framework:dialog_open', '{}').then(() => 'resolved', (e) => e),
    );
    assertEqual(framework, 'the operation `framework:dialog_open` is not supported here', 'dialogs in the host');
  });
});

test('calls in flight at once each get their own answer', async () => {
  await withPage(async ({ host, page }) => {
    await page.goto(host.url);
    const answers = await page.evaluate(() =>
      Promise.allSettled(
        Array.from({ length: 20 }, (_, i) => window.__BREVANE_BRIDGE__.invoke(i % 2 ? 'app_version' : 'nope', '{}')),
      ).then((r) => r.map((x) => x.status)),
    );
    answers.forEach((status, i) => assertEqual(status, i % 2 ? 'fulfilled' : 'rejected', `call ${i}`));
  });
});

test('the policy header, the asset fallbacks and the page without the adapter', async () => {
  await withPage(
    async ({ host, page }) => {
      const index = await get(host.url);
      assertEqual(index.status, 200, 'GET /');
      assertEqual(index.headers['content-type'], 'text/html', 'type of /');
      const csp = index.headers['content-security-policy'] || '';
      const scriptSrc = csp.split('; ').find((d) => d.startsWith('script-src ')) || '';
      assert(/^script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/.test(scriptSrc), `script-src: ${scriptSrc}`);
      assert(index.body.toString().includes('<meta http-equiv="Content-Security-Policy"'), 'policy meta in the page');
      const route = await get(host.url + 'settings');
      assertEqual(route.status, 200, 'client route');
      assertEqual(route.headers['content-type'], 'text/html', 'client route type');
      const script = index.body.toString().match(/src="\.?(\/assets\/[^"]+\.js)"/);
      assert(script, 'the page names its entry script');
      const js = await get(host.url + script[1].slice(1));
      assertEqual(js.headers['content-type'], 'text/javascript', 'script type');
      assertEqual(js.headers['content-security-policy'], undefined, 'no policy on scripts');
      assertEqual((await get(host.url + 'assets/missing-abcdefgh.js')).status, 404, 'missing script');
      assertEqual((await get(host.url, { Host: `localhost:${host.port}` })).status, 421, 'foreign Host');
      // Without the init script the page has no bridge and runs as in an ordinary browser.
      await page.goto(host.url);
      assertEqual(await page.evaluate(() => typeof window.__BREVANE_BRIDGE__), 'undefined', 'no bridge');
    },
    { adapter: false },
  );
});

test('the bridge socket needs the token, the page origin and the host', async () => {
  const { startHost: start } = await import('./harness.mjs');
  const host = await start();
  try {
    const base = { token: host.token, origin: `http://127.0.0.1:${host.port}`, host: `127.0.0.1:${host.port}` };
    assertEqual(await upgrade(host.port, base), 101, 'all right');
    const cases = [
      [{ ...base, token: 'wrong' }, 403, 'wrong token'],
      [{ ...base, token: '' }, 403, 'no token'],
      [{ ...base, origin: 'http://evil.example' }, 403, 'foreign origin'],
      [{ ...base, origin: `http://localhost:${host.port}` }, 403, 'other loopback name'],
      [{ ...base, host: `evil.example:${host.port}` }, 421, 'foreign host'],
    ];
    for (const [opts, status, what] of cases) assertEqual(await upgrade(host.port, opts), status, what);
  } finally {
    await stopChild(host.child);
  }
});

await runAll();
