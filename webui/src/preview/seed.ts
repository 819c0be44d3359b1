// Sample data of the browser preview. Names, hosts and texts are neutral samples.
export const DATA_DIR = '~/Library/Application Support/com.morvenly.brevane';

const DAY = 86_400_000;
const MIN = 60_000;

export function seedData(fresh: boolean, load: number): any {
  const iso = (ms: number) => new Date(ms).toISOString();
  const ago = (ms: number) => iso(load - ms);

  const auths = [
    { id: 'a_key0001', name: 'Ops deploy key', kind: 'ssh-key', hint: 'deploy · ed25519', addedAt: ago(40 * DAY) },
    { id: 'a_key0002', name: 'Staging key', kind: 'ssh-key', hint: 'ubuntu', addedAt: ago(30 * DAY) },
    { id: 'a_pwd0001', name: 'Windows admin', kind: 'password', hint: 'Administrator', addedAt: ago(25 * DAY) },
    { id: 'a_pwd0002', name: 'Sandbox login', kind: 'password', hint: 'tester', addedAt: ago(20 * DAY) },
    { id: 'a_cft0001', name: 'Cloudflare DNS token', kind: 'cf-token', hint: 'zone edit', addedAt: ago(15 * DAY) },
  ];
  const ssh = (authId: string | null, port = 22) => ({ protocol: 'ssh', port, authId });
  const base = { source: 'manual', isSandbox: false, metricSource: 'ssh-poll', pollIntervalSec: 15, status: 'up', group: null };
  const servers = [
    {
      ...base,
      id: 's_web0001',
      name: 'web-01',
      host: '10.0.10.11',
      os: 'linux',
      tags: ['web', 'nginx'],
      group: 'Production',
      access: [ssh('a_key0001')],
      patchIntervalHours: 24,
      notes: [
        {
          id: 'note_0001',
          text: 'Certificates renew through the nightly job.\nRestart nginx after changing upstreams.',
          addedAt: ago(12 * DAY),
          updatedAt: ago(2 * DAY),
        },
      ],
    },
    { ...base, id: 's_db00001', name: 'db-01', host: '10.0.10.21', os: 'linux', tags: ['database'], access: [ssh('a_key0001')], dbEngine: 'postgresql' },
    {
      ...base,
      id: 's_win0001',
      name: 'app-win-01',
      host: '10.0.10.31',
      os: 'windows',
      tags: ['windows'],
      access: [
        { protocol: 'rdp', port: 3389, authId: 'a_pwd0001' },
        { protocol: 'ssh', port: 22, authId: 'a_pwd0001' },
      ],
      pollIntervalSec: 30,
    },
    {
      ...base,
      id: 's_hv00001',
      name: 'pve-node-01',
      host: '10.0.20.2',
      os: 'linux',
      tags: ['hypervisor'],
      access: [ssh('a_key0001'), { protocol: 'vnc', port: 5900, authId: null }],
    },
    {
      ...base,
      id: 's_pveg100',
      name: 'guest-100',
      host: '10.0.20.100',
      os: 'linux',
      tags: ['pve'],
      source: 'pve',
      metricSource: 'pve',
      sourceIntegrationId: 'i_pve0001',
      sourceVmid: 100,
      sourceNode: 'pve-node-01',
      access: [ssh(null)],
    },
    {
      ...base,
      id: 's_sbx0001',
      name: 'sandbox-01',
      host: '10.0.30.5',
      os: 'linux',
      tags: ['sandbox'],
      source: 'sandbox',
      isSandbox: true,
      access: [ssh('a_pwd0002'), { protocol: 'rdp', port: 3389, authId: 'a_pwd0002' }],
    },
    {
      ...base,
      id: 's_stg0001',
      name: 'staging-01',
      host: 'staging.example.internal',
      os: 'linux',
      tags: ['staging'],
      metricSource: 'none',
      status: 'down',
      access: [ssh('a_key0002', 2222)],
    },
  ];
  const knownHosts = [
    { host: '10.0.10.11', port: 22, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:q3l0m9sampleKEYfingerprintAAAAAAAAAAAAAAAA', addedAt: ago(12 * DAY) },
    { host: '10.0.10.21', port: 22, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:Zk4sampleKEYfingerprintBBBBBBBBBBBBBBBBBBBBB', addedAt: ago(9 * DAY) },
    { host: '10.0.20.2', port: 22, algorithm: 'ssh-rsa', fingerprint: 'SHA256:Rr7sampleKEYfingerprintCCCCCCCCCCCCCCCCCCCCC', addedAt: ago(3 * DAY) },
  ];
  const users = [
    { id: 'u_admin01', username: 'admin', displayName: 'Sample Admin', email: 'admin@example.com', role: 'admin', addedAt: ago(60 * DAY) },
    { id: 'u_member1', username: 'member', displayName: 'Sample Member', email: 'member@example.com', role: 'member', addedAt: ago(20 * DAY) },
  ];
  const passwords: Record<string, string> = { u_admin01: 'admin', u_member1: 'member' };

  const categories = ['auth', 'server', 'terminal', 'files', 'schedule', 'cloudflare', 'backup', 'team', 'system'];
  const severities = ['info', 'warn', 'error'];
  const events: any[] = [];
  for (let i = 0; i < 48; i++) {
    const category = categories[i % categories.length];
    const severity = severities[i % severities.length];
    const ts = load - (i + 1) * DAY - (i % 7) * 3_600_000 - i * 37_000;
    events.push({
      id: `evt_seed${String(i).padStart(3, '0')}`,
      ts: iso(ts),
      category,
      severity,
      title: i === 0 ? 'Brevane started' : `${category[0].toUpperCase()}${category.slice(1)} ${severity === 'info' ? 'activity' : severity === 'warn' ? 'warning' : 'failure'}`,
      body: `Sample ${category} event number ${i + 1}.`,
      meta: i % 8 === 0 ? { serverId: servers[i % servers.length].id } : {},
    });
  }
  // A longer history for web-01, so its Logs tab has several pages.
  if (!fresh) {
    const kinds: [string, string, string, string][] = [
      ['server', 'info', 'SSH session opened', 'deploy@10.0.10.11 from this workstation.'],
      ['patch', 'info', 'Patch scan finished', 'apt: 3 updates, 2 security.\nReboot required after openssl.'],
      ['schedule', 'info', 'Schedule "Nightly log rotation" ran', '2/2 servers succeeded'],
      ['server', 'warn', 'Disk usage above 80%', '/data is 91% full (455 of 500 GB).'],
      ['integration', 'info', 'Metrics probe recovered', 'poll_metrics answered again after 2 failures.'],
      ['vmware', 'info', 'Guest tools heartbeat', 'Imported from an external inventory feed.'],
    ];
    for (let i = 0; i < 119; i++) {
      const [category, severity, title, body] = kinds[i % kinds.length];
      const ts = load - 2 * DAY - i * 8 * 3_600_000 - (i % 5) * 7 * MIN;
      events.push({ id: `evt_web${String(i).padStart(3, '0')}`, ts: iso(ts), category, severity, title, body, meta: { serverId: 's_web0001' } });
    }
  }
  if (!fresh) {
    const ages = [3, 17, 45, 180, 600, 1200, 1564];
    ages.forEach((m, i) => {
      const ts = load - m * MIN;
      events.push({
        id: `evt_member${i}`,
        ts: iso(ts),
        category: i % 2 ? 'terminal' : 'files',
        severity: 'info',
        title: i % 2 ? 'Terminal opened' : 'File downloaded',
        body: `Member activity from a joined device (${i + 1}).`,
        meta: { user: 'u_member1', device: i % 2 ? 'member-laptop' : 'member-desktop', memberTs: iso(ts - 400) },
      });
    });
  }
  events.sort((a, b) => (a.ts < b.ts ? 1 : -1));

  const nextRun = new Date(load);
  nextRun.setHours(3, 30, 0, 0);
  if (nextRun.getTime() <= load) nextRun.setDate(nextRun.getDate() + 1);
  const schedule = {
    id: 'sch_seed001',
    name: 'Nightly log rotation',
    kind: 'server-command',
    cadence: { kind: 'daily', time: '03:30' },
    serverIds: ['s_web0001', 's_db00001'],
    script: 'logrotate -f /etc/logrotate.conf\njournalctl --vacuum-time=14d',
    enabled: true,
    addedAt: ago(30 * DAY),
    nextRunAt: iso(nextRun.getTime()),
    lastRun: { at: ago(20 * 3_600_000), ok: true, missed: false, message: '2/2 servers succeeded' },
  };
  const run = {
    id: 'run_seed001',
    scheduleId: schedule.id,
    startedAt: ago(20 * 3_600_000 + 2300),
    finishedAt: ago(20 * 3_600_000),
    ok: true,
    missed: false,
    message: '2/2 servers succeeded',
    results: [
      { target: 'web-01', ok: true, detail: 'exit 0' },
      { target: 'db-01', ok: true, detail: 'exit 0' },
    ],
  };

  const integrations = [
    {
      id: 'i_pve0001',
      kind: 'pve',
      name: 'Proxmox lab',
      status: 'connected',
      detail: '3 guests · 10.0.20.2',
      config: { host: '10.0.20.2', port: '22', user: 'root', authMethod: 'key', keyPath: '~/.ssh/id_ed25519' },
    },
    {
      id: 'i_pve0002',
      kind: 'pve',
      name: 'Proxmox edge',
      status: 'connected',
      detail: '2 guests · 10.0.40.2',
      config: { host: '10.0.40.2', port: '22', user: 'root', authMethod: 'password' },
    },
    { id: 'i_dock001', kind: 'docker', name: 'Docker', status: 'disconnected', detail: 'not connected', config: {} },
    {
      id: 'int-mail',
      kind: 'mail',
      name: 'Mail (SMTP)',
      status: 'disconnected',
      detail: 'not connected',
      config: { mode: 'smtp', host: 'smtp.example.com', port: '587', security: 'starttls', user: '', from: '', to: '' },
    },
    { id: 'i_ai00001', kind: 'ai', name: 'AI', status: 'connected', detail: 'sk-…a1b2', config: { provider: 'openai' } },
  ];

  const hasUsers = !fresh;
  return {
    servers: fresh ? [] : servers,
    auths: fresh ? [] : auths,
    knownHosts,
    users: fresh ? [] : users,
    passwords: fresh ? {} : passwords,
    currentUserId: null as string | null,
    rememberedUserId: null as string | null,
    org: {
      name: fresh ? '' : 'Example Operations Ltd',
      contactEmail: 'ops@example.com',
      website: 'https://example.com',
      phone: '+1 555 0100',
      address: '1 Sample Street, Example City',
      addedAt: ago(60 * DAY),
    },
    team: hasUsers
      ? {
          enabled: true,
          port: 8443,
          advertiseHost: 'ops-desk.local',
          certFingerprint: '3f9a1c0e5b7d2a4f6e8c0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a',
          devices: [
            { id: 'dev_0001', userId: 'u_member1', name: 'member-laptop', enrolledAt: ago(12 * DAY), lastSeenAt: ago(2 * MIN), revoked: false },
            { id: 'dev_0002', userId: 'u_member1', name: 'member-desktop', enrolledAt: ago(9 * DAY), lastSeenAt: ago(1560 * MIN), revoked: false },
          ],
          invites: [],
          access: [{ userId: 'u_member1', serverIds: ['s_web0001', 's_db00001', 's_stg0001'], level: 'write', features: ['terminal', 'files', 'metrics', 'logs'] }],
        }
      : { enabled: false, port: 8443, advertiseHost: '', certFingerprint: '', devices: [], invites: [], access: [] },
    member: { host: '', port: 0, lastSyncAt: null },
    events,
    logRetention: 6,
    mailRules: [
      {
        id: 'mr_seed001',
        name: 'Errors to on-call',
        enabled: true,
        categories: [],
        minSeverity: 'error',
        recipients: ['alerts@example.com'],
        throttleMin: 15,
        addedAt: ago(6 * DAY),
      },
    ],
    schedules: [schedule],
    scheduleRuns: [run],
    zones: [] as any[],
    integrations,
    notifications: [] as any[],
    supportTokens: [] as any[],
    tickets: [] as any[],
    patchStatuses: fresh
      ? ([] as any[])
      : [
          {
            serverId: 's_web0001',
            pm: 'apt',
            scannedAt: ago(2 * 3_600_000),
            error: null,
            rebootRequired: true,
            updates: [
              { name: 'openssl', current: '3.0.13-0ubuntu3.1', candidate: '3.0.13-0ubuntu3.4', security: true },
              { name: 'nginx', current: '1.24.0-2ubuntu7', candidate: '1.24.0-2ubuntu7.1', security: false },
              { name: 'curl', current: '8.5.0-2ubuntu10.1', candidate: '8.5.0-2ubuntu10.4', security: true },
              { name: 'git', current: '1:2.43.0-1ubuntu7', candidate: '1:2.43.0-1ubuntu7.1', security: false },
              { name: 'vim', current: '2:9.1.0016-1ubuntu7', candidate: '2:9.1.0016-1ubuntu7.2', security: false },
            ],
          },
          { serverId: 's_db00001', pm: 'apt', scannedAt: ago(3_600_000), error: null, rebootRequired: false, updates: [] },
          {
            serverId: 's_win0001',
            pm: 'winget',
            scannedAt: ago(5 * 3_600_000),
            error: null,
            rebootRequired: false,
            updates: [
              { name: 'Git.Git', current: '2.45.1', candidate: '2.46.0', security: false },
              { name: 'Microsoft.PowerShell', current: '7.4.2', candidate: '7.4.5', security: false },
              { name: 'Notepad++.Notepad++', current: '8.6.7', candidate: '8.6.9', security: false },
            ],
          },
          {
            serverId: 's_hv00001',
            pm: 'unknown',
            scannedAt: ago(30 * 60_000),
            error: "no authentication bound to this server's SSH access",
            rebootRequired: false,
            updates: [],
          },
        ],
    patchHistory: fresh
      ? ([] as any[])
      : [
          {
            id: 'pa_seed001',
            serverId: 's_web0001',
            startedAt: ago(2 * DAY),
            finishedAt: ago(2 * DAY - 6400),
            ok: true,
            dryRun: true,
            securityOnly: false,
            exitCode: 0,
            output: 'Inst openssl [3.0.13-0ubuntu3.1] (3.0.13-0ubuntu3.4 Ubuntu:24.04/noble-security [amd64])\nInst nginx [1.24.0-2ubuntu7] (1.24.0-2ubuntu7.1 Ubuntu:24.04/noble-updates [amd64])',
          },
          {
            id: 'pa_seed002',
            serverId: 's_web0001',
            startedAt: ago(5 * DAY),
            finishedAt: ago(5 * DAY - 41200),
            ok: true,
            dryRun: false,
            securityOnly: true,
            exitCode: 0,
            output: 'Checking for security updates\nPackages that will be upgraded: libssl3 openssl\nAll upgrades installed',
          },
        ],
    drive: { connected: false, files: [] as any[] },
  };
}
