import { describe, expect, it } from 'vitest';
import { bridgeTransport, buildArgs, createCoreClient, type BridgeEvent, type Transport } from './client';
import { COMMANDS } from './commands';

function recorder(answers: Record<string, () => Promise<any>> = {}) {
  const calls: [string, any][] = [];
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  let releaseListen: (() => void) | null = null;
  const t: Transport & { calls: typeof calls; emit: (ev: string, payload: any) => void; holdListen: boolean; release: () => void } = {
    calls,
    holdListen: false,
    invoke(command, args) {
      calls.push([command, args]);
      return answers[command] ? answers[command]() : Promise.resolve(null);
    },
    listen(event, handler) {
      const register = () => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      };
      if (!t.holdListen) return Promise.resolve(register());
      return new Promise((resolve) => {
        releaseListen = () => resolve(register());
      });
    },
    openDialog: (o) => answers.open ? answers.open() : Promise.resolve(o),
    saveDialog: () => (answers.save ? answers.save() : Promise.resolve(null)),
    emit(ev, payload) {
      listeners.get(ev)?.forEach((h) => h({ payload }));
    },
    release() {
      releaseListen?.();
    },
  };
  return t;
}

describe('command client', () => {
  it('sends an empty object for a method without parameters', async () => {
    const t = recorder();
    await createCoreClient(t).authState();
    expect(t.calls).toEqual([['auth_state', {}]]);
  });

  it('maps parameters onto the argument keys in order', async () => {
    const t = recorder();
    const c = createCoreClient(t);
    await c.updateServer('s1', { name: 'x' });
    await c.joinTeam('h', 8443, 'ff', 'CODE', 'u', 'p');
    expect(t.calls).toEqual([
      ['update_server', { id: 's1', patch: { name: 'x' } }],
      ['join_team', { host: 'h', port: 8443, fingerprint: 'ff', code: 'CODE', username: 'u', password: 'p' }],
    ]);
  });

  it('sends upload bytes as an array of byte values, empty for an empty buffer', () => {
    expect(buildArgs('uploadToCwd', ['t1', 'a.txt', new Uint8Array([0, 255, 7])])).toEqual({ sessionId: 't1', fileName: 'a.txt', bytes: [0, 255, 7] });
    expect(buildArgs('uploadToCwd', ['t1', 'e', new ArrayBuffer(0)]).bytes).toEqual([]);
  });

  it('passes the core sentence on untouched', async () => {
    const t = recorder({ login: () => Promise.reject('invalid username or password') });
    await expect(createCoreClient(t).login('a', 'b')).rejects.toBe('invalid username or password');
  });

  it('has one method per command of the table, all distinct commands', () => {
    const names = Object.values(COMMANDS).map((c) => c[0]);
    expect(new Set(names).size).toBe(names.length);
    const c = createCoreClient(recorder());
    for (const m of Object.keys(COMMANDS)) expect(typeof (c as any)[m]).toBe('function');
  });

  it('unwraps terminal payloads into session id and data and reports readiness', async () => {
    const t = recorder();
    const got: string[] = [];
    let ready: unknown = 'not yet';
    createCoreClient(t).onTerminalData((id, data) => got.push(`${id}:${data}`), (err) => (ready = err));
    await Promise.resolve();
    await Promise.resolve();
    expect(ready).toBeUndefined();
    t.emit('term://data', { sessionId: 'term-1', data: 'hi' });
    expect(got).toEqual(['term-1:hi']);
  });

  it('sends the folder the user chose with a download, so the core confines the file to it', async () => {
    const t = recorder();
    await createCoreClient(t).sftpDownload('s1', '/srv/a.txt', '/home/me/dl/a.txt', '/home/me/dl');
    expect(t.calls.at(-1)).toEqual([
      'sftp_download',
      { serverId: 's1', remotePath: '/srv/a.txt', localPath: '/home/me/dl/a.txt', localFolder: '/home/me/dl' },
    ]);
  });

  it('unwraps the end of a terminal into its session id', async () => {
    const t = recorder();
    const got: string[] = [];
    createCoreClient(t).onTerminalEnded((id) => got.push(id));
    await new Promise((r) => setTimeout(r, 0));
    t.emit('term://ended', { sessionId: 'term-1' });
    expect(got).toEqual(['term-1']);
  });

  it('a stop made before the registration completes leaves no handler behind', async () => {
    const t = recorder();
    t.holdListen = true;
    const got: any[] = [];
    const stop = createCoreClient(t).onScheduleRun((p) => got.push(p));
    stop();
    t.release();
    await new Promise((r) => setTimeout(r, 0));
    t.emit('schedule://run', { id: 'run-1' });
    expect(got).toEqual([]);
  });

  it('answers null from the dialogs on cancel and for anything but a single path', async () => {
    const multi = recorder({ open: () => Promise.resolve(['/a', '/b']) });
    expect(await createCoreClient(multi).pickOpenPath({ title: 't' })).toBeNull();
    const single = recorder({ open: () => Promise.resolve('/a') });
    expect(await createCoreClient(single).pickOpenPath({ title: 't' })).toBe('/a');
    expect(await createCoreClient(recorder()).pickSavePath({ title: 't', defaultName: 'x.csv' })).toBeNull();
  });
});

describe('bridge transport', () => {
  it('encodes arguments as JSON text, decodes answers and routes dialogs to the window operations', async () => {
    const seen: [string, string][] = [];
    const bridge = {
      kind: 'test',
      invoke(name: string, argsJson: string) {
        seen.push([name, argsJson]);
        if (name === 'login') return Promise.reject('invalid username or password');
        if (name === 'framework:dialog_save') return Promise.resolve('null');
        return Promise.resolve(name === 'framework:dialog_open' ? '"/tmp/key.pem"' : '{"hasUsers":true}');
      },
      listen() {
        return () => undefined;
      },
    };
    const c = createCoreClient(bridgeTransport(bridge));
    expect(await c.authState()).toEqual({ hasUsers: true });
    await expect(c.login('a', 'b')).rejects.toBe('invalid username or password');
    expect(await c.pickOpenPath({ title: 'Key', filters: [{ name: 'PEM', extensions: ['pem'] }] })).toBe('/tmp/key.pem');
    expect(await c.pickSavePath({ title: 'Export', defaultName: 'log.csv' })).toBeNull();
    expect(seen).toEqual([
      ['auth_state', '{}'],
      ['login', '{"username":"a","password":"b"}'],
      ['framework:dialog_open', '{"title":"Key","filters":[{"name":"PEM","extensions":["pem"]}],"multiple":false,"directory":false}'],
      ['framework:dialog_save', '{"title":"Export","defaultName":"log.csv"}'],
    ]);
  });
});

// A core that applies each input call when its own task finishes, after a varying number of hops: calls
// that are all out at once finish, and so land, in a different order than they were sent.
function reorderingCore() {
  const applied: [string, string, any][] = [];
  const inFlight = new Map<string, number>();
  let most = 0;
  let n = 0;
  const held = new Map<string, () => void>();
  const t: Transport = {
    invoke(command, args: any) {
      const key = String(args.sessionId);
      inFlight.set(key, (inFlight.get(key) ?? 0) + 1);
      most = Math.max(most, inFlight.get(key)!);
      const hops = (n++ * 7) % 5;
      const land = () => {
        inFlight.set(key, inFlight.get(key)! - 1);
        applied.push([key, command, args.data ?? args.size ?? args.keysym]);
        if (args.data === 'FAIL') throw 'The terminal session is closed.';
      };
      if (args.data === 'HOLD') return new Promise<void>((r) => held.set(key, r)).then(land);
      let p = Promise.resolve();
      for (let i = 0; i < hops; i++) p = p.then(() => undefined);
      return p.then(land);
    },
    listen: () => Promise.resolve(() => undefined),
    openDialog: () => Promise.resolve(null),
    saveDialog: () => Promise.resolve(null),
  };
  return { t, applied, held, most: () => most };
}

describe('session input order', () => {
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('lands keystrokes, resizes and screen keys in the order the page sent them, one call per session at a time', async () => {
    const core = reorderingCore();
    const c = createCoreClient(core.t);
    const typed = 'sudo systemctl restart nginx.service\r'.repeat(20);
    const sent: Promise<unknown>[] = [];
    for (let i = 0; i < typed.length; i++) {
      sent.push(c.writeTerminal('t1', typed[i]));
      if (i === 300) sent.push(c.resizeTerminal('t1', { cols: 120, rows: 40 }));
      sent.push(c.vncKey('v1', 0x61 + (i % 26), true));
    }
    await Promise.all(sent);
    const term = core.applied.filter(([k]) => k === 't1');
    const text = term.map(([, cmd, v]) => (cmd === 'write_terminal' ? v : '|')).join('');
    expect(text).toBe(typed.slice(0, 301) + '|' + typed.slice(301));
    const keys = core.applied.filter(([k]) => k === 'v1').map(([, , v]) => v);
    expect(keys).toEqual(Array.from({ length: typed.length }, (_, i) => 0x61 + (i % 26)));
    expect(core.most()).toBe(1);
  });

  it('a call still out holds back only its own session, and a failed call fails its callers alone', async () => {
    const core = reorderingCore();
    const c = createCoreClient(core.t);
    const first = c.writeTerminal('t1', 'HOLD');
    const queued = c.writeTerminal('t1', 'ls\r');
    await c.writeTerminal('t2', 'pwd\r');
    await settle();
    expect(core.applied).toEqual([['t2', 'write_terminal', 'pwd\r']]);
    core.held.get('t1')!();
    await Promise.all([first, queued]);
    expect(core.applied.slice(1)).toEqual([
      ['t1', 'write_terminal', 'HOLD'],
      ['t1', 'write_terminal', 'ls\r'],
    ]);
    await expect(c.writeTerminal('t3', 'FAIL')).rejects.toBe('The terminal session is closed.');
    await c.writeTerminal('t3', 'x');
    expect(core.applied.at(-1)).toEqual(['t3', 'write_terminal', 'x']);
  });
});
