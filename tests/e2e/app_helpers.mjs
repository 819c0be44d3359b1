// The pieces shared by the browser tests against the real core: the first administrator, the page
// with the bridge adapter of a host, commands straight through the bridge, and a real sshd on
// 127.0.0.1 with the test account, plus the credential and server forms that point at it.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { assert, launchChromium, mkScreenshotDir, screenshotDir, startHost, stopChild, websocketAdapter, withTimeout } from './harness.mjs';

// A screenshot function that names its files <prefix>-<name>.png under the screenshot folder.
export function shotter(prefix) {
  return (page, name) => {
    mkScreenshotDir();
    return page.screenshot({ path: path.join(screenshotDir, `${prefix}-${name}.png`) });
  };
}
const shot = shotter('real-app');

export const ADMIN = { username: 'admin', displayName: 'Ada Admin', password: 'loopback-pass-1', org: 'Loopback Ops' };
// The system account that the core's SSH suites use too (tests/support/sshd_fixture.cpp).
export const SSH_USER = 'bvtest';
export const SSH_PASSWORD = 'bv-test-Pa55';

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// One browser for a test; pages come from contexts that carry the adapter of the current host.
export async function withBrowser(fn) {
  const browser = await launchChromium();
  try {
    await fn(browser);
  } catch (e) {
    // A wait that ran out names its locator, not what stood on the screen instead: each open page's
    // text and a screenshot go with the failure.
    if (e instanceof Error) {
      const said = await pagesAtFailure(browser);
      e.message += said;
      if (e.stack) e.stack += said;
    }
    throw e;
  } finally {
    await browser.close();
  }
}

async function pagesAtFailure(browser) {
  let said = '';
  let n = 0;
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      n += 1;
      try {
        const text = await withTimeout(page.evaluate(() => document.body.innerText), 5000, 'the page text');
        said += `\n--- page ${n} (${page.url()}) showed:\n${text.replace(/\n{2,}/g, '\n').slice(0, 1200)}`;
        mkScreenshotDir();
        await page.screenshot({ path: path.join(screenshotDir, `failed-page-${n}.png`), timeout: 5000 });
      } catch (err) {
        said += `\n--- page ${n}: could not be read (${err && err.message ? err.message.split('\n')[0] : err})`;
      }
    }
  }
  return said;
}

// Uncaught page errors of every page a test opens land in `errors`.
export async function openPage(browser, host, { storageState, errors = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1320, height: 860 }, storageState });
  await context.addInitScript({ content: websocketAdapter(host.token) });
  const page = await context.newPage();
  // Several tests run at once, and each of their cores hashes passwords with Argon2id on a sign-in
  // or registration: a wait on the page gets a bound with room for that.
  page.setDefaultTimeout(60000);
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(host.url);
  return { context, page, errors };
}

// A command straight through the page's bridge: {ok, value} or {ok: false, error}.
export function invoke(page, command, args = {}) {
  return page.evaluate(
    ([c, a]) =>
      window.__BREVANE_BRIDGE__.invoke(c, JSON.stringify(a)).then(
        (text) => ({ ok: true, value: text ? JSON.parse(text) : null }),
        (error) => ({ ok: false, error: String(error) }),
      ),
    [command, args],
  );
}

export async function registerFirstAdmin(page) {
  await page.getByRole('button', { name: 'Register this machine' }).click();
  await page.getByRole('heading', { name: 'Set up the administrator account' }).waitFor();
  await page.locator('input[name=username]').fill(ADMIN.username);
  await page.locator('input[name=displayName]').fill(ADMIN.displayName);
  await page.locator('input[name=password]').fill(ADMIN.password);
  await page.locator('input[name=confirm]').fill(ADMIN.password);
  await page.locator('input[name=orgName]').fill(ADMIN.org);
  await page.locator('form button[type=submit]').click();
  await page.locator('.bv-topbar').waitFor();
}

// The administrator's sign-in form, with "Keep me signed in" set to keep.
export async function signIn(page, password, keep) {
  await page.locator('input[name=username]').fill(ADMIN.username);
  await page.locator('input[name=password]').fill(password);
  const box = page.getByLabel('Keep me signed in');
  if ((await box.isChecked()) !== keep) await box.click();
  await page.locator('form button[type=submit]').click();
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

export function sh(cmd, args, input) {
  const r = spawnSync(cmd, args, { input, encoding: 'utf8' });
  return { ok: r.status === 0, out: `${r.stdout || ''}${r.stderr || ''}` };
}

// The test account exists or is made, with its known password, as the core's SSH suites do it.
// Tests run side by side, and useradd and chpasswd may give up when another one holds the account
// files' lock: one test at a time changes them, in turn behind a lock of their own (bounded).
const accountLock = path.join(os.tmpdir(), 'brevane-e2e-account.lock');
const locked = (cmd, args, input) => sh('flock', ['-w', '60', accountLock, cmd, ...args], input);
export function ensureSshUser() {
  if (!sh('id', ['-u', SSH_USER]).ok) {
    const made = locked('useradd', ['-m', '-s', '/bin/sh', SSH_USER]);
    if (!made.ok && !sh('id', ['-u', SSH_USER]).ok) throw new Error(`could not create ${SSH_USER}: ${made.out}`);
  }
  const pw = locked('chpasswd', [], `${SSH_USER}:${SSH_PASSWORD}\n`);
  if (!pw.ok) throw new Error(`chpasswd: ${pw.out}`);
  fs.mkdirSync('/run/sshd', { recursive: true });
  const home = sh('getent', ['passwd', SSH_USER]).out.trim().split(':')[5];
  if (!home || !fs.existsSync(home)) throw new Error(`${SSH_USER} has no home folder`);
  return home;
}

// sshd on 127.0.0.1 with its own host key and configuration in a temporary folder. stop() ends it
// and every session process it forked (its own process group); newHostKey() starts it again on the
// same port with a fresh host key, as a reinstalled or impostor server would present. `extra`
// lines are added to its configuration (a ForceCommand, for instance).
export async function startSshd({ extra = [] } = {}) {
  const home = ensureSshUser();
  const dir = tempDir('brevane-e2e-sshd-');
  const key = path.join(dir, 'host_key');
  const cfg = path.join(dir, 'sshd_config');
  let child;
  // sshd runs in a process group of its own, so it would outlive this script if the script were
  // ended from outside: the exit hook takes it along.
  const alive = () => child && child.exitCode === null && child.signalCode === null;
  const killOnExit = () => {
    if (alive()) process.kill(-child.pid, 'SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  };
  process.on('exit', killOnExit);
  const end = async () => {
    if (!alive()) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      child.kill('SIGTERM');
    }
    const t = setTimeout(() => child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(t);
  };
  const stop = async () => {
    process.off('exit', killOnExit);
    await end();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const server = { home, stop };
  // A new host key, then sshd on server.port; resolves once it accepts connections.
  const launch = async () => {
    fs.rmSync(key, { force: true });
    fs.rmSync(`${key}.pub`, { force: true });
    const made = sh('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
    if (!made.ok) throw new Error(`ssh-keygen: ${made.out}`);
    // The key as SSH prints it: "SHA256:" and the unpadded base64 digest.
    server.fingerprint = sh('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${key}.pub`]).out.split(' ')[1];
    child = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', cfg], { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', (d) => (log += d));
    const deadline = Date.now() + 15000;
    while (!(await portOpen(server.port))) {
      if (child.exitCode !== null) throw new Error(`sshd ended: ${log}`);
      if (Date.now() > deadline) throw new Error(`sshd did not listen: ${log}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  server.newHostKey = async () => {
    await end();
    await launch();
  };
  try {
    server.port = await freePort();
    fs.writeFileSync(
      cfg,
      [
        `Port ${server.port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${key}`,
        `PidFile ${path.join(dir, 'sshd.pid')}`,
        'UsePAM no',
        'StrictModes no',
        'PasswordAuthentication yes',
        'KbdInteractiveAuthentication no',
        'PubkeyAuthentication no',
        'PermitRootLogin no',
        `AllowUsers ${SSH_USER}`,
        'Subsystem sftp internal-sftp',
        'LogLevel ERROR',
        ...extra,
        '',
      ].join('\n'),
    );
    await launch();
    return server;
  } catch (e) {
    await stop();
    throw e;
  }
}

// A TCP relay on 127.0.0.1 to targetPort that passes what the client sends at about bytesPerSecond
// (the answers at full speed), as a slow uplink does: a transfer through it lasts long enough to be
// watched and cancelled. stop() closes the listener and every relayed connection.
export async function startSlowProxy(targetPort, bytesPerSecond) {
  const open = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    open.add(client);
    open.add(upstream);
    const end = () => {
      client.destroy();
      upstream.destroy();
      open.delete(client);
      open.delete(upstream);
    };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
    upstream.on('data', (d) => client.write(d));
    // Each piece goes on, then the client is read again once the piece's share of the rate is over.
    client.on('data', (d) => {
      upstream.write(d);
      client.pause();
      setTimeout(() => client.resume(), Math.ceil((d.length * 1000) / bytesPerSecond));
    });
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    stop: () =>
      new Promise((resolve) => {
        for (const s of open) s.destroy();
        server.close(() => resolve());
      }),
  };
}

// Ended from outside (the runner's time limit, Ctrl-C): leave through the exit hooks of startSshd.
for (const [signal, code] of [['SIGTERM', 143], ['SIGINT', 130]]) process.once(signal, () => process.exit(code));

export async function addPasswordCredential(page, name, password, screenshot) {
  await page.locator('.bv-nav-item[data-section="auth"]').click();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add authentication' }).click();
  const dlg = page.getByRole('dialog');
  await dlg.getByPlaceholder('e.g. prod-fleet SSH key').fill(name);
  await dlg.getByLabel('Kind').selectOption('password');
  await dlg.getByLabel('SSH username').fill(SSH_USER);
  await dlg.getByLabel('Password', { exact: true }).fill(password);
  if (screenshot) await shot(page, screenshot);
  await dlg.getByRole('button', { name: 'Save to vault' }).click();
  await page.locator('.bv-toast.ok', { hasText: `Authentication "${name}" saved to vault.` }).waitFor();
  await page.locator('.bv-auth-page td', { hasText: name }).waitFor();
}

export async function addServer(page, name, port, credential, screenshot) {
  await page.locator('.bv-nav-item[data-section="servers"]').click();
  await page.locator('.bv-page-head').getByRole('button', { name: 'Add server' }).click();
  const dlg = page.getByRole('dialog');
  await dlg.getByPlaceholder('web-02').fill(name);
  await dlg.getByPlaceholder('203.0.113.40').fill('127.0.0.1');
  await dlg.getByLabel('SSH port').fill(String(port));
  await dlg.getByLabel('SSH credential').selectOption({ label: credential });
  if (screenshot) await shot(page, screenshot);
  await dlg.getByRole('button', { name: 'Add server' }).click();
  await page.locator('.bv-toast.ok', { hasText: `Added ${name}.` }).waitFor();
}

// A server record without a credential, straight through the core.
export async function addPlainServer(page, name) {
  const made = await invoke(page, 'add_server', {
    input: { name, host: '127.0.0.1', group: '', os: 'linux', source: 'manual', metricSource: 'ssh', pollIntervalSec: 15 },
  });
  assert(made.ok, `add_server: ${made.error}`);
  return made.value;
}

// A core on dataDir with the first administrator signed in and a fleet of `count` servers written
// into its store file, each a copy of one the core made itself (so every field is one the core
// writes), named server-0, server-1, ... with no metrics source: the hosts are no machines to reach.
// Resolves {host, context, page}; the caller stops the host.
// count copies of a saved server, each with its own id, name, address, tags and group.
export function fleetOf(template, count) {
  return Array.from({ length: count }, (_, i) => ({
    ...structuredClone(template),
    id: `${template.id.slice(0, -8)}${i.toString(16).padStart(8, '0')}`,
    name: `server-${i}`,
    host: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`,
    tags: ['prod', `rack-${i % 40}`],
    group: `zone-${i % 8}`,
  }));
}

// In the page: one list call through the bridge, read as the page reads it, in milliseconds.
export async function timeListCall() {
  const t0 = performance.now();
  JSON.parse(await window.__BREVANE_BRIDGE__.invoke('list_servers', '{}'));
  return performance.now() - t0;
}

// In the page: the first page of the list (what the fleet page's first screen waits for) through
// the bridge, read, in milliseconds; NaN from a core without the paged list (an older build that a
// benchmark compares with).
export async function timeFirstPageCall() {
  const t0 = performance.now();
  try {
    JSON.parse(await window.__BREVANE_BRIDGE__.invoke('list_servers_page', JSON.stringify({ offset: 0, limit: 200 })));
  } catch {
    return NaN;
  }
  return performance.now() - t0;
}

// `template(page)` may answer fields laid over the template server (made through that page before
// the copies), and `hostOf(i)` the host of copy i.
export async function startWithFleet(browser, dataDir, count, { template, hostOf } = {}) {
  let host = await startHost({ dataDir });
  try {
    const first = await openPage(browser, host);
    await registerFirstAdmin(first.page);
    const extra = template ? await template(first.page) : {};
    const made = await invoke(first.page, 'add_server', {
      input: { name: 'template', host: '10.0.0.1', group: '', os: 'linux', source: 'manual', metricSource: 'none', pollIntervalSec: 60, ...extra },
    });
    assert(made.ok, `add_server: ${made.error}`);
    await first.context.close();
    await stopChild(host.child);
    const file = path.join(dataDir, 'brevane-store.json');
    const store = JSON.parse(fs.readFileSync(file, 'utf8'));
    store.servers = fleetOf(made.value, count);
    if (hostOf) store.servers.forEach((s, i) => (s.host = hostOf(i)));
    fs.writeFileSync(file, JSON.stringify(store, null, 2), { mode: 0o600 });
    host = await startHost({ dataDir });
    const { context, page } = await openPage(browser, host);
    await signIn(page, ADMIN.password, false);
    await page.locator('.bv-topbar').waitFor();
    return { host, context, page };
  } catch (e) {
    await stopChild(host.child);
    throw e;
  }
}

export const toastOk = (page, text) => page.locator('.bv-toast.ok', { hasText: text }).first().waitFor();
export const toastBad = (page, text) => page.locator('.bv-toast.bad', { hasText: text }).first().waitFor();

// Secrets shown on screen are kept nowhere else by the page.
export async function assertNotStored(page, secrets) {
  const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + location.href);
  for (const s of secrets) assert(!kept.includes(s), `a secret reached storage or the URL: ${s.slice(0, 6)}…`);
}

// A first administrator, a password credential for the tunnel and a server "desk" on 127.0.0.1
// with SSH and VNC access, made through a window page's bridge; `must(command, args)` answers the
// command's value or throws. Answers the server record.
export async function addVncDesk(must, sshPort, vncPort) {
  await must('register', { input: { username: 'admin', displayName: 'Screen Admin', password: 'screen-pass-1', email: '', org: { name: 'Screen Ops', contactEmail: '', website: '', phone: '', address: '' } } });
  const auth = await must('add_auth', { input: { name: 'tunnel', kind: 'password', hint: SSH_USER, secret: SSH_PASSWORD } });
  return must('add_server', {
    input: {
      name: 'desk', host: '127.0.0.1', os: 'linux', source: 'manual', group: null, isSandbox: false, metricSource: 'none', pollIntervalSec: 60, tags: [],
      access: [{ protocol: 'ssh', port: sshPort, authId: auth.id }, { protocol: 'vnc', port: vncPort, authId: null }],
    },
  });
}
