// The browser-preview backend: the same methods as the command client, answered from in-memory sample
// data after a short delay, so the whole UI can be tried in an ordinary browser. Nothing is stored and
// nothing leaves the page.
import { COMMANDS, type CommandMethod } from '../app/commands';
import type { Backend, DialogFilter, Stop } from '../app/backend';
import { seedData, DATA_DIR } from './seed';
import { opsSimulation } from './ops';
import { encodeBase64 } from '../components/screens/input';
import { REFUSAL_EXISTS } from '../components/format';
import { cloudflareSimulation } from './cloudflare';
import { hostStatus, teamPreview } from './team-preview';

export interface DemoOptions {
  fresh?: boolean;
  // As after a start whose store file was damaged: auth_state carries the recovery notice.
  damagedStore?: boolean;
  now?: () => number;
  // While true, transfers go no further than half way; see moveBytes.
  holdTransfers?: () => boolean;
  // As after restoring a backup made on another machine: no key file an integration names is here
  // until the integration is reconnected with another.
  missingKeys?: boolean;
}

const ANSI = (code: number, text: string) => `\x1b[38;5;${code}m${text}\x1b[0m`;

export function randomId(prefix: string): string {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  let s = '';
  for (let i = 0; i < 7; i++) s += alphabet[Math.floor(Math.random() * 36)];
  return `${prefix}_${s}`;
}

// A stable, certificate-like fingerprint for a preview host: 43 base64 characters from a small hash.
export function fakeFingerprint(seed: string): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let h = 2166136261;
  let out = '';
  for (let i = 0; i < 43; i++) {
    for (const ch of seed + i) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
    out += alphabet[h % 64];
  }
  return out;
}

function uuid(): string {
  const hex = '0123456789abcdef';
  let s = '';
  for (let i = 0; i < 32; i++) s += hex[Math.floor(Math.random() * 16)];
  return `${s.slice(0, 8)}-${s.slice(8, 12)}-4${s.slice(13, 16)}-${'89ab'[Math.floor(Math.random() * 4)]}${s.slice(17, 20)}-${s.slice(20, 32)}`;
}

export function copy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

// A refusal as the core gives it: its sentence, and for a refusal the user may answer by choice its code.
export function refuse(message: string, code?: string): Promise<never> {
  return Promise.reject(code === undefined ? new Error(message) : Object.assign(new Error(message), { code }));
}

export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function localStamp(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

function severityRank(s: unknown): number {
  return s === 'error' ? 2 : s === 'warn' ? 1 : 0;
}

// djb2 over UTF-16 code units, kept to 32 bits, in base 36: the preview's stand-in for a password check.
export function passwordDigest(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

export function firstDueTime(cadence: any, now: Date): Date | null {
  const kind = cadence?.kind;
  if (kind === 'once') {
    const at = cadence.at ? new Date(cadence.at) : null;
    return at && at.getTime() > now.getTime() ? at : null;
  }
  if (kind === 'interval') return new Date(now.getTime() + Math.max(1, Number(cadence.everyMin) || 1) * 60000);
  const [hh, mm] = String(cadence?.time ?? '00:00').split(':').map((x) => Number(x) || 0);
  const at = new Date(now.getTime());
  at.setHours(hh, mm, 0, 0);
  if (kind === 'daily') {
    if (at.getTime() <= now.getTime()) at.setDate(at.getDate() + 1);
    return at;
  }
  if (kind === 'weekly') {
    const weekday = Number(cadence.weekday ?? 0);
    for (let i = 0; i < 15; i++) {
      if (at.getDay() === weekday && at.getTime() > now.getTime()) return at;
      at.setDate(at.getDate() + 1);
    }
    return null;
  }
  return null;
}

// A plausible, slowly varying sample for a preview server: each server has its own level, and the
// readings drift with the clock so the gauges move between polls.
export function sampleMetrics(srv: any, at: number): any {
  let h = 0;
  for (const ch of String(srv.id)) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  const wave = (k: number) => (Math.sin(at / 20000 + h + k) + 1) / 2;
  const windows = srv.os === 'windows';
  const memTotalGb = [4, 8, 16, 32][h % 4];
  const memPct = 25 + 50 * wave(1);
  const bigDisk = (h % 3) === 0 ? 91 : 35 + (h % 40);
  const mainTotal = 80;
  const mainPct = 20 + (h % 50);
  const disks = windows
    ? [{ mount: 'C:\\', usedGb: (mainTotal * mainPct) / 100, totalGb: mainTotal, pct: mainPct }]
    : [
        { mount: '/', usedGb: (mainTotal * mainPct) / 100, totalGb: mainTotal, pct: mainPct },
        { mount: '/data', usedGb: (500 * bigDisk) / 100, totalGb: 500, pct: bigDisk },
      ];
  return {
    serverId: srv.id,
    updatedAt: new Date(at).toISOString(),
    cpuPct: Math.round((5 + 80 * wave(0)) * 10) / 10,
    cpuCores: [2, 4, 8, 16][(h >> 3) % 4],
    memPct: Math.round(memPct * 10) / 10,
    memUsedGb: Math.round(((memTotalGb * memPct) / 100) * 10) / 10,
    memTotalGb,
    netRxKbps: Math.round(400 * wave(2) * 10) / 10,
    netTxKbps: Math.round(120 * wave(3) * 10) / 10,
    networkAvailable: true,
    uptimeSec: 86400 * (3 + (h % 40)) + (Math.floor(at / 1000) % 86400),
    disks,
  };
}

export function createDemoBackend(options: DemoOptions = {}): Backend {
  const fresh = options.fresh ?? (typeof location !== 'undefined' && new URLSearchParams(location.search).has('fresh'));
  const damagedStore =
    options.damagedStore ?? (typeof location !== 'undefined' && new URLSearchParams(location.search).has('damaged-store'));
  const now = options.now ?? (() => Date.now());
  const loadTime = now();
  const s = seedData(fresh, loadTime);
  const missingKeys = options.missingKeys ?? (typeof location !== 'undefined' && new URLSearchParams(location.search).has('missing-keys'));
  // The key path each integration came with; one it is reconnected with is taken as present.
  const restoredKeyPaths = new Map<string, string>(s.integrations.map((i: any) => [i.id, i.config?.keyPath]));
  const nowIso = () => new Date(now()).toISOString();

  const terminals = new Map<string, { serverId: string; line: string; cols: number; rows: number; ended?: boolean }>();
  const termHandlers = new Set<(id: string, data: string) => void>();
  const supportHandlers = new Set<(id: string, data: string) => void>();
  const runHandlers = new Set<(p: any) => void>();
  const patchHandlers = new Set<(p: any) => void>();
  const expiryHandlers = new Set<(p: any) => void>();
  const progressHandlers = new Set<(p: any) => void>();
  const bulkHandlers = new Set<(p: any) => void>();
  const cancelledTransfers = new Set<string>();
  const bundles = new Map<string, any>();

  const emitTerm = (id: string, data: string) => termHandlers.forEach((h) => h(id, data));
  const termEndedHandlers = new Set<(id: string) => void>();
  const screens = new Set<string>();
  const screenHandlers = {
    vncSize: new Set<(p: any) => void>(),
    vncFrame: new Set<(p: any) => void>(),
    vncCopy: new Set<(p: any) => void>(),
    vncError: new Set<(p: any) => void>(),
    rdpSize: new Set<(p: any) => void>(),
    rdpFrame: new Set<(p: any) => void>(),
    rdpError: new Set<(p: any) => void>(),
    rdpTrustRequired: new Set<(p: any) => void>(),
    rdpTrustMismatch: new Set<(p: any) => void>(),
  };
  // RDP certificate pins of the preview, keyed by host and port. The sandbox's pin is from before
  // its certificate was rotated, so its first connection shows the changed-certificate warning.
  const rdpPresented = (key: string) => `SHA256:${fakeFingerprint(key)}`;
  const rdpPins = new Map<string, string>();
  if (!fresh && s.servers.some((x: any) => x.host === '10.0.30.5')) rdpPins.set('10.0.30.5:3389', rdpPresented('10.0.30.5:3389 before rotation'));
  const rdpPending = new Map<string, { host: string; port: number; fingerprint: string }>();
  const rdpEndpoint = (serverId: string): { host: string; port: number } | string => {
    const srv = serverById(serverId);
    if (!srv) return 'server not found';
    const m = (srv.access ?? []).find((a: any) => a.protocol === 'rdp');
    if (!m) return 'no RDP access';
    return { host: srv.host, port: m.port };
  };
  // Colour bars with a moving marker band, sent as a size event and then band-sized frames.
  const paintPattern = (kind: 'vnc' | 'rdp', id: string, _name: string) => {
    screens.add(id);
    const w = 800;
    const h = 500;
    const size = kind === 'vnc' ? screenHandlers.vncSize : screenHandlers.rdpSize;
    const frame = kind === 'vnc' ? screenHandlers.vncFrame : screenHandlers.rdpFrame;
    const bars = [[192, 192, 192], [192, 192, 0], [0, 192, 192], [0, 192, 0], [192, 0, 192], [192, 0, 0], [0, 0, 192]];
    const band = (y0: number, bh: number, marker: number) => {
      const bytes = new Uint8Array(w * bh * 4);
      for (let y = 0; y < bh; y++)
        for (let x = 0; x < w; x++) {
          const o = (y * w + x) * 4;
          const c = y0 + y > h * 0.75 ? [Math.round((x / w) * 255), Math.round((x / w) * 255), Math.round((x / w) * 255)] : bars[Math.floor((x / w) * bars.length)];
          const hit = Math.abs(x - marker) < 6;
          bytes[o] = hit ? 255 : c[0];
          bytes[o + 1] = hit ? 255 : c[1];
          bytes[o + 2] = hit ? 255 : c[2];
          bytes[o + 3] = 255;
        }
      return encodeBase64(bytes);
    };
    let step = 0;
    const paint = () => {
      if (!screens.has(id)) return;
      const marker = (step * 37) % w;
      if (step === 0) {
        size.forEach((f) => f({ sessionId: id, w, h }));
        for (let y = 0; y < h; y += 100) {
          const data = band(y, 100, marker);
          frame.forEach((f) => f({ sessionId: id, x: 0, y, w, h: 100, data }));
        }
      } else {
        const data = band(h - 40, 40, marker);
        frame.forEach((f) => f({ sessionId: id, x: 0, y: h - 40, w, h: 40, data }));
      }
      step++;
      setTimeout(paint, 500);
    };
    setTimeout(paint, 200);
  };

  const addSet = <T>(set: Set<T>, h: T): Stop => {
    set.add(h);
    return () => set.delete(h);
  };

  // In-memory file trees for the file browser: one per server, and this machine's.
  type Node = { isDir: boolean; size: number; modified: number };
  const stamp = Math.floor(loadTime / 1000);
  const tree = (paths: [string, number][]): Map<string, Node> => {
    const m = new Map<string, Node>([['/', { isDir: true, size: 0, modified: stamp }]]);
    for (const [p, size] of paths) {
      const parts = p.split('/').filter(Boolean);
      for (let i = 1; i < parts.length; i++) m.set('/' + parts.slice(0, i).join('/'), { isDir: true, size: 0, modified: stamp - 86400 * i });
      m.set('/' + parts.join('/'), { isDir: size < 0, size: Math.max(0, size), modified: stamp - 3600 * parts.length });
    }
    return m;
  };
  const remoteTrees = new Map<string, Map<string, Node>>();
  const remoteFs = (serverId: string) => {
    let m = remoteTrees.get(serverId);
    if (!m) {
      m = serverById(serverId)?.os === 'windows'
        ? tree([['/C:/Users/Administrator/Desktop/report.xlsx', 48213], ['/C:/Users/Administrator/Documents', -1], ['/C:/Users/Administrator/setup.log', 9120]])
        : tree([
            ['/root/app/server.js', 18220],
            ['/root/app/package.json', 912],
            ['/root/logs/app.log', 2_400_000],
            ['/root/logs/error.log', 18_400],
            ['/root/backup', -1],
            ['/root/README.md', 2210],
            ['/etc/nginx/nginx.conf', 2656],
            ['/var/log/syslog', 5_800_000],
          ]);
      remoteTrees.set(serverId, m);
    }
    return m;
  };
  const localFs = tree([
    ['/home/you/Downloads/invoice-2041.pdf', 182_000],
    ['/home/you/Documents/runbook.md', 12_400],
    ['/home/you/deploy.sh', 1480],
    ['/home/you/Desktop', -1],
  ]);
  const norm = (p: string) => {
    const n = '/' + String(p).split('/').filter(Boolean).join('/');
    return n;
  };
  const nameOf = (p: string) => p.split('/').filter(Boolean).pop() ?? '';
  const fsList = (m: Map<string, Node>, path: string) => {
    const dir = norm(path);
    const node = m.get(dir);
    if (!node) return refuse(`${path}: no such file or directory`);
    if (!node.isDir) return refuse(`${path}: not a directory`);
    const prefix = dir === '/' ? '/' : dir + '/';
    const out = [...m.entries()]
      .filter(([p]) => p !== dir && p.startsWith(prefix) && !p.slice(prefix.length).includes('/'))
      .map(([p, n]) => ({ name: nameOf(p), path: p.replace(/^\/([A-Za-z]:)/, '$1'), isDir: n.isDir, isSymlink: false, size: n.size, modified: n.modified }));
    return Promise.resolve(out);
  };
  const fsMkdir = (m: Map<string, Node>, path: string) => {
    const p = norm(path);
    if (m.has(p)) return refuse(`${nameOf(p)} already exists`);
    m.set(p, { isDir: true, size: 0, modified: Math.floor(now() / 1000) });
    return Promise.resolve(null);
  };
  const fsRename = (m: Map<string, Node>, from: string, to: string) => {
    const a = norm(from);
    const b = norm(to);
    if (!m.has(a)) return refuse(`${from}: no such file or directory`);
    if (m.has(b)) return refuse(`${nameOf(b)} already exists`);
    for (const [p, n] of [...m.entries()])
      if (p === a || p.startsWith(a + '/')) {
        m.delete(p);
        m.set(b + p.slice(a.length), n);
      }
    return Promise.resolve(null);
  };
  const fsRemove = (m: Map<string, Node>, path: string) => {
    const a = norm(path);
    if (!m.has(a)) return refuse(`${path}: no such file or directory`);
    for (const p of [...m.keys()]) if (p === a || p.startsWith(a + '/')) m.delete(p);
    return Promise.resolve(null);
  };
  const fsCopy = (src: Map<string, Node>, from: string, dst: Map<string, Node>, to: string) => {
    const n = src.get(norm(from));
    if (!n || n.isDir) return refuse(`${from}: not a file`);
    dst.set(norm(to), { ...n, modified: Math.floor(now() / 1000) });
    return Promise.resolve(n.size);
  };

  // Transfers move at a steady 1 MB/s, report their progress like the core and stop when cancelled.
  // A page that must act on a running transfer, however slowly it gets there, sets
  // `bvPreviewHoldTransfers`: transfers then stop half way, still reporting and still cancellable,
  // and go on once it is cleared.
  const holdTransfers = options.holdTransfers ?? (() => Boolean((globalThis as any).bvPreviewHoldTransfers));
  const runningTransfers = new Set<string>();
  const moveBytes = async (serverId: string, direction: string, total: number, transferId?: string) => {
    if (!transferId) return wait(350);
    runningTransfers.add(transferId);
    try {
      let bytes = 0;
      do {
        await wait(200);
        if (cancelledTransfers.delete(transferId)) return refuse('the transfer was cancelled');
        const reach = holdTransfers() ? Math.floor(total / 2) : total;
        bytes = Math.max(bytes, Math.min(reach, bytes + 200_000));
        progressHandlers.forEach((h) => h({ transferId, serverId, direction, bytes, total }));
      } while (bytes < total);
    } finally {
      runningTransfers.delete(transferId);
    }
  };

  const userById = (id: string) => s.users.find((u: any) => u.id === id);
  const signedIn = () => (s.currentUserId ? userById(s.currentUserId) ?? null : null);
  const serverById = (id: string) => s.servers.find((x: any) => x.id === id);

  const promptFor = (serverId: string) => {
    const srv = serverById(serverId);
    const text = srv?.os === 'windows' ? 'PS C:\\>' : `root@${srv?.name ?? 'host'}:~#`;
    return `\x1b[38;5;44m${text}\x1b[0m `;
  };

  const push = (input: any) => {
    const n = {
      id: randomId('n'),
      kind: input.kind,
      title: input.title,
      body: input.body,
      severity: input.severity,
      addedAt: nowIso(),
      readAt: null,
    };
    s.notifications.unshift(n);
    s.notifications.length = Math.min(s.notifications.length, 200);
    return n;
  };

  const normalise = (sch: any) => {
    if (sch.kind === 'cloudflare') {
      sch.serverIds = [];
      sch.script = '';
    } else delete sch.cfAction;
    return sch;
  };

  const filterEvents = (filter: any = {}) => {
    const min = severityRank(filter.minSeverity ?? 'info');
    const search = String(filter.search ?? '').trim().toLowerCase();
    return s.events
      .filter((e: any) => {
        if (filter.serverId && e.meta?.serverId !== filter.serverId) return false;
        if (Array.isArray(filter.categories) && filter.categories.length && !filter.categories.includes(e.category)) return false;
        if (severityRank(e.severity) < min) return false;
        if (search && !`${e.title}`.toLowerCase().includes(search) && !`${e.body ?? ''}`.toLowerCase().includes(search)) return false;
        if (filter.user) {
          const u = typeof e.meta?.user === 'string' && e.meta.user !== '' ? e.meta.user : null;
          if (filter.user === 'local' ? u !== null : u !== filter.user) return false;
        }
        return true;
      })
      .sort((a: any, b: any) => (a.ts < b.ts ? 1 : a.ts > b.ts ? -1 : 0));
  };

  const mailConnected = () => s.integrations.some((i: any) => i.kind === 'mail' && i.status === 'connected');

  const snapshot = () => {
    const keys = [
      ...s.auths.map((a: any) => a.id),
      ...s.users.map((u: any) => `user:${u.id}`),
      ...s.integrations
        .filter((i: any) => i.status === 'connected' && (i.kind === 'ai' || i.kind === 'mail' || i.config?.authMethod === 'password'))
        .map((i: any) => i.id),
      ...s.supportTokens.filter((t: any) => t.status === 'waiting' || t.status === 'active').map((t: any) => `support:${t.id}`),
    ];
    return copy({
      servers: s.servers,
      auths: s.auths,
      knownHosts: s.knownHosts,
      integrations: s.integrations,
      users: s.users,
      passwords: s.passwords,
      org: s.org,
      schedules: s.schedules,
      scheduleRuns: s.scheduleRuns,
      mailRules: s.mailRules,
      notifications: s.notifications,
      supportTokens: s.supportTokens,
      patchStatuses: s.patchStatuses,
      patchHistory: s.patchHistory,
      logRetention: s.logRetention,
      vaultKeys: keys,
    });
  };
  const itemsOf = (snap: any) => ({
    servers: snap.servers.length,
    auths: snap.auths.length,
    integrations: snap.integrations.length,
    users: snap.users.length,
    schedules: snap.schedules.length,
    secrets: snap.vaultKeys.length,
  });

  const keptListings = new Map<string, any[]>();
  const demo: any = {
    // ---- servers, credentials and pins
    async listServers() {
      await wait(120);
      return copy(s.servers);
    },
    // Pages of the list; a kept reading is a copy of the list as it was when it began.
    async listServersPage(offset: number, limit: number, listing?: string) {
      await wait(listing ? 20 : 120);
      if (offset < 0) throw new Error('offset must not be negative');
      if (!(limit >= 1)) throw new Error('limit must be at least 1');
      let list: any[];
      let name = '';
      if (listing) {
        const kept = keptListings.get(listing);
        if (!kept) throw new Error('the server listing is no longer kept; list the servers again');
        list = kept;
        name = listing;
        if (offset + limit >= list.length) keptListings.delete(listing);
      } else {
        list = copy(s.servers);
        if (listing === '' && offset + limit < list.length) {
          name = randomId('listing');
          keptListings.set(name, list);
        }
      }
      return { listing: name, servers: copy(list.slice(offset, offset + limit)), total: list.length };
    },
    async addServer(input: any) {
      await wait(160);
      const srv = { ...copy(input), id: randomId('s'), status: 'unknown' };
      s.servers.push(srv);
      return copy(srv);
    },
    async updateServer(id: string, patch: any) {
      await wait(120);
      const srv = serverById(id);
      if (!srv) return null;
      Object.assign(srv, copy(patch));
      return copy(srv);
    },
    async removeServer(id: string) {
      await wait(120);
      s.servers = s.servers.filter((x: any) => x.id !== id);
      return null;
    },
    async pollMetrics(serverId: string) {
      await wait(140);
      const srv = serverById(serverId);
      if (!srv) return refuse('server not found');
      if (srv.status === 'down') return refuse(`${srv.name}: connection timed out`);
      if (srv.metricSource === 'none') return refuse('metrics are off for this server');
      return sampleMetrics(srv, now());
    },
    async unreadableSecrets() {
      await wait(40);
      return [];
    },
    async listAuths() {
      await wait(90);
      return copy(s.auths);
    },
    async addAuth(input: any) {
      await wait(120);
      const a = { id: randomId('a'), name: input?.name, kind: input?.kind, hint: input?.hint, addedAt: nowIso() };
      s.auths.push(a);
      return copy(a);
    },
    async updateAuth(id: string, input: any) {
      await wait(110);
      const a = s.auths.find((x: any) => x.id === id);
      if (!a) return refuse('authentication not found');
      Object.assign(a, { name: input?.name, kind: input?.kind, hint: input?.hint });
      return copy(a);
    },
    async removeAuth(id: string) {
      await wait(90);
      s.auths = s.auths.filter((x: any) => x.id !== id);
      return null;
    },
    async listKnownHosts() {
      await wait(80);
      return copy(s.knownHosts);
    },
    async removeKnownHost(host: string, port: number) {
      await wait(90);
      s.knownHosts = s.knownHosts.filter((k: any) => !(k.host === host && k.port === port));
      return null;
    },

    // ---- terminal: a mock shell
    async openTerminal(serverId: string, size?: { cols?: number; rows?: number }) {
      await wait(220);
      const id = randomId('term');
      terminals.set(id, { serverId, line: '', cols: Number(size?.cols) || 80, rows: Number(size?.rows) || 24 });
      setTimeout(() => {
        const srv = serverById(serverId);
        emitTerm(id, `${ANSI(44, `Connected to ${srv?.name ?? 'host'} (${srv?.host ?? ''})`)} — mock shell (browser preview)\r\n`);
        emitTerm(id, `${ANSI(108, `Last login: ${new Date(now()).toLocaleString()}`)}\r\n`);
        emitTerm(id, promptFor(serverId));
      }, 250);
      return id;
    },
    async writeTerminal(sessionId: string, data: string) {
      const t = terminals.get(sessionId);
      if (!t) return null;
      // As in the core: once the shell has ended, writes are refused.
      if (t.ended) return refuse('channel closed');
      for (const ch of String(data)) {
        if (ch === '\r' && t.line.trim() === 'exit') {
          t.ended = true;
          emitTerm(sessionId, '\r\nlogout\r\n');
          // As in the core: the end is announced after the shell's last output.
          termEndedHandlers.forEach((h) => h(sessionId));
          return null;
        }
        if (ch === '\r') {
          const line = t.line.trim();
          t.line = '';
          const windows = serverById(t.serverId)?.os === 'windows';
          let out: string[] = [];
          if (line === '') out = [];
          else if (line === 'ls') out = ['app  data  logs  README.md'];
          else if (line === 'stty size') out = [`${t.rows} ${t.cols}`];
          else if (line === 'whoami') out = [windows ? 'administrator' : 'root'];
          else if (line === 'uptime') out = [' 14:22:31 up 12 days,  3:14,  1 user,  load average: 0.42, 0.51, 0.48'];
          else if (line === 'df -h')
            out = ['Filesystem      Size  Used Avail Use%', '/dev/root        80G   22G   58G  28%', '/dev/data       500G  140G  360G  29%'];
          else if (line === 'free -m') out = ['               total        used        free', 'Mem:            8192        3120        5072'];
          else out = [`${line.split(/\s+/)[0]}: command mocked in browser preview`];
          emitTerm(sessionId, '\r\n' + (out.length ? out.join('\n') + '\r\n' : '') + promptFor(t.serverId));
        } else if (ch === '\x7f') {
          if (t.line.length > 0) {
            t.line = t.line.slice(0, -1);
            emitTerm(sessionId, '\b \b');
          }
        } else {
          t.line += ch;
          emitTerm(sessionId, ch);
        }
      }
      return null;
    },
    async resizeTerminal(sessionId: string, size: { cols?: number; rows?: number }) {
      const t = terminals.get(sessionId);
      if (t && size) {
        t.cols = Number(size.cols) || t.cols;
        t.rows = Number(size.rows) || t.rows;
      }
      return null;
    },
    async closeTerminal(sessionId: string) {
      terminals.delete(sessionId);
      return null;
    },
    async uploadToCwd(sessionId: string, fileName: string, bytes: ArrayLike<number> | ArrayBuffer) {
      await wait(400);
      const n = bytes instanceof ArrayBuffer ? bytes.byteLength : (bytes?.length ?? 0);
      const t = terminals.get(sessionId);
      emitTerm(sessionId, `\r\n${ANSI(108, `↑ uploaded ${fileName} (${n} bytes) → ~/${fileName}`)}\r\n${promptFor(t?.serverId ?? '')}`);
      return `~/${fileName}`;
    },
    onTerminalData(handler: (id: string, data: string) => void, ready?: (err?: unknown) => void): Stop {
      const stop = addSet(termHandlers, handler);
      if (ready) queueMicrotask(() => ready());
      return stop;
    },
    onTerminalEnded(handler: (id: string) => void): Stop {
      return addSet(termEndedHandlers, handler);
    },
    onSupportData(handler: (id: string, data: string) => void): Stop {
      return addSet(supportHandlers, handler);
    },

    // ---- screens: each session paints a synthesised test pattern through the same events as the core
    async openVnc(serverId: string) {
      await wait(120);
      if (!serverById(serverId)) return refuse('server not found');
      const id = randomId('vnc');
      paintPattern('vnc', id, serverById(serverId)?.name ?? 'host');
      return id;
    },
    async openRdp(serverId: string) {
      await wait(120);
      const srv = serverById(serverId);
      if (!srv) return refuse('server not found');
      const m = (srv.access ?? []).find((a: any) => a.protocol === 'rdp');
      if (!m) return refuse('server has no RDP access method');
      if (!m.authId) return refuse("no authentication bound to this server's RDP access");
      const id = `rdp-${uuid()}`;
      const key = `${srv.host}:${m.port}`;
      const presented = rdpPresented(key);
      const pinned = rdpPins.get(key);
      // The certificate checks of the real engine: an unknown certificate waits for the user's trust,
      // one that differs from its pin is refused outright.
      if (pinned === undefined) {
        rdpPending.set(key, { host: srv.host, port: m.port, fingerprint: presented });
        screenHandlers.rdpTrustRequired.forEach((f) => f({ sessionId: id, host: srv.host, port: m.port, fingerprint: presented }));
        const message = `RDP connect ${key} failed: RDP certificate needs explicit trust for ${key} (${presented})`;
        screenHandlers.rdpError.forEach((f) => f({ sessionId: id, message }));
        return refuse(message);
      }
      if (pinned !== presented) {
        screenHandlers.rdpTrustMismatch.forEach((f) =>
          f({ sessionId: id, host: srv.host, port: m.port, expectedFingerprint: pinned, presentedFingerprint: presented }),
        );
        const message = `RDP connect ${key} failed: RDP certificate fingerprint changed for ${key}; expected ${pinned}, received ${presented}. Connection refused.`;
        screenHandlers.rdpError.forEach((f) => f({ sessionId: id, message }));
        return refuse(message);
      }
      paintPattern('rdp', id, srv.name ?? 'host');
      return id;
    },
    async pendingRdpCertificates(serverId: string) {
      await wait(90);
      const t = rdpEndpoint(serverId);
      if (typeof t === 'string') return refuse(t);
      const p = rdpPending.get(`${t.host}:${t.port}`);
      return p ? [copy(p)] : [];
    },
    async trustRdpCertificate(serverId: string, fingerprint: string) {
      await wait(120);
      const t = rdpEndpoint(serverId);
      if (typeof t === 'string') return refuse(t);
      const key = `${t.host}:${t.port}`;
      const p = rdpPending.get(key);
      if (!p || p.fingerprint !== fingerprint) return refuse('RDP trust request is no longer pending or its fingerprint changed');
      const pinned = rdpPins.get(key);
      if (pinned !== undefined && pinned !== fingerprint) return refuse('could not save RDP trust pin: RDP certificate fingerprint changed');
      rdpPins.set(key, fingerprint);
      rdpPending.delete(key);
      return null;
    },
    async resetRdpCertificate(serverId: string, expectedFingerprint: string) {
      await wait(120);
      const t = rdpEndpoint(serverId);
      if (typeof t === 'string') return refuse(t);
      const key = `${t.host}:${t.port}`;
      const pinned = rdpPins.get(key);
      if (pinned === undefined) return refuse(`no RDP certificate pin for ${key}`);
      if (pinned !== expectedFingerprint) return refuse('RDP pin changed since the confirmation was shown; reload before resetting.');
      rdpPins.delete(key);
      rdpPending.delete(key);
      return null;
    },
    async vncPointer() { return null; },
    async vncKey() { return null; },
    async closeVnc(sessionId: string) { screens.delete(sessionId); return null; },
    async rdpPointer() { return null; },
    async rdpKey() { return null; },
    async closeRdp(sessionId: string) { screens.delete(sessionId); return null; },
    onVncSize: (h: (p: any) => void) => addSet(screenHandlers.vncSize, h),
    onVncFrame: (h: (p: any) => void) => addSet(screenHandlers.vncFrame, h),
    onVncCopy: (h: (p: any) => void) => addSet(screenHandlers.vncCopy, h),
    onVncError: (h: (p: any) => void) => addSet(screenHandlers.vncError, h),
    onRdpSize: (h: (p: any) => void) => addSet(screenHandlers.rdpSize, h),
    onRdpFrame: (h: (p: any) => void) => addSet(screenHandlers.rdpFrame, h),
    onRdpError: (h: (p: any) => void) => addSet(screenHandlers.rdpError, h),
    onRdpTrustRequired: (h: (p: any) => void) => addSet(screenHandlers.rdpTrustRequired, h),
    onRdpTrustMismatch: (h: (p: any) => void) => addSet(screenHandlers.rdpTrustMismatch, h),
    onPatchStatus: (h: (p: any) => void) => addSet(patchHandlers, h),
    onScheduleRun: (h: (p: any) => void) => addSet(runHandlers, h),
    onDomainExpiry: (h: (p: any) => void) => addSet(expiryHandlers, h),
    onSftpProgress: (h: (p: any) => void) => addSet(progressHandlers, h),
    onBulkProgress: (h: (p: any) => void) => addSet(bulkHandlers, h),

    // ---- users and sign-in
    async authState() {
      await wait(120);
      const orgName = String(s.org?.name ?? '').trim();
      return {
        hasUsers: s.users.length > 0,
        currentUser: copy(signedIn()),
        ...(orgName ? { orgName } : {}),
        dataDir: DATA_DIR,
        ...(damagedStore
          ? {
              storeRecovery: {
                copyPath: `${DATA_DIR}/store.json.corrupt-20260101T000000Z`,
                message: `The data file was damaged when Brevane started. Its contents were kept in ${DATA_DIR}/store.json.corrupt-20260101T000000Z and a new, empty store was started; nothing was overwritten.`,
              },
            }
          : {}),
      };
    },
    async login(username: string, password: string) {
      const name = String(username ?? '').trim().toLowerCase();
      const u = s.users.find((x: any) => x.username.toLowerCase() === name && s.passwords[x.id] === password);
      if (!u) {
        await wait(1000);
        return refuse('invalid username or password');
      }
      await wait(180);
      s.currentUserId = u.id;
      return copy(u);
    },
    async logout() {
      await wait(80);
      s.currentUserId = null;
      s.rememberedUserId = null;
      return null;
    },
    async rememberSession() {
      await wait(60);
      if (!s.currentUserId) return refuse('sign in to continue');
      s.rememberedUserId = s.currentUserId;
      return null;
    },
    async resumeSession() {
      await wait(90);
      const u = s.rememberedUserId ? userById(s.rememberedUserId) : undefined;
      if (!u) {
        s.rememberedUserId = null;
        return null;
      }
      s.currentUserId = u.id;
      return copy(u);
    },
    async register(input: any) {
      await wait(200);
      if (s.users.length > 0) return refuse('registration is closed — ask your admin for an account');
      const username = String(input?.username ?? '').trim();
      if (!username) return refuse('Username is required.');
      if (String(input?.password ?? '').length < 8) return refuse('Password must be at least 8 characters.');
      const org = input?.org ?? {};
      if (!String(org.name ?? '').trim()) return refuse('Organization name is required.');
      const u = {
        id: randomId('u'),
        username,
        displayName: String(input?.displayName ?? '').trim() || username,
        email: String(input?.email ?? '').trim(),
        role: 'admin',
        addedAt: nowIso(),
      };
      s.users.push(u);
      s.passwords[u.id] = input.password;
      s.org = {
        name: String(org.name ?? '').trim(),
        contactEmail: String(org.contactEmail ?? '').trim(),
        website: String(org.website ?? '').trim(),
        phone: String(org.phone ?? '').trim(),
        address: String(org.address ?? '').trim(),
        addedAt: nowIso(),
      };
      s.currentUserId = u.id;
      return copy(u);
    },
    async appleSignInAvailable() {
      return true;
    },
    async appleSignIn() {
      await wait(500);
      const appleId = 'preview-apple-user';
      const linked = s.users.find((u: any) => u.appleUserId === appleId);
      if (linked) {
        s.currentUserId = linked.id;
        return copy(linked);
      }
      if (s.users.length > 0)
        return refuse('No account on this device is linked to that Apple ID. Sign in with your password instead.');
      const u = {
        id: randomId('user'),
        username: 'sample.admin',
        displayName: 'Sample Admin',
        email: 'admin@example.com',
        role: 'admin',
        addedAt: nowIso(),
        appleUserId: appleId,
      };
      s.users.push(u);
      s.currentUserId = u.id;
      return copy(u);
    },
    async listUsers() {
      await wait(80);
      return copy(s.users);
    },
    async addUser(input: any) {
      await wait(150);
      const username = String(input?.username ?? '').trim();
      if (!username) return refuse('Username is required.');
      if (s.users.some((u: any) => u.username.toLowerCase() === username.toLowerCase()))
        return refuse(`Username "${username}" is already taken.`);
      const u = {
        id: randomId('u'),
        username,
        displayName: username,
        email: '',
        role: s.users.length === 0 ? 'admin' : input?.role === 'admin' ? 'admin' : 'member',
        addedAt: nowIso(),
      };
      s.users.push(u);
      s.passwords[u.id] = String(input?.password ?? '');
      return copy(u);
    },
    async removeUser(id: string) {
      await wait(110);
      const u = userById(id);
      if (!u) return refuse('User not found.');
      if (u.role === 'admin' && s.users.filter((x: any) => x.role === 'admin').length === 1)
        return refuse('Cannot remove the last admin.');
      s.users = s.users.filter((x: any) => x.id !== id);
      delete s.passwords[id];
      return null;
    },
    async updateUserRole(id: string, role: string) {
      await wait(110);
      const u = userById(id);
      if (!u) return refuse('User not found.');
      if (u.role === 'admin' && role !== 'admin' && s.users.filter((x: any) => x.role === 'admin').length === 1)
        return refuse('Cannot demote the last admin.');
      u.role = role;
      return copy(u);
    },
    async getCurrentUser() {
      await wait(70);
      return copy(signedIn());
    },
    async getMyPermissions() {
      await wait(70);
      const u = signedIn();
      if (!u) return refuse('sign in to continue');
      const all = ['metrics', 'logs', 'terminal', 'files', 'commands', 'patch'];
      if (u.role === 'admin') return s.servers.map((x: any) => ({ serverId: x.id, features: all, writable: true }));
      const m = s.member;
      if (m.host && (m.ownerId === u.id || m.username === u.username))
        return s.servers
          .filter((x: any) => x.fromBrevane)
          .map((x: any) => ({ serverId: x.id, features: copy(m.features ?? []), writable: m.level === 'write' }));
      const grant = s.team.access.find((g: any) => g.userId === u.id);
      if (!grant) return [];
      return grant.serverIds.map((id: string) => ({ serverId: id, features: copy(grant.features), writable: grant.level === 'write' }));
    },
    async updateUserProfile(id: string, patch: any) {
      await wait(120);
      const u = userById(id);
      if (!u) return refuse('User not found.');
      if (patch && 'displayName' in patch) u.displayName = patch.displayName;
      if (patch && 'email' in patch) u.email = patch.email;
      return copy(u);
    },
    async changeUserPassword(id: string, current: string, next: string) {
      await wait(180);
      if (!userById(id)) return refuse('User not found.');
      if (!next) return refuse('New password must not be empty.');
      if (s.passwords[id] !== undefined && s.passwords[id] !== current) return refuse('Current password is incorrect.');
      s.passwords[id] = next;
      return null;
    },

    // ---- organisation
    async getOrgProfile() {
      await wait(80);
      return copy(s.org);
    },
    async updateOrgProfile(patch: any) {
      await wait(130);
      for (const [k, v] of Object.entries(patch ?? {})) if (v !== undefined && v !== null && k !== 'addedAt') s.org[k] = v;
      return copy(s.org);
    },
    async openBrevane(path: string) {
      if (typeof window !== 'undefined') window.open(`https://www.morvenly.com${String(path ?? '')}`, '_blank', 'noopener');
      return null;
    },

    // ---- notifications
    async listNotifications() {
      await wait(60);
      return copy(s.notifications);
    },
    async pushNotification(input: any) {
      await wait(50);
      return copy(push(input ?? {}));
    },
    async markNotificationRead(id: string) {
      await wait(40);
      const n = s.notifications.find((x: any) => x.id === id);
      if (n && !n.readAt) n.readAt = nowIso();
      return null;
    },
    async markAllNotificationsRead() {
      await wait(60);
      const at = nowIso();
      s.notifications.forEach((n: any) => {
        if (!n.readAt) n.readAt = at;
      });
      return null;
    },
    async unreadCount() {
      await wait(30);
      return s.notifications.filter((n: any) => !n.readAt).length;
    },

    // ---- schedules
    async listSchedules() {
      await wait(110);
      return copy(s.schedules);
    },
    async addSchedule(input: any) {
      await wait(150);
      const sch = normalise({ ...copy(input), id: randomId('sch'), addedAt: nowIso() });
      delete sch.nextRunAt;
      if (sch.enabled) {
        const due = firstDueTime(sch.cadence, new Date(now()));
        if (!due) return refuse('a one-time schedule needs a run time in the future');
        sch.nextRunAt = due.toISOString();
      }
      s.schedules.push(sch);
      return copy(sch);
    },
    async updateSchedule(id: string, patch: any) {
      await wait(130);
      const sch = s.schedules.find((x: any) => x.id === id);
      if (!sch) return refuse('Schedule not found.');
      const before = { cadence: JSON.stringify(sch.cadence), enabled: sch.enabled };
      const next = normalise({ ...sch, ...copy(patch), id: sch.id, addedAt: sch.addedAt });
      const changed =
        (patch && 'cadence' in patch && JSON.stringify(patch.cadence) !== before.cadence) ||
        (patch && 'enabled' in patch && patch.enabled !== before.enabled);
      if (changed) {
        delete next.nextRunAt;
        if (next.enabled) {
          const due = firstDueTime(next.cadence, new Date(now()));
          if (!due) return refuse('a one-time schedule needs a run time in the future');
          next.nextRunAt = due.toISOString();
        }
      }
      Object.keys(sch).forEach((k) => delete sch[k]);
      Object.assign(sch, next);
      return copy(sch);
    },
    async removeSchedule(id: string) {
      await wait(110);
      s.schedules = s.schedules.filter((x: any) => x.id !== id);
      s.scheduleRuns = s.scheduleRuns.filter((r: any) => r.scheduleId !== id);
      return null;
    },
    async listScheduleRuns(scheduleId: string) {
      await wait(90);
      return copy(s.scheduleRuns.filter((r: any) => r.scheduleId === scheduleId));
    },
    async runScheduleNow(id: string) {
      const sch = s.schedules.find((x: any) => x.id === id);
      if (!sch) return refuse('Schedule not found.');
      const startedAt = nowIso();
      await wait(600);
      let results: any[];
      if (sch.kind === 'cloudflare') {
        const a = sch.cfAction ?? {};
        const label = a.kind === 'ssl' ? `SSL → ${a.mode}` : (a.op ?? 'batch');
        results = (a.zoneIds ?? []).map((zid: string) => ({
          target: s.zones.find((z: any) => z.id === zid)?.name ?? zid,
          ok: true,
          detail: `${label} applied`,
        }));
      } else {
        results = (sch.serverIds ?? []).map((sid: string) => {
          const srv = serverById(sid);
          const down = srv?.status === 'down';
          return { target: srv?.name ?? sid, ok: !down, detail: down ? 'ssh: connect to host timed out' : 'exit 0' };
        });
      }
      const okCount = results.filter((r) => r.ok).length;
      const ok = results.length > 0 && okCount === results.length;
      const message = results.length === 0 ? 'no targets' : `${okCount}/${results.length} ${sch.kind === 'cloudflare' ? 'zones' : 'servers'} succeeded`;
      const run = { id: randomId('run'), scheduleId: sch.id, startedAt, finishedAt: nowIso(), ok, missed: false, message, results };
      s.scheduleRuns.unshift(run);
      s.scheduleRuns.length = Math.min(s.scheduleRuns.length, 200);
      sch.lastRun = { at: run.finishedAt, ok, missed: false, message };
      runHandlers.forEach((h) => h(copy(run)));
      push({
        kind: 'schedule',
        title: ok ? `Schedule "${sch.name}" ran` : `Schedule "${sch.name}" failed`,
        body: message,
        severity: ok ? 'info' : 'error',
      });
      return copy(run);
    },

    // ---- event log and mail rules
    async listLogEvents(filter: any = {}) {
      await wait(90);
      const all = filterEvents(filter);
      const offset = Math.max(0, Number(filter?.offset ?? 0) || 0);
      const limit = Math.max(1, Number(filter?.limit ?? 100) || 100);
      return { events: copy(all.slice(offset, offset + limit)), total: all.length, retentionMonths: s.logRetention };
    },
    async exportLogEvents(filter: any, _format: string, path: string) {
      await wait(300);
      filterEvents(filter);
      return path;
    },
    async purgeLogEvents() {
      await wait(250);
      const cut = new Date(loadTime);
      cut.setMonth(cut.getMonth() - s.logRetention);
      const dropped = s.events.filter((e: any) => new Date(e.ts).getTime() < cut.getTime());
      s.events = s.events.filter((e: any) => new Date(e.ts).getTime() >= cut.getTime());
      return new Set(dropped.map((e: any) => String(e.ts).slice(0, 7))).size;
    },
    async setLogRetention(months: number) {
      await wait(80);
      const m = Math.floor(Number(months));
      if (!Number.isFinite(m) || m < 1 || m > 24) return refuse('Retention must be between 1 and 24 months.');
      s.logRetention = m;
      return null;
    },
    async listMailRules() {
      await wait(90);
      return copy(s.mailRules);
    },
    async addMailRule(input: any) {
      await wait(140);
      if (!Array.isArray(input?.recipients)) return refuse('invalid recipients');
      const r = { ...copy(input), id: randomId('mr'), addedAt: nowIso() };
      s.mailRules.push(r);
      return copy(r);
    },
    async updateMailRule(id: string, patch: any) {
      await wait(120);
      const r = s.mailRules.find((x: any) => x.id === id);
      if (!r) return refuse('Alert rule not found.');
      const next = { ...r, ...copy(patch), id: r.id, addedAt: r.addedAt };
      if (!Array.isArray(next.recipients)) return refuse('invalid recipients');
      Object.assign(r, next);
      return copy(r);
    },
    async removeMailRule(id: string) {
      await wait(100);
      s.mailRules = s.mailRules.filter((x: any) => x.id !== id);
      return null;
    },
    async testMailRule(id: string) {
      const r = s.mailRules.find((x: any) => x.id === id);
      if (!r) return refuse('Alert rule not found.');
      if (!mailConnected()) return refuse('Mail integration is not connected.');
      await wait(500);
      return `sent to ${r.recipients.join(', ')}`;
    },
    async sendTestMail(to: string) {
      if (!mailConnected()) return refuse('Mail integration is not connected.');
      await wait(500);
      const mail = s.integrations.find((i: any) => i.kind === 'mail');
      const given = String(to ?? '').trim();
      const list = given
        ? [given]
        : String(mail?.config?.to ?? '')
            .split(',')
            .map((x) => x.trim())
            .filter(Boolean);
      if (list.length === 0) return refuse('No recipients configured — set default recipients on the Mail integration.');
      return `sent to ${list.join(', ')}`;
    },

    // ---- files and dialogs
    async nvlSupported() {
      return false;
    },
    async sftpOpen(serverId: string) {
      await wait(200);
      const srv = serverById(serverId);
      if (!srv) return refuse('server not found');
      if (!(srv.access ?? []).some((a: any) => a.protocol === 'ssh' && a.authId)) return refuse('Bind a compatible authentication in Access before connecting');
      return srv.os === 'windows' ? 'C:/Users/Administrator' : '/root';
    },
    async sftpList(serverId: string, path: string) {
      await wait(120);
      return fsList(remoteFs(serverId), path);
    },
    async sftpMkdir(serverId: string, path: string) {
      await wait(90);
      return fsMkdir(remoteFs(serverId), path);
    },
    async sftpRename(serverId: string, from: string, to: string, replace?: boolean) {
      await wait(90);
      const fs = remoteFs(serverId);
      const taken = norm(to) !== norm(from) ? fs.get(norm(to)) : undefined;
      if (taken && !replace) return refuse(`${to} already exists; choose a new name or explicitly select Replace`, REFUSAL_EXISTS);
      if (taken?.isDir) return refuse(`${to} already exists as a directory; a folder is never replaced, so it was left untouched. Choose a new name.`);
      if (taken) fs.delete(norm(to));
      return fsRename(fs, from, to);
    },
    async sftpRemove(serverId: string, path: string) {
      await wait(90);
      return fsRemove(remoteFs(serverId), path);
    },
    async sftpDownload(serverId: string, remotePath: string, localPath: string, _localFolder?: string, transferId?: string, replace?: boolean) {
      if (!replace && localFs.has(norm(localPath))) return refuse(`${localPath} already exists; choose Replace to overwrite it`, REFUSAL_EXISTS);
      await moveBytes(serverId, 'download', remoteFs(serverId).get(norm(remotePath))?.size ?? 0, transferId);
      return fsCopy(remoteFs(serverId), remotePath, localFs, localPath);
    },
    async sftpUpload(serverId: string, localPath: string, remotePath: string, transferId?: string, replace?: boolean) {
      if (!replace && remoteFs(serverId).has(norm(remotePath))) return refuse(`${remotePath} already exists; choose a new name or explicitly select Replace`, REFUSAL_EXISTS);
      await moveBytes(serverId, 'upload', localFs.get(norm(localPath))?.size ?? 0, transferId);
      return fsCopy(localFs, localPath, remoteFs(serverId), remotePath);
    },
    async sftpCancel(transferId: string) {
      if (!runningTransfers.has(transferId)) return false;
      cancelledTransfers.add(transferId);
      return true;
    },
    async sftpClose() {
      return null;
    },
    async localHome() {
      return '/home/you';
    },
    async localList(path: string) {
      await wait(60);
      return fsList(localFs, path);
    },
    async localMkdir(path: string) {
      await wait(60);
      return fsMkdir(localFs, path);
    },
    async localRename(from: string, to: string) {
      await wait(60);
      return fsRename(localFs, from, to);
    },
    async localRemove(path: string) {
      await wait(60);
      return fsRemove(localFs, path);
    },
    async pickSavePath(opts: { defaultName?: string; filters?: DialogFilter[] } = {}) {
      await wait(200);
      return `~/Downloads/${opts.defaultName || `brevane-${localStamp(new Date(now()))}`}`;
    },
    async restartApp() {
      location.reload();
    },
    async pickOpenPath(opts: { filters?: DialogFilter[] } = {}) {
      await wait(200);
      const ext = opts.filters?.[0]?.extensions?.[0];
      if (ext === 'bvbundle') return '~/Downloads/brevane-backup.bvbundle';
      if (ext === 'pem') return '~/Downloads/transfer-key.pem';
      return '~/.ssh/id_ed25519';
    },
    async readPickedTextFile(path: string) {
      await wait(200);
      return [
        '-----BEGIN OPENSSH PRIVATE KEY-----',
        'VGhpcyBpcyBhIGJyb3dzZXItcHJldmlldyBtb2NrIGtleSBmaWxlLA==',
        'bm90IGEgcmVhbCBzZWNyZXQu',
        `-----END OPENSSH PRIVATE KEY----- (${path})`,
      ].join('\n');
    },

    // ---- backup bundles and Google Drive
    async exportBackup(opts: any = {}) {
      if (opts.mode !== 'password' && opts.mode !== 'certificate') return refuse('Unknown protection mode.');
      if (opts.mode === 'password' && String(opts.password ?? '').length < 8) return refuse('Password must be at least 8 characters.');
      await wait(800);
      const base =
        (String(opts.label ?? '').trim().replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '') || 'brevane') +
        '-' +
        localStamp(new Date(now()));
      // Two exports within one second share a stem: the later takes "-2", "-3", ... like the core's.
      let stem = base;
      for (let n = 2; bundles.has(`~/Downloads/${stem}.bvbundle`); n++) stem = `${base}-${n}`;
      const bundlePath = `~/Downloads/${stem}.bvbundle`;
      const keyPath = opts.mode === 'certificate' ? `~/Downloads/${stem}.bvkey.pem` : null;
      const snap = snapshot();
      const bytes = Math.round(JSON.stringify(snap).length * 0.58) + 1024;
      bundles.set(bundlePath, { mode: opts.mode, digest: passwordDigest(String(opts.password ?? '')), keyPath, bytes, at: nowIso(), snap });
      return { bundlePath, keyPath, mode: opts.mode, bytes, items: itemsOf(snap) };
    },
    async importBackup(opts: any = {}) {
      const path = String(opts.path ?? '').trim();
      if (!path) return refuse('Choose the .bvbundle file to import.');
      const b = bundles.get(path);
      if (!b) return refuse('No bundle at that path. Export one first — this browser preview only knows bundles added in this session.');
      if (b.mode === 'password' && !opts.password)
        return refuse('This bundle is protected with a password — enter the password used at export.');
      if (b.mode === 'certificate' && !opts.keyPath)
        return refuse('This bundle is protected with a certificate — provide its private-key file (.bvkey.pem).');
      await wait(800);
      if (b.mode === 'password' && passwordDigest(String(opts.password)) !== b.digest) return refuse('wrong password or corrupt bundle');
      if (b.mode === 'certificate' && opts.keyPath !== b.keyPath) return refuse('wrong key file or corrupt bundle');
      const snap = copy(b.snap);
      Object.assign(s, {
        servers: snap.servers,
        auths: snap.auths,
        knownHosts: snap.knownHosts,
        integrations: snap.integrations,
        users: snap.users,
        passwords: snap.passwords,
        org: snap.org,
        schedules: snap.schedules,
        scheduleRuns: snap.scheduleRuns,
        mailRules: snap.mailRules,
        notifications: snap.notifications,
        supportTokens: snap.supportTokens,
        patchStatuses: snap.patchStatuses,
        patchHistory: snap.patchHistory,
        logRetention: snap.logRetention,
      });
      const dir = DATA_DIR;
      return {
        mode: b.mode,
        items: itemsOf(snap),
        backupPath: `${dir}/brevane-store.json.pre-import.bak`,
        secretsExpected: snap.vaultKeys.length,
        secretsFailed: 0,
        secretsRollbackPath: `${dir}/brevane-store.secrets.pre-import.bvbundle`,
      };
    },
    async gdriveStatus() {
      await wait(80);
      return { configured: true, connected: s.drive.connected };
    },
    async gdriveConnect() {
      await wait(700);
      s.drive.connected = true;
      return { configured: true, connected: true };
    },
    async gdriveDisconnect() {
      await wait(300);
      s.drive.connected = false;
      return null;
    },
    async gdriveList() {
      await wait(200);
      if (!s.drive.connected) return refuse('Google Drive is not connected.');
      return copy(s.drive.files);
    },
    async gdriveBackupNow(opts: any = {}) {
      await wait(900);
      if (!s.drive.connected) return refuse('Google Drive is not connected.');
      const name = `brevane-${localStamp(new Date(now()))}.bvbundle`;
      const file = { id: randomId('gd'), name, size: 20480 + 512 * s.servers.length, addedTime: nowIso() };
      s.drive.files.unshift(file);
      bundles.set(`~/Downloads/${name}`, {
        mode: 'password',
        digest: passwordDigest(String(opts.password ?? '')),
        keyPath: null,
        bytes: file.size,
        at: file.addedTime,
        snap: snapshot(),
      });
      return copy(file);
    },
    async gdriveFetch(fileId: string) {
      await wait(600);
      const f = s.drive.files.find((x: any) => x.id === fileId);
      if (!f) return refuse('That file is no longer in Drive.');
      return `~/Downloads/${f.name}`;
    },
    async gdriveDelete(fileId: string) {
      await wait(300);
      s.drive.files = s.drive.files.filter((x: any) => x.id !== fileId);
      return null;
    },

    // ---- the parts of the hypervisor and team simulations that the shell reads
    async listIntegrations() {
      await wait(120);
      return copy(s.integrations).map((i: any) => {
        const key = i.kind === 'pve' && i.config?.authMethod !== 'password' ? i.config?.keyPath : undefined;
        return missingKeys && key && restoredKeyPaths.has(i.id) && restoredKeyPaths.get(i.id) === key
          ? { ...i, keyMissing: String(key).replace(/^~\//, '/home/admin/') }
          : i;
      });
    },
    async brevaneStatus() {
      await wait(120);
      return copy(hostStatus(s.team));
    },
    async memberStatus() {
      await wait(120);
      return copy(s.member);
    },
  };

  Object.assign(
    demo,
    opsSimulation({
      s,
      now,
      loadTime,
      push,
      emitSupport: (id, data) => supportHandlers.forEach((h) => h(id, data)),
      emitPatch: (status) => patchHandlers.forEach((h) => h(copy(status))),
      emitBulk: (progress) => bulkHandlers.forEach((h) => h(copy(progress))),
      genericMetrics: demo.pollMetrics,
    }),
  );
  // The Cloudflare account and the domain-expiry monitor.
  Object.assign(demo, cloudflareSimulation({ state: s, fresh, now, wait, refuse, copy, randomId, notify: push, expiryHandlers }));
  const team = teamPreview({ s, now, push, signedIn, emitSupport: (id, data) => supportHandlers.forEach((h) => h(id, data)), wait, randomId });
  Object.assign(demo, team);

  // Every other command belongs to a simulation that this preview does not carry yet: it is refused
  // with a clear sentence rather than answered with made-up data.
  for (const method of Object.keys(COMMANDS) as CommandMethod[]) {
    if (!(method in demo)) demo[method] = () => refuse('This feature is not available in the browser preview yet.');
  }
  return demo as Backend;
}
