// The one client object through which every page reaches the core. Inside the application window the
// commands go over the native bridge; in an ordinary browser the in-memory preview backend answers.
import { isAppScheme, nativeBridge, type NativeBridge } from '../lib/bridge';
import { COMMANDS, type CommandMethod } from './commands';
import type { Backend, BridgeEvent, DialogFilter, Json, Stop, Unlisten } from './backend';

export type { Backend, BridgeEvent, CommandFns, DialogFilter, EventFns, Json, Stop, Unlisten } from './backend';

// Event subscriptions that hand the whole payload to the handler.
export const PAYLOAD_EVENTS = {
  onVncSize: 'vnc://size',
  onVncFrame: 'vnc://frame',
  onVncCopy: 'vnc://copy',
  onVncError: 'vnc://error',
  onRdpSize: 'rdp://size',
  onRdpFrame: 'rdp://frame',
  onRdpError: 'rdp://error',
  onRdpTrustRequired: 'rdp://trust-required',
  onRdpTrustMismatch: 'rdp://trust-mismatch',
  onPatchStatus: 'patch://status',
  onScheduleRun: 'schedule://run',
  onDomainExpiry: 'domain://expiry',
  onSftpProgress: 'sftp://progress',
  onBulkProgress: 'bulk://progress',
} as const;

// The transport seen by the client: promise-based invoke with decoded values, listen answering a
// promise of the unlisten function, and the two dialogs.
export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
  openDialog(options: Record<string, unknown>): Promise<unknown>;
  saveDialog(options: Record<string, unknown>): Promise<unknown>;
}

function decode(text: string): unknown {
  if (text === undefined || text === null || text === '') return null;
  return JSON.parse(text);
}

export function bridgeTransport(bridge: NativeBridge): Transport {
  return {
    invoke(command, args = {}) {
      // The bridge rejects with the core's sentence; it is passed on untouched.
      return bridge.invoke(command, JSON.stringify(args)).then(decode);
    },
    listen(event, handler) {
      try {
        const off = bridge.listen(event, (payloadJson) => {
          let payload: unknown;
          try {
            // Screen pictures from the window's picture socket arrive already read, pixels beside.
            payload = typeof payloadJson === 'string' ? decode(payloadJson) : payloadJson;
          } catch {
            payload = payloadJson;
          }
          handler({ payload });
        });
        return Promise.resolve(off);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    // The window's own operations travel as commands with the "framework:" prefix.
    openDialog(options) {
      return bridge.invoke('framework:dialog_open', JSON.stringify(Object.freeze({ ...options }))).then(decode);
    },
    saveDialog(options) {
      return bridge.invoke('framework:dialog_save', JSON.stringify(Object.freeze({ ...options }))).then(decode);
    },
  };
}

// Builds the argument object of a command method from its parameters, in table order.
export function buildArgs(method: CommandMethod, params: unknown[]): Record<string, unknown> {
  const [, ...keys] = COMMANDS[method] as readonly string[];
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    let value = params[i];
    if (method === 'uploadToCwd' && key === 'bytes') value = toByteArray(value);
    args[key] = value;
  });
  return args;
}

function toByteArray(value: unknown): number[] {
  if (value instanceof Uint8Array) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  if (Array.isArray(value)) return value.map((v) => Number(v) & 255);
  return [];
}

// A subscription returns its stop function at once; stop waits for the registration and then removes
// it, so a stop made before the registration completes still leaves nothing behind.
function subscribe(t: Transport, event: string, handler: (e: BridgeEvent) => void, ready?: (err?: unknown) => void): Stop {
  const reg = t.listen(event, handler);
  reg.then(
    () => ready?.(),
    (err) => ready?.(err),
  );
  return () => {
    reg.then(
      (off) => {
        try {
          off();
        } catch {
          /* an unlisten failure is of no consequence */
        }
      },
      () => undefined,
    );
  };
}

// Input to a live session: keystrokes, pointer, resizes. Their order is their meaning (a reordered
// "rm" line is a different command), so per session only one of these calls is with the core at a
// time and the next leaves when the previous one has answered.
export const ORDERED_INPUT: ReadonlySet<CommandMethod> = new Set<CommandMethod>([
  'writeTerminal',
  'resizeTerminal',
  'vncPointer',
  'vncKey',
  'rdpPointer',
  'rdpKey',
  'writeSupportSession',
  'resizeSupportSession',
]);
// Text written while an earlier call is still out is joined into one write, so a fast typist does
// not pay one round trip per key.
const JOINABLE: ReadonlySet<CommandMethod> = new Set<CommandMethod>(['writeTerminal', 'writeSupportSession']);

interface QueuedInput {
  method: CommandMethod;
  params: unknown[];
  waiters: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[];
}

// One queue per session id; a queue that runs empty is removed.
export function orderedSender(send: (method: CommandMethod, params: unknown[]) => Promise<unknown>) {
  const queues = new Map<string, QueuedInput[]>();
  const pump = (key: string) => {
    const queue = queues.get(key)!;
    const item = queue[0];
    const settle = (ok: boolean, value: unknown) => {
      for (const w of item.waiters) (ok ? w.resolve : w.reject)(value);
      queue.shift();
      if (queue.length) pump(key);
      else queues.delete(key);
    };
    let sent: Promise<unknown>;
    try {
      sent = send(item.method, item.params);
    } catch (e) {
      sent = Promise.reject(e);
    }
    sent.then(
      (v) => settle(true, v),
      (e) => settle(false, e),
    );
  };
  return (method: CommandMethod, params: unknown[]): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const key = String(params[0]);
      const waiter = { resolve, reject };
      let queue = queues.get(key);
      if (!queue) {
        queue = [];
        queues.set(key, queue);
      }
      // The head of a queue is already with the core; only waiting items may be joined.
      const last = queue.length > 1 ? queue[queue.length - 1] : undefined;
      if (last && last.method === method && JOINABLE.has(method) && typeof last.params[1] === 'string' && typeof params[1] === 'string') {
        last.params = [last.params[0], (last.params[1] as string) + (params[1] as string)];
        last.waiters.push(waiter);
        return;
      }
      queue.push({ method, params, waiters: [waiter] });
      if (queue.length === 1) pump(key);
    });
}

export function createCoreClient(t: Transport): Backend {
  // Filled from the command table: each method's types are those of CommandFns.
  const client: Record<string, unknown> = {};
  const direct = (method: CommandMethod, params: unknown[]) => t.invoke(COMMANDS[method][0], buildArgs(method, params));
  const ordered = orderedSender(direct);
  for (const method of Object.keys(COMMANDS) as CommandMethod[]) {
    client[method] = ORDERED_INPUT.has(method)
      ? (...params: unknown[]) => ordered(method, params)
      : (...params: unknown[]) => direct(method, params);
  }
  client.onTerminalData = (handler: (id: string, data: string) => void, ready?: (err?: unknown) => void) =>
    subscribe(t, 'term://data', (e) => handler(e.payload?.sessionId, e.payload?.data), ready);
  client.onTerminalEnded = (handler: (id: string) => void) =>
    subscribe(t, 'term://ended', (e) => handler(e.payload?.sessionId));
  client.onSupportData = (handler: (id: string, data: string) => void) =>
    subscribe(t, 'support://data', (e) => handler(e.payload?.sessionId, e.payload?.data));
  for (const [method, event] of Object.entries(PAYLOAD_EVENTS)) {
    client[method] = (handler: (p: Json) => void) => subscribe(t, event, (e) => handler(e.payload));
  }
  client.pickSavePath = async (opts: { title?: string; defaultName?: string; filters?: DialogFilter[] }) => {
    const answer = await t.saveDialog({ title: opts.title, defaultName: opts.defaultName, filters: opts.filters });
    return typeof answer === 'string' ? answer : null;
  };
  client.pickOpenPath = async (opts: { title?: string; filters?: DialogFilter[]; start?: 'ssh' }) => {
    const answer = await t.openDialog({ title: opts.title, filters: opts.filters, multiple: false, directory: false, start: opts.start });
    return typeof answer === 'string' ? answer : null;
  };
  client.restartApp = () => t.invoke('framework:restart', {}).then(() => undefined);
  return client as unknown as Backend;
}

// Chosen once when the module loads, never switched.
const bridge = nativeBridge();
export const inApp: boolean = typeof window !== 'undefined' && bridge !== undefined;

// Under the app scheme the bridge must be there; the shell shows this as a fatal error.
export const bridgeMissing: boolean = !inApp && isAppScheme();

const transport: Transport | undefined = bridge ? bridgeTransport(bridge) : undefined;

function missingTransport(): Transport {
  const refuse = () => Promise.reject('The connection to the Brevane core is missing.');
  return { invoke: refuse, listen: refuse, openDialog: refuse, saveDialog: refuse };
}

// The pages hold this one object from the start; its methods are filled in by loadBackend(), which
// the entry module awaits before the first render. The preview backend is a module of its own, loaded
// only in a plain browser, so the application's bundle carries none of its sample data.
export const backend: Backend = {} as Backend;

let loading: Promise<Backend> | undefined;
export function loadBackend(): Promise<Backend> {
  if (!loading) {
    loading = (
      inApp
        ? Promise.resolve(createCoreClient(transport!))
        : bridgeMissing
          ? Promise.resolve(createCoreClient(missingTransport()))
          : import('../preview/demo').then((m) => m.createDemoBackend())
    ).then((impl) => Object.assign(backend, impl));
  }
  return loading;
}

// The RDP viewer talks to the bridge directly for its certificate commands.
export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return (transport ?? missingTransport()).invoke(command, args);
}
export function listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten> {
  return (transport ?? missingTransport()).listen(event, handler);
}
