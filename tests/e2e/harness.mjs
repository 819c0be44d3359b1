// Shared pieces of the browser and window tests: a tiny test runner that prints one PASS/FAIL
// line per test, Chromium from Debian through playwright-core, the test host and Xvfb as
// children that every test stops again.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const buildDir = path.resolve(process.env.BREVANE_BUILD_DIR || path.join(root, 'build'));
export const screenshotDir = path.join(buildDir, 'screenshots');
const require = createRequire(path.join(root, 'webui', 'package.json'));
export const { chromium } = require('playwright-core');

export const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

const tests = [];
export function test(name, fn) {
  tests.push({ name, fn });
}

// BREVANE_E2E_ONLY=text runs only the tests whose name contains that text (while iterating).
// BREVANE_E2E_LIST=1 prints "TEST <index> <name>" for each of them instead of running them, and
// BREVANE_E2E_INDEX=<index> runs only the test with that index: ./run starts every test in a
// process of its own that way, so tests of one file can run side by side.
export async function runAll() {
  let failed = 0;
  const only = process.env.BREVANE_E2E_ONLY;
  const index = process.env.BREVANE_E2E_INDEX;
  const chosen = tests.map((t, i) => ({ ...t, i })).filter((t) => !only || t.name.includes(only));
  if (process.env.BREVANE_E2E_LIST) {
    for (const t of chosen) console.log(`TEST ${t.i} ${t.name}`);
    return;
  }
  for (const t of chosen) {
    if (index !== undefined && String(t.i) !== index) continue;
    try {
      await t.fn();
      console.log(`PASS ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  process.exitCode = failed ? 1 : 0;
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEqual(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]);
}

// Stops a child: SIGTERM, then SIGKILL if it does not go. A child started as the leader of its own
// process group (`group`) is stopped with everything in that group.
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  const signal = (sig) => {
    try {
      if (child.group) process.kill(-child.pid, sig);
      else child.kill(sig);
    } catch {
      // Already gone.
    }
  };
  signal('SIGTERM');
  const t = setTimeout(() => signal('SIGKILL'), 5000);
  await gone;
  clearTimeout(t);
}

// Resolves with the first line of a stream that matches re.
export function waitForLine(stream, re, ms, what) {
  const rl = readline.createInterface({ input: stream });
  return withTimeout(
    new Promise((resolve, reject) => {
      rl.on('line', (line) => {
        const m = line.match(re);
        if (m) {
          resolve(m);
          rl.close();
        }
      });
      rl.on('close', () => reject(new Error(`stream ended before ${what}`)));
    }),
    ms,
    what,
  );
}

// The page-side adapter with the WebSocket transport, as Playwright's init script.
export function websocketAdapter(token) {
  const read = (f) => fs.readFileSync(path.join(root, 'framework', 'adapter', f), 'utf8');
  return `(function (config) {\n'use strict';\n${read('bridge.js')}\n${read('websocket.js')}\n})(${JSON.stringify({ token, path: '/bridge' })});`;
}

// Starts the browser test host; resolves {child, url, port, token, version, lines}. A given data
// directory is kept (the caller removes it); without one the host uses and removes a temporary one.
// extraArgs point outbound services at loopback stand-ins. The keychain items of an installation
// have fixed names, so two installations in one test would overwrite each other's items in one
// Secret Service: `ownKeyring` runs the host in a session bus of its own with its own unlocked
// keyring under a HOME of its own, all in one process group that stopChild ends. `lines(re, ms)`
// resolves with the first line of the host's output that matches re and was not taken before.
export async function startHost({ dataDir, port, extraArgs = [], ownKeyring = false } = {}) {
  const exe = path.join(buildDir, 'tests', 'e2e', 'brevane_test_host');
  const args = ['--test-host'];
  if (dataDir) args.push('--data-dir', dataDir);
  if (port) args.push('--port', String(port));
  args.push(...extraArgs);
  let child;
  if (ownKeyring) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-e2e-keyring-'));
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_RUNTIME_DIR: path.join(home, 'run') };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    for (const d of ['data', 'config', 'cache', 'run']) fs.mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
    const script = 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0" "$@"';
    child = spawn('dbus-run-session', ['--', 'bash', '-c', script, exe, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env, detached: true });
    child.group = true;
    child.once('exit', () => fs.rmSync(home, { recursive: true, force: true }));
  } else {
    child = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  }
  // Every line of output is kept, so a wait for a later one cannot miss it.
  const seen = [];
  const waiters = new Set();
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    seen.push(line);
    for (const w of waiters) w(line);
  });
  const lines = (re, ms, what = String(re)) =>
    withTimeout(
      new Promise((resolve) => {
        const i = seen.findIndex((l) => re.test(l));
        if (i >= 0) return resolve(seen.splice(i, 1)[0].match(re));
        const w = (line) => {
          const m = line.match(re);
          if (m) {
            waiters.delete(w);
            seen.splice(seen.lastIndexOf(line), 1);
            resolve(m);
          }
        };
        waiters.add(w);
      }),
      ms,
      what,
    );
  try {
    const m = await lines(/^brevane-test-host (http:\/\/127\.0\.0\.1:(\d+)\/) (\S+) (\S+)$/, 15000, 'the test host');
    return { child, url: m[1], port: Number(m[2]), token: m[3], version: m[4], lines };
  } catch (e) {
    await stopChild(child);
    throw e;
  }
}

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs, headless: true });
}

export function mkScreenshotDir() {
  fs.mkdirSync(screenshotDir, { recursive: true });
}
