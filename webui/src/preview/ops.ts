// The preview's imitation of the outside systems behind the operations pages: integrations and
// Proxmox VE hosts with their guests and power tasks, patching, diagnostics and bulk runs, and joining
// a team. Its state lives in the preview's data (`PreviewOpsData`); the team pages' simulation
// (team-preview.ts) answers the team host, membership and support commands over the same records.
import { copy, randomId, refuse, wait } from './demo';

export interface PreviewIntegration {
  id: string;
  kind: string;
  name: string;
  status: string;
  detail: string;
  config: Record<string, string>;
}

// A guest of a Proxmox VE host (or a container of a Docker host) as the preview keeps it.
export interface PreviewGuest {
  id: string;
  integrationId: string;
  vmid: number;
  node: string;
  type: 'qemu' | 'lxc' | 'container';
  name: string;
  os: string;
  ip: string;
  status: string;
  cores: number;
  memGb: number;
  diskGb: number;
  uptimeBase: number;
  imported: boolean;
}

export interface PreviewPveTask {
  id: string;
  serverId: string;
  integrationId: string;
  upid: string;
  node: string;
  vmid: number;
  action: string;
  state: 'accepted' | 'running' | 'succeeded' | 'failed' | 'unknown';
  message: string;
  updatedAt: string;
}

export interface PreviewDevice {
  id: string;
  userId: string;
  name: string;
  enrolledAt: string;
  lastSeenAt: string;
  revoked: boolean;
}
export interface PreviewInvite {
  code: string;
  userId: string;
  expiresAt: string;
  usedBy: string | null;
}
export interface PreviewGrant {
  userId: string;
  serverIds: string[];
  level: 'read' | 'write';
  features: string[];
}
// The team host this installation runs for its teammates.
export interface PreviewTeamHost {
  enabled: boolean;
  port: number;
  advertiseHost: string;
  certFingerprint: string;
  devices: PreviewDevice[];
  invites: PreviewInvite[];
  access: PreviewGrant[];
}
// This installation as a member of someone else's team host (empty host: not joined).
export interface PreviewMemberState {
  host: string;
  port: number;
  fingerprint?: string;
  username?: string;
  deviceId?: string;
  level?: string;
  accessLevel?: string;
  ownerUserId?: string;
  features?: string[];
  snapshotVersion?: string | null;
  lastSyncAt: string | null;
  offlineFile?: boolean;
  owner?: string;
  snapshotExpiresAt?: string;
}
export interface PreviewSupportToken {
  id: string;
  label: string;
  host: string;
  port: number;
  targetServerId: string | null;
  status: 'waiting' | 'active' | 'used' | 'ended';
  addedAt: string;
  usedAt: string | null;
  expiresAt: string;
}
export interface PreviewTicket {
  id: string;
  subject: string;
  body: string;
  category: string;
  addedAt: string;
  status: string;
  remoteId: string;
  reply: string | null;
  lastError: string | null;
}

// The part of the preview's data that this simulation reads and changes.
export interface PreviewOpsData {
  servers: any[];
  users: any[];
  passwords: Record<string, string>;
  currentUserId: string | null;
  integrations: PreviewIntegration[];
  team: PreviewTeamHost;
  member: PreviewMemberState;
  // The host's fleet while this preview plays a teammate's installation joined from the sign-in
  // screen: what a sync picks the granted servers from.
  memberHostFleet?: any[] | null;
  supportTokens: PreviewSupportToken[];
  tickets: PreviewTicket[];
  patchStatuses: any[];
  patchHistory: any[];
}

export interface OpsContext {
  s: PreviewOpsData;
  now: () => number;
  loadTime: number;
  push(n: { kind: string; title: string; body: string; severity: string }): unknown;
  emitSupport(sessionId: string, data: string): void;
  // Hands a new patch status to every "patch://status" subscriber.
  emitPatch(status: unknown): void;
  // Hands one finished server of a named bulk run to every "bulk://progress" subscriber.
  emitBulk(progress: unknown): void;
  // The generic metrics sample of the base preview, for servers that are not hypervisor guests.
  genericMetrics(serverId: string): Promise<any>;
}

const GB = 1024 ** 3;
const ACTIVE_TASK = new Set(['accepted', 'running', 'unknown']);

// The sample guests: two Linux guests running on the lab host (VMID 100 imported in the seed) and a
// stopped Windows guest on its second node; on the edge host a running Linux container and a
// stopped Windows guest without an address.
export function seedGuests(): PreviewGuest[] {
  const g = (integrationId: string, vmid: number, node: string, type: PreviewGuest['type'], name: string, os: string, ip: string, status: string, cores: number, memGb: number, diskGb: number, uptimeBase: number, imported = false): PreviewGuest => ({
    id: `vm-${integrationId}-${vmid}`, integrationId, vmid, node, type, name, os, ip, status, cores, memGb, diskGb, uptimeBase, imported,
  });
  return [
    g('i_pve0001', 100, 'pve-node-01', 'qemu', 'guest-100', 'Ubuntu 24.04', '10.0.20.100', 'running', 2, 4, 32, 6 * 86400 + 5 * 3600, true),
    g('i_pve0001', 101, 'pve-node-01', 'lxc', 'build-runner', 'Debian 12', '10.0.20.101', 'running', 4, 8, 64, 2 * 86400),
    g('i_pve0001', 102, 'pve-node-02', 'qemu', 'win-test', 'Windows Server 2022', '10.0.20.102', 'stopped', 2, 8, 80, 0),
    g('i_pve0002', 200, 'edge-pve', 'lxc', 'edge-proxy', 'Alpine 3.20', '10.0.40.20', 'running', 1, 2, 16, 11 * 86400),
    g('i_pve0002', 201, 'edge-pve', 'qemu', 'win-edge', 'Windows 11', '', 'stopped', 2, 4, 60, 0),
  ];
}

const DB_LABELS: Record<string, string> = {
  postgresql: 'PostgreSQL',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  mssql: 'Microsoft SQL Server',
  mongodb: 'MongoDB (NoSQL)',
  redis: 'Redis (NoSQL)',
};
const MANAGED_DB = new Set(['aws-rds', 'aws-aurora', 'gcp-cloudsql', 'azure-sql', 'cloud-other']);

const KIND_NAMES: Record<string, string> = { pve: 'Proxmox', vmware: 'VMware', docker: 'Docker', gdrive: 'Google Drive', sandbox: 'Sandbox', mail: 'Mail (SMTP)' };

export function opsSimulation(ctx: OpsContext): Record<string, (...args: any[]) => Promise<any>> {
  const { s, now } = ctx;
  const iso = (ms = now()) => new Date(ms).toISOString();
  const guests: PreviewGuest[] = seedGuests();
  const tasks: PreviewPveTask[] = [];
  const dockerSeeded = new Set<string>();
  // Named bulk runs in progress, which cancelBulkRun stops before their next server.
  const bulkRuns = new Map<string, { cancelled: boolean }>();
  const integ = (id: string) => s.integrations.find((i) => i.id === id);
  const pveOf = (id: string) => s.integrations.find((i) => i.id === id && i.kind === 'pve');
  const serverById = (id: string) => s.servers.find((x) => x.id === id);
  const guestUptime = (g: PreviewGuest) => (g.status === 'running' ? g.uptimeBase + Math.floor((now() - ctx.loadTime) / 1000) : 0);

  // The guest a server stands for, or the sentence why there is none.
  const guestOf = (serverId: string): PreviewGuest | string => {
    const srv = serverById(serverId);
    if (!srv) return 'Server not found.';
    if (!srv.sourceIntegrationId || srv.sourceVmid === undefined || srv.sourceVmid === null) return 'not a PVE-managed server';
    if (!pveOf(srv.sourceIntegrationId)) return 'PVE integration not found — was it disconnected?';
    const g = guests.find((x) => x.integrationId === srv.sourceIntegrationId && x.vmid === Number(srv.sourceVmid));
    return g ?? `VM ${srv.sourceVmid} not found on the PVE host`;
  };
  // CPU and memory percentages per server, walking from a start that depends on the VMID.
  const walks = new Map<string, { cpu: number; mem: number }>();
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const jitter = (r: number) => (Math.random() * 2 - 1) * r;
  const guestMetrics = (srv: any, g: PreviewGuest) => {
    let w = walks.get(srv.id);
    if (!w) walks.set(srv.id, (w = { cpu: 12 + (g.vmid % 20), mem: 40 + (g.vmid % 25) }));
    const running = g.status === 'running';
    if (running) {
      w.cpu = clamp(w.cpu + Math.sin(now() / 3500 + g.vmid) * 5 + jitter(2), 1, 96);
      w.mem = clamp(w.mem + jitter(1), 8, 93);
    }
    srv.status = running ? 'up' : 'down';
    const cpuPct = running ? Math.round(w.cpu * 10) / 10 : 0;
    const memPct = running ? Math.round(w.mem * 10) / 10 : 0;
    const diskPct = 42;
    return {
      serverId: srv.id,
      updatedAt: iso(),
      cpuPct,
      cpuCores: g.cores,
      memPct,
      memUsedGb: Math.round(((g.memGb * memPct) / 100) * 10) / 10,
      memTotalGb: g.memGb,
      netRxKbps: 0,
      netTxKbps: 0,
      networkAvailable: false,
      uptimeSec: guestUptime(g),
      disks: g.type === 'lxc' ? [{ mount: 'allocated', usedGb: Math.round(g.diskGb * diskPct) / 100, totalGb: g.diskGb, pct: diskPct }] : [],
    };
  };
  const importedServer = (g: PreviewGuest) =>
    s.servers.find((x) => x.source === 'pve' && x.sourceIntegrationId === g.integrationId && Number(x.sourceVmid) === g.vmid && x.sourceNode === g.node && !x.fromBrevane);

  // One diagnostics test per server at a time; the server is released whatever the outcome.
  const testing = new Set<string>();
  const diagnose = async <T>(serverId: string, body: (srv: any) => Promise<T>): Promise<T> => {
    if (testing.has(serverId)) return refuse('a test is already running on this server');
    const srv = serverById(serverId);
    if (!srv) return refuse('Server not found.');
    testing.add(serverId);
    try {
      return await body(srv);
    } finally {
      testing.delete(serverId);
    }
  };

  // ---- joining a team
  const member = (): PreviewMemberState => s.member;
  const enrol = (host: string, port: number, fingerprint: string, code: string, username: string) => {
    const invite = s.team.invites.find((i) => i.code === String(code ?? '').trim());
    if (!invite) return 'that invite code is not valid';
    if (invite.usedBy) return 'that invite code has already been used';
    const device: PreviewDevice = { id: `dev_${s.team.devices.length + 1}`, userId: invite.userId, name: 'This preview', enrolledAt: iso(), lastSeenAt: iso(), revoked: false };
    s.team.devices.push(device);
    invite.usedBy = device.id;
    const grant = s.team.access.find((a) => a.userId === invite.userId);
    s.member = { host, port, fingerprint, username: String(username ?? '').trim(), deviceId: device.id, ownerUserId: invite.userId, level: grant?.level ?? 'read', accessLevel: grant?.level ?? 'read', features: grant?.features ?? [], snapshotVersion: null, lastSyncAt: null };
    return device;
  };
  // The servers a teammate's device gets: its grant's servers from the host's fleet, marked as such.
  const sync = () => {
    const m = member();
    if (!m.host) return 'This installation has not joined a Brevane.';
    const device = s.team.devices.find((d) => d.id === m.deviceId);
    if (!device || device.revoked) return 'not authorised';
    const grant = s.team.access.find((a) => a.userId === device.userId);
    const fleet = (s.memberHostFleet ?? []).filter((x) => grant?.serverIds.includes(x.id));
    s.servers = [...s.servers.filter((x) => !x.fromBrevane), ...fleet.map((x) => ({ ...copy(x), id: `${x.id}-team`, fromBrevane: true }))];
    const level = grant?.level ?? 'read';
    s.member = { ...m, level, accessLevel: level, features: grant?.features ?? [], snapshotVersion: `v${s.team.devices.length}-${level}`, lastSyncAt: iso() };
    return null;
  };
  return {
    // ---- integrations
    async connectIntegration(kind: string, config: any = {}) {
      await wait(500);
      const c = { ...(config ?? {}) };
      delete c.password;
      delete c.apiKey;
      if (kind === 'pve') {
        const host = String(c.host ?? '') || '?';
        const name = String(c.name ?? '').trim() || `Proxmox VE (${host})`;
        const detail = `${host}:${c.port || '22'} · ${c.user || 'root'}`;
        const cfg = { host: c.host ?? '', port: c.port ?? '22', user: c.user ?? 'root', authMethod: c.authMethod ?? 'key', ...(c.keyPath ? { keyPath: c.keyPath } : {}) };
        if (c.integrationId) {
          const i = pveOf(c.integrationId);
          if (!i) return refuse('PVE integration not found');
          Object.assign(i, { name, detail, status: 'connected', config: cfg });
          return copy(i);
        }
        const i: PreviewIntegration = { id: randomId('i'), kind: 'pve', name, status: 'connected', detail, config: cfg };
        s.integrations.push(i);
        for (const [vmid, status] of [[300, 'running'], [301, 'stopped']] as const)
          guests.push({ id: `vm-${i.id}-${vmid}`, integrationId: i.id, vmid, node: 'pve', type: 'qemu', name: `vm-${vmid}`, os: 'Ubuntu 24.04', ip: `10.0.50.${vmid - 290}`, status, cores: 2, memGb: 4, diskGb: 32, uptimeBase: 0, imported: false });
        return copy(i);
      }
      if (kind === 'mail') {
        const detail = `${c.host || '?'}:${c.port || '?'} · ${c.mode === 'smtp' ? 'SMTP' : 'Gmail'}`;
        const existing = s.integrations.find((i) => i.kind === 'mail');
        const next: PreviewIntegration = { id: existing?.id ?? 'int-mail', kind: 'mail', name: 'Mail (SMTP)', status: 'connected', detail, config: c };
        if (existing) Object.assign(existing, next);
        else s.integrations.push(next);
        return copy(next);
      }
      const name = kind === 'ai' ? String(c.provider || 'AI') : (KIND_NAMES[kind] ?? kind);
      const detail = String(c.host || c.provider || 'connected');
      let i = s.integrations.find((x) => x.kind === kind);
      if (i) Object.assign(i, { name, status: 'connected', detail, config: c });
      else {
        i = { id: randomId('i'), kind, name, status: 'connected', detail, config: c };
        s.integrations.push(i);
      }
      return copy(i);
    },
    async disconnectIntegration(id: string) {
      await wait(120);
      const i = integ(id);
      if (!i) return null;
      if (i.kind === 'pve') {
        s.integrations = s.integrations.filter((x) => x.id !== id);
        for (let k = guests.length - 1; k >= 0; k--) if (guests[k].integrationId === id) guests.splice(k, 1);
      } else Object.assign(i, { status: 'disconnected', detail: 'not connected' });
      return null;
    },
    async testAiConnection() {
      await wait(300);
      return 'OK — 14 models available (mock)';
    },
    async listDiscoveredVms(integrationId: string) {
      await wait(260);
      const i = integ(integrationId);
      if (i?.kind === 'docker' && !dockerSeeded.has(integrationId)) {
        dockerSeeded.add(integrationId);
        for (const [n, name] of [[1, 'web-frontend'], [2, 'queue-worker']] as const)
          guests.push({ id: `ct-${integrationId}-${n}`, integrationId, vmid: n, node: 'docker', type: 'container', name, os: 'container', ip: `172.17.0.${n + 1}`, status: 'running', cores: 1, memGb: 1, diskGb: 4, uptimeBase: 0, imported: false });
      }
      return guests
        .filter((g) => g.integrationId === integrationId)
        .map((g) => ({ id: g.id, name: g.name, os: g.os, ip: g.ip, powerState: g.status, imported: g.imported }));
    },
    async importVm(vmId: string) {
      await wait(220);
      const g = guests.find((x) => x.id === vmId);
      if (!g) return refuse('VM not found');
      const i = integ(g.integrationId);
      g.imported = true;
      const windows = /windows/i.test(g.os);
      const srv: any =
        g.type === 'container' || i?.kind !== 'pve'
          ? {
              id: randomId('s'), name: g.name, host: g.ip || 'unknown', os: 'linux', group: 'Imported', tags: i?.kind === 'docker' ? ['imported', 'docker'] : ['imported'],
              source: 'manual', isSandbox: false, metricSource: 'ssh-poll', pollIntervalSec: 15, status: 'unknown', access: [{ protocol: 'ssh', port: 22, authId: null, ...(i?.kind === 'docker' ? { container: g.name } : {}) }],
            }
          : {
              id: randomId('s'), name: g.name, host: g.ip, os: windows ? 'windows' : 'linux', group: 'PVE', tags: ['pve', i.name],
              source: 'pve', sourceIntegrationId: i.id, sourceVmid: g.vmid, sourceNode: g.node, isSandbox: false, metricSource: 'pve', pollIntervalSec: 15,
              status: g.status === 'running' ? 'up' : g.status === 'stopped' ? 'down' : 'unknown',
              access: [...(windows ? [{ protocol: 'rdp', port: 3389, authId: null }] : []), { protocol: 'ssh', port: 22, authId: null }],
            };
      s.servers.push(srv);
      return copy(srv);
    },

    // ---- metrics: a hypervisor guest's figures come from its own walk, by VMID
    async pollMetrics(serverId: string) {
      const srv = serverById(serverId);
      if (!srv || srv.metricSource !== 'pve') return ctx.genericMetrics(serverId);
      await wait(90);
      const g = guestOf(serverId);
      if (typeof g === 'string') return refuse(g);
      return guestMetrics(srv, g);
    },

    // ---- Proxmox VE
    async getPveVmInfo(serverId: string) {
      await wait(140);
      const g = guestOf(serverId);
      if (typeof g === 'string') return refuse(g);
      return { serverId, node: g.node, vmid: g.vmid, status: g.status, maxCpu: g.cores, maxMemGb: g.memGb, maxDiskGb: Math.round(g.diskGb * 10) / 10, uptimeSec: guestUptime(g) };
    },
    async getPveOverview(integrationId: string) {
      await wait(140);
      const i = pveOf(integrationId);
      if (!i) return refuse('PVE integration not found');
      const own = guests.filter((g) => g.integrationId === integrationId);
      const nodes = [...new Set(own.map((g) => g.node))];
      return {
        integrationId,
        capturedAt: iso(),
        guests: own.map((g) => {
          const running = g.status === 'running';
          return {
            serverId: importedServer(g)?.id ?? null,
            vmid: g.vmid, node: g.node, type: g.type, name: g.name, status: g.status,
            cpu: running ? 0.12 : 0, cpuCores: g.cores,
            memoryUsed: running ? Math.round(g.memGb * GB * 0.55) : 0, memoryTotal: g.memGb * GB,
            diskUsed: g.type === 'lxc' ? Math.round(g.diskGb * GB * 0.42) : null, diskTotal: g.diskGb * GB,
            uptimeSeconds: guestUptime(g),
          };
        }),
        nodes: nodes.map((node) => ({ node, status: 'online', cpu: 0.08, memoryUsed: 8 * GB, memoryTotal: 32 * GB })),
        storage: nodes.map((node) => ({ node, storage: 'local-lvm', type: 'lvmthin', content: 'images,rootdir', status: 'available', used: 120 * GB, available: 380 * GB, total: 500 * GB })),
        tasks: copy(tasks.filter((t) => t.integrationId === integrationId)),
      };
    },
    async runPvePowerAction(serverId: string, action: string, confirmation: string) {
      await wait(120);
      const srv = serverById(serverId);
      if (!srv || srv.source !== 'pve' || srv.metricSource !== 'pve' || !srv.sourceIntegrationId || srv.fromBrevane)
        return refuse('only locally imported PVE guests can receive power actions');
      const want = `${String(action).toUpperCase()} ${srv.sourceVmid}`;
      if (confirmation !== want) return refuse(`type ${want} to confirm`);
      const g = guests.find((x) => x.integrationId === srv.sourceIntegrationId && x.vmid === Number(srv.sourceVmid) && x.node === srv.sourceNode);
      if (!g) return refuse('guest no longer matches its stored PVE node and VMID; refresh the import');
      if (tasks.some((t) => t.serverId === serverId && t.vmid === g.vmid && ACTIVE_TASK.has(t.state)))
        return refuse('a previous action for this guest is still pending or has an unknown outcome');
      const task: PreviewPveTask = {
        id: randomId('pvetask'), serverId, integrationId: g.integrationId,
        upid: `UPID:${g.node}:${now().toString(16).toUpperCase()}:0000:0000:qm${action}:${g.vmid}:root@pam:`,
        node: g.node, vmid: g.vmid, action, state: 'accepted', message: 'Proxmox accepted the request; completion is still pending.', updatedAt: iso(),
      };
      tasks.push(task);
      while (tasks.filter((t) => t.integrationId === g.integrationId).length > 50) {
        const old = tasks.findIndex((t) => t.integrationId === g.integrationId && (t.state === 'succeeded' || t.state === 'failed'));
        if (old < 0) break;
        tasks.splice(old, 1);
      }
      setTimeout(() => {
        g.status = action === 'shutdown' ? 'stopped' : 'running';
        if (action !== 'shutdown') g.uptimeBase = 0;
        Object.assign(task, { state: 'succeeded', message: 'Proxmox task completed successfully.', updatedAt: iso() });
        srv.status = g.status === 'running' ? 'up' : 'down';
      }, 850);
      return copy(task);
    },
    async getPveTaskStatus(serverId: string, taskId: string) {
      await wait(90);
      const t = tasks.find((x) => x.id === taskId && x.serverId === serverId);
      if (!t) return refuse('PVE task is not tracked in this application session');
      return copy(t);
    },

    // ---- patching and diagnostics
    async scanPatches(serverId: string) {
      await wait(800);
      const srv = serverById(serverId);
      if (!srv) return refuse('Server not found.');
      const before = s.patchStatuses.find((x: any) => x.serverId === serverId);
      const ssh = (srv.access ?? []).find((a: any) => a.protocol === 'ssh');
      const error = !ssh
        ? 'server has no SSH access method'
        : !ssh.authId
          ? "no authentication bound to this server's SSH access"
          : srv.status === 'down'
            ? 'ssh: connect to host timed out'
            : null;
      let status: any;
      if (error) status = { serverId, pm: before && !before.error ? before.pm : 'unknown', updates: [], rebootRequired: false, scannedAt: iso(), error };
      else {
        const pm = before && !before.error ? before.pm : srv.os === 'windows' ? 'winget' : 'apt';
        const updates = copy(before && !before.error ? before.updates : []);
        const sample = pm === 'winget' ? { name: 'Mozilla.Firefox', current: '131.0', candidate: '132.0.1', security: false } : { name: 'tzdata', current: '2024a-0ubuntu1', candidate: '2024b-0ubuntu1', security: false };
        const at = updates.findIndex((u: any) => u.name === sample.name);
        if (at >= 0) updates.splice(at, 1);
        else if (Math.random() < 0.5) updates.push(sample);
        status = { serverId, pm, updates, rebootRequired: !!before?.rebootRequired, scannedAt: iso() };
        const k = updates.filter((u: any) => u.security).length;
        if (updates.length > 0 && (!before || before.error || (before.updates ?? []).length < updates.length))
          ctx.push({ kind: 'patch', title: `Updates available on "${srv.name}"`, body: `${updates.length} updates (${k} security)`, severity: k > 0 ? 'warn' : 'info' });
      }
      s.patchStatuses = [...s.patchStatuses.filter((x: any) => x.serverId !== serverId), status];
      ctx.emitPatch(status);
      return copy(status);
    },
    async applyPatches(serverId: string, opts: any = {}) {
      await wait(1200);
      const srv = serverById(serverId);
      if (!srv) return refuse('Server not found.');
      const st = s.patchStatuses.find((x: any) => x.serverId === serverId);
      if (!st || st.error) return refuse(st?.error || 'no scan status yet — scan first');
      const securityOnly = !!opts.securityOnly;
      const dryRun = !!opts.dryRun;
      if (securityOnly && (st.pm === 'brew' || st.pm === 'winget')) return refuse(`security-only apply is not supported by ${st.pm}`);
      const chosen = (st.updates ?? []).filter((u: any) => !securityOnly || u.security);
      const lines =
        st.pm === 'winget'
          ? [...chosen.map((u: any) => `${u.name}  ${u.name}  ${u.current}  ${u.candidate}`), dryRun ? `${chosen.length} upgrades available.` : `Successfully installed ${chosen.length} package(s).`]
          : dryRun
            ? [...chosen.map((u: any) => `Inst ${u.name} [${u.current}] (${u.candidate} Ubuntu:24.04/noble-updates [amd64])`)]
            : [...chosen.map((u: any) => `Setting up ${u.name} (${u.candidate}) ...`), 'Processing triggers for man-db (2.12.0-4build2) ...'];
      const run = { id: randomId('pa'), serverId, startedAt: iso(), finishedAt: iso(), ok: true, dryRun, securityOnly, exitCode: 0, output: lines.join('\n') };
      s.patchHistory.unshift(run);
      s.patchHistory.length = Math.min(s.patchHistory.length, 100);
      ctx.push({ kind: 'patch', title: `Patches applied on "${srv.name}"`, body: `${chosen.length} updates (${securityOnly ? 'security only' : 'full'})${dryRun ? ' — dry run' : ''}`, severity: 'info' });
      if (!dryRun) {
        const hadSecurity = chosen.some((u: any) => u.security);
        st.updates = securityOnly ? st.updates.filter((u: any) => !u.security) : [];
        st.rebootRequired = !!st.rebootRequired || hadSecurity;
        st.scannedAt = iso();
        ctx.emitPatch(st);
      }
      return copy(run);
    },
    async listPatchHistory(serverId: string) {
      await wait(90);
      return copy(s.patchHistory.filter((r: any) => r.serverId === serverId));
    },
    async runPingTest(serverId: string) {
      return diagnose(serverId, async (srv) => {
        await wait(700 + Math.random() * 500);
        if (srv.status === 'down') return { sent: 5, received: 0, lossPct: 100, avgMs: 0, minMs: 0, maxMs: 0 };
        const min = 6 + Math.random() * 8;
        const avg = min + Math.random() * 6;
        const r1 = (v: number) => Math.round(v * 10) / 10;
        return { sent: 5, received: 5, lossPct: 0, avgMs: r1(avg), minMs: r1(min), maxMs: r1(avg + Math.random() * 12) };
      });
    },
    async runLoadTest(serverId: string, kind: string) {
      return diagnose(serverId, async (srv) => {
        if (srv.status === 'down') {
          await wait(500);
          throw new Error('ssh: connect to host timed out');
        }
        const span = kind === 'cpu' ? [9500, 10300] : kind === 'ram' ? [2800, 3400] : [4200, 5400];
        const ms = span[0] + Math.random() * (span[1] - span[0]);
        await wait(Math.min(1400, ms) + (kind === 'disk' ? 300 : 0));
        const [lo, hi, detail] = kind === 'cpu' ? [190, 410, 'sha256sum hashed 512 MiB'] : kind === 'ram' ? [2800, 9000, 'dd memcpy 64×64 MiB'] : [80, 260, 'dd write 512 MiB, fdatasync'];
        return { score: Math.round((lo as number) + Math.random() * ((hi as number) - (lo as number))), unit: 'MB/s', detail, ms: Math.round(ms) };
      });
    },
    async runDbTest(serverId: string) {
      return diagnose(serverId, async (srv) => {
        if (srv.status === 'down') {
          await wait(500);
          throw new Error('ssh: connect to host timed out');
        }
        const engine = DB_LABELS[srv.dbEngine ?? ''];
        if (!srv.dbEngine) {
          await wait(300);
          throw new Error("no database engine selected — set the server's Database engine to run this test");
        }
        if (MANAGED_DB.has(srv.dbEngine)) {
          await wait(500);
          throw new Error("managed cloud databases (Amazon RDS/Aurora, Google Cloud SQL, Azure SQL) need a connection endpoint and credentials — that's coming in a later release.");
        }
        await wait(1200);
        const avgMs = Math.round((1.2 + Math.random() * 2.5) * 10) / 10;
        return { engine: engine ?? srv.dbEngine, queries: 100, avgMs, qps: Math.round(1000 / avgMs), detail: `100 × query via local socket auth (${engine ?? srv.dbEngine})` };
      });
    },
    async bulkRun(serverIds: string[], script: string, runId?: string) {
      if (runId && bulkRuns.has(runId)) throw new Error('a bulk run with this id is already running');
      const run = { cancelled: false };
      if (runId) bulkRuns.set(runId, run);
      const out: any[] = [];
      const first = String(script ?? '').split('\n')[0].slice(0, 60);
      const report = (r: any) => {
        out.push(r);
        if (runId) ctx.emitBulk({ runId, result: r });
      };
      try {
        for (const id of serverIds ?? []) {
          const srv = serverById(id);
          const serverName = srv ? srv.name : id;
          if (run.cancelled) {
            report({ serverId: id, serverName, ok: false, exitCode: null, ms: 0, output: 'the run was cancelled before it started' });
            continue;
          }
          const ms = 300 + Math.round(Math.random() * 900);
          await wait(Math.min(700, ms));
          if (!srv) report({ serverId: id, serverName, ok: false, exitCode: null, ms, output: 'server not found' });
          else if (srv.status === 'down') report({ serverId: id, serverName, ok: false, exitCode: null, ms, output: 'ssh: connect to host timed out' });
          else report({ serverId: id, serverName, ok: true, exitCode: 0, ms, output: `+ ${first}\nok` });
        }
      } finally {
        if (runId) bulkRuns.delete(runId);
      }
      return out;
    },
    async cancelBulkRun(runId: string) {
      const run = bulkRuns.get(runId);
      if (!run) throw new Error('bulk run not found');
      run.cancelled = true;
      return null;
    },
    async listPatchStatuses() {
      await wait(100);
      s.patchStatuses = s.patchStatuses.filter((x: any) => serverById(x.serverId));
      return copy(s.patchStatuses);
    },
    // ---- joining a team (the team pages' own simulation answers the rest of the team and support commands)
    async joinTeam(host: string, port: number, fingerprint: string, code: string, username: string, password: string) {
      await wait(600);
      s.memberHostFleet ??= copy(s.servers);
      const d = enrol(host, port, fingerprint, code, username);
      if (typeof d === 'string') return refuse(d);
      s.servers = [];
      const name = String(username ?? '').trim();
      let u = s.users.find((x) => String(x.username).toLowerCase() === name.toLowerCase());
      if (!u) {
        u = { id: `u_${name}`, username: name, displayName: name, email: '', role: 'member', addedAt: iso() };
        s.users.push(u);
      }
      s.passwords[u.id] = password;
      s.currentUserId = u.id;
      sync();
      return copy(u);
    },
  };
}
