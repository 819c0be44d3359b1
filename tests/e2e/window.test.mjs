// The real window: build/app/brevane under its own Xvfb, with a temporary HOME and data
// directory. The page comes from the embedded assets and a call crosses the QWebChannel bridge.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {
  assert, assertEqual, buildDir, mkScreenshotDir, runAll, screenshotDir, stopChild, test, withTimeout,
} from './harness.mjs';

// Xvfb on a free display (-displayfd), stopped by the caller.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await withTimeout(
    new Promise((resolve, reject) => {
      let text = '';
      child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(':' + text.trim());
      });
      child.once('exit', () => reject(new Error('Xvfb ended before it gave a display')));
    }),
    15000,
    'Xvfb',
  );
  return { child, display };
}

// Collects the app's stderr lines and lets a test wait for one.
function lineWatcher(stream) {
  const lines = [];
  const waiters = [];
  const rl = readline.createInterface({ input: stream });
  rl.on('line', (line) => {
    lines.push(line);
    for (const w of waiters.slice()) {
      const m = line.match(w.re);
      if (m) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(m);
      }
    }
  });
  return {
    lines,
    wait(re, ms, what) {
      const seen = lines.map((l) => l.match(re)).find(Boolean);
      if (seen) return Promise.resolve(seen);
      return withTimeout(new Promise((resolve) => waiters.push({ re, resolve })), ms, what);
    },
  };
}

function appEnv(home, dataDir, display) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    BREVANE_DATA_DIR: dataDir,
    DISPLAY: display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    BREVANE_TEST_RUN: '1',
  };
}

function exitOf(child) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

test('the window shows the embedded page and a page call reaches the core', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-window-'));
  fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  const dataDir = path.join(home, 'data');
  let xvfb;
  let app;
  let second;
  try {
    xvfb = await startXvfb();
    const env = appEnv(home, dataDir, xvfb.display);
    const exe = path.join(buildDir, 'app', 'brevane');
    app = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const log = lineWatcher(app.stderr);
    const failure = exitOf(app).then((code) => {
      throw new Error(`brevane ended early with ${code}:\n${log.lines.join('\n')}`);
    });
    const race = (p) => Promise.race([p, failure]);

    await race(log.wait(/^brevane: page loaded brevane:\/\/app\/index\.html$/, 60000, 'the page to load'));
    const probe = await race(log.wait(/^page: bridge probe: app_version (".*")/, 30000, 'the bridge probe'));
    const version = JSON.parse(probe[1]);
    assert(/^\d+\.\d+\.\d+/.test(version), `version text ${version}`);
    const text = await race(log.wait(/^brevane: page text: (.+)$/, 30000, 'the page text'));
    assert(text[1].trim().length > 0, 'the page shows text');
    assertEqual(fs.statSync(dataDir).mode & 0o777, 0o700, 'data directory mode');

    // A second start on the same data directory says so and leaves.
    second = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const secondLog = lineWatcher(second.stderr);
    const code = await withTimeout(exitOf(second), 30000, 'the second instance to exit');
    assert(code !== 0, 'the second instance exits non-zero');
    assert(
      secondLog.lines.some((l) => l.includes('Brevane is already running with the data directory')),
      `second instance says why: ${secondLog.lines.join(' | ')}`,
    );

    mkScreenshotDir();
    const shot = path.join(screenshotDir, 'foundation-window.png');
    const r = spawnSync('import', ['-display', xvfb.display, '-window', 'root', shot], { timeout: 20000 });
    assertEqual(r.status, 0, `screenshot (${r.stderr})`);
    failure.catch(() => {});
  } finally {
    await stopChild(second);
    await stopChild(app);
    await stopChild(xvfb && xvfb.child);
    fs.rmSync(home, { recursive: true, force: true });
  }
});

await runAll();
