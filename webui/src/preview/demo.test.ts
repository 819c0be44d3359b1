import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDemoBackend, passwordDigest, firstDueTime } from './demo';
import { settle } from '../testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('preview sign-in', () => {
  it('signs in with the name in another letter case', async () => {
    const d = createDemoBackend({ fresh: false });
    const u = await settle(d.login('  ADMIN ', 'admin'));
    expect(u.role).toBe('admin');
    expect((await settle(d.getCurrentUser()))!.id).toBe(u.id);
  });

  it('refuses a wrong password only after a second', async () => {
    const d = createDemoBackend({ fresh: false });
    let outcome: unknown = 'pending';
    d.login('admin', 'nope').catch((e: Error) => (outcome = e.message));
    await vi.advanceTimersByTimeAsync(999);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('invalid username or password');
  });

  it('with a fresh start registers the first administrator, and refuses a second registration', async () => {
    const d = createDemoBackend({ fresh: true });
    expect((await settle(d.authState())).hasUsers).toBe(false);
    const input = { username: ' root ', password: 'longenough', displayName: '', email: '', org: { name: ' Org ' } };
    const u = await settle(d.register(input));
    expect(u).toMatchObject({ username: 'root', displayName: 'root', role: 'admin' });
    expect((await settle(d.authState())).orgName).toBe('Org');
    await expect(settle(d.register(input))).rejects.toThrow('registration is closed — ask your admin for an account');
  });

  it('remembers and resumes a session, and forgets it on sign-out', async () => {
    const d = createDemoBackend({ fresh: false });
    await expect(settle(d.rememberSession())).rejects.toThrow('sign in to continue');
    await settle(d.login('member', 'member'));
    await settle(d.rememberSession());
    expect((await settle(d.resumeSession()))!.username).toBe('member');
    await settle(d.logout());
    expect(await settle(d.resumeSession())).toBeNull();
  });

  it('gives a member the servers of its grant', async () => {
    const d = createDemoBackend({ fresh: false });
    await settle(d.login('member', 'member'));
    const grants = await settle(d.getMyPermissions());
    expect(grants.map((g: any) => g.serverId)).toEqual(['s_web0001', 's_db00001', 's_stg0001']);
    expect(grants.every((g: any) => g.writable && g.features.includes('logs'))).toBe(true);
  });
});

describe('preview schedules', () => {
  it('refuses an enabled one-time schedule in the past and stores a disabled one without a due time', async () => {
    const d = createDemoBackend({ fresh: false });
    const base = { name: 'once', kind: 'server-command', serverIds: [], script: 'true', cadence: { kind: 'once', at: '2000-01-01T00:00:00Z' } };
    await expect(settle(d.addSchedule({ ...base, enabled: true }))).rejects.toThrow('a one-time schedule needs a run time in the future');
    const stored = await settle(d.addSchedule({ ...base, enabled: false }));
    expect(stored.nextRunAt).toBeUndefined();
    expect(stored.id).toMatch(/^sch_[0-9a-z]{7}$/);
  });

  it('reports a failed run when a target server is down, with an error notification', async () => {
    const d = createDemoBackend({ fresh: false });
    await settle(d.updateServer('s_db00001', { status: 'down' }));
    const runs: any[] = [];
    d.onScheduleRun((r) => runs.push(r));
    const run = await settle(d.runScheduleNow('sch_seed001'));
    expect(run).toMatchObject({ ok: false, message: '1/2 servers succeeded' });
    expect(run.results![1]).toMatchObject({ target: 'db-01', ok: false, detail: 'ssh: connect to host timed out' });
    expect(runs).toHaveLength(1);
    const [n] = await settle(d.listNotifications());
    expect(n).toMatchObject({ title: 'Schedule "Nightly log rotation" failed', severity: 'error', readAt: null });
  });

  it('computes daily and weekly due times after now', () => {
    const now = new Date(2026, 2, 10, 12, 0, 0); // a Tuesday
    expect(firstDueTime({ kind: 'daily', time: '03:30' }, now)).toEqual(new Date(2026, 2, 11, 3, 30, 0));
    expect(firstDueTime({ kind: 'daily', time: '13:00' }, now)).toEqual(new Date(2026, 2, 10, 13, 0, 0));
    expect(firstDueTime({ kind: 'weekly', weekday: 2, time: '11:00' }, now)).toEqual(new Date(2026, 2, 17, 11, 0, 0));
    expect(firstDueTime({ kind: 'interval', everyMin: 0 }, now)).toEqual(new Date(now.getTime() + 60000));
  });
});

describe('preview event log', () => {
  it('tells local events from the member devices', async () => {
    const d = createDemoBackend({ fresh: false });
    const all = await settle(d.listLogEvents({ limit: 500 }));
    const local = await settle(d.listLogEvents({ user: 'local', limit: 500 }));
    const member = await settle(d.listLogEvents({ user: 'u_member1', limit: 500 }));
    expect(all.total).toBe(174);
    expect(local.total).toBe(167);
    expect(member.total).toBe(7);
    expect(member.events.every((e: any) => e.meta.user === 'u_member1')).toBe(true);
    expect(all.retentionMonths).toBe(6);
  });

  it('purges nothing from the seed and bounds the retention', async () => {
    const d = createDemoBackend({ fresh: false });
    expect(await settle(d.purgeLogEvents())).toBe(0);
    expect((await settle(d.listLogEvents({ limit: 1 }))).total).toBe(174);
    await expect(settle(d.setLogRetention(25))).rejects.toThrow('Retention must be between 1 and 24 months.');
  });
});

describe('preview backups', () => {
  it('refuses another password and restores with the right one', async () => {
    const d = createDemoBackend({ fresh: false });
    const out = await settle(d.exportBackup({ mode: 'password', password: 'correct horse', label: 'nightly run!' }));
    expect(out.bundlePath).toMatch(/^~\/Downloads\/nightly-run-\d{8}-\d{6}\.bvbundle$/);
    await settle(d.removeServer('s_web0001'));
    await expect(settle(d.importBackup({ path: out.bundlePath, password: 'wrong password' }))).rejects.toThrow('wrong password or corrupt bundle');
    await settle(d.importBackup({ path: out.bundlePath, password: 'correct horse' }));
    expect((await settle(d.listServers())).some((s: any) => s.id === 's_web0001')).toBe(true);
  });

  it('keeps two exports of one second apart', async () => {
    const at = new Date(2026, 11, 15, 10, 15, 0, 100).getTime();
    const d = createDemoBackend({ fresh: false, now: () => at });
    const first = await settle(d.exportBackup({ mode: 'password', password: 'correct horse' }));
    const second = await settle(d.exportBackup({ mode: 'certificate' }));
    expect(first.bundlePath).toBe('~/Downloads/brevane-20261215-101500.bvbundle');
    expect(second.bundlePath).toBe('~/Downloads/brevane-20261215-101500-2.bvbundle');
    expect(second.keyPath).toBe('~/Downloads/brevane-20261215-101500-2.bvkey.pem');
    await expect(settle(d.importBackup({ path: first.bundlePath, password: 'wrong password' }))).rejects.toThrow('wrong password or corrupt bundle');
  });

  it('hashes like djb2 in base 36', () => {
    expect(passwordDigest('')).toBe((5381).toString(36));
    expect(passwordDigest('a')).toBe(((5381 * 33 + 97) >>> 0).toString(36));
  });
});

describe('preview terminal', () => {
  it('echoes, answers a command and sends nothing for DEL on an empty line', async () => {
    const d = createDemoBackend({ fresh: false });
    const out: string[] = [];
    d.onTerminalData((_id, data) => out.push(data));
    const id = await settle(d.openTerminal('s_web0001', { cols: 80, rows: 24 }));
    expect(out.join('')).toContain('Connected to web-01 (10.0.10.11)');
    out.length = 0;
    await d.writeTerminal(id, '\x7f');
    expect(out).toEqual([]);
    await d.writeTerminal(id, 'whoami\r');
    expect(out.join('')).toContain('\r\nroot\r\n');
    expect(out.join('')).toContain('root@web-01:~#');
  });
});

describe('preview refusals', () => {
  it('refuses what it does not simulate with a clear sentence', async () => {
    const d = createDemoBackend({ fresh: false });
    await expect(d.resetKnownHosts()).rejects.toThrow('This feature is not available in the browser preview yet.');
  });
});

describe('preview files and screens', () => {
  it('opens the file browser only on a server with a bound SSH credential and keeps transfers', async () => {
    const d = createDemoBackend({ fresh: false });
    const open = d.sftpOpen('s_web0001');
    await vi.advanceTimersByTimeAsync(300);
    await expect(open).resolves.toBe('/root');
    const refused = d.sftpOpen('s_pveg100');
    const check = expect(refused).rejects.toThrow('Bind a compatible authentication in Access before connecting');
    await vi.advanceTimersByTimeAsync(300);
    await check;
    const down = d.sftpDownload('s_web0001', '/root/README.md', '/home/you/README.md', '/home/you');
    await vi.advanceTimersByTimeAsync(400);
    await expect(down).resolves.toBe(2210);
    const list = d.localList('/home/you');
    await vi.advanceTimersByTimeAsync(100);
    expect((await list).map((e: { name: string }) => e.name)).toContain('README.md');
  });

  it('paints a test pattern only for its own session until closed', async () => {
    const d = createDemoBackend({ fresh: false });
    const sizes: unknown[] = [];
    const stop = d.onVncSize((p) => sizes.push(p));
    const open = d.openVnc('s_hv00001');
    await vi.advanceTimersByTimeAsync(400);
    const id = await open;
    expect(sizes).toEqual([{ sessionId: id, w: 800, h: 500 }]);
    await d.closeVnc(id);
    stop();
  });

  it('asks for trust on the first RDP connection and connects once trusted', async () => {
    const d = createDemoBackend({ fresh: false });
    const required: any[] = [];
    const errors: any[] = [];
    d.onRdpTrustRequired((p) => required.push(p));
    d.onRdpError((p) => errors.push(p));
    await expect(settle(d.openRdp('s_win0001', 1024, 700))).rejects.toThrow(
      /^RDP connect 10\.0\.10\.31:3389 failed: RDP certificate needs explicit trust for 10\.0\.10\.31:3389 \(SHA256:[A-Za-z0-9+/]{43}\)$/,
    );
    expect(required).toHaveLength(1);
    expect(errors[0].sessionId).toBe(required[0].sessionId);
    const pending = await settle(d.pendingRdpCertificates('s_win0001'));
    expect(pending).toEqual([{ host: '10.0.10.31', port: 3389, fingerprint: required[0].fingerprint }]);
    await expect(settle(d.trustRdpCertificate('s_win0001', 'SHA256:wrong'))).rejects.toThrow(
      'RDP trust request is no longer pending or its fingerprint changed',
    );
    await settle(d.trustRdpCertificate('s_win0001', pending[0].fingerprint));
    expect(await settle(d.pendingRdpCertificates('s_win0001'))).toEqual([]);
    const id = await settle(d.openRdp('s_win0001'), 400);
    expect(id).toMatch(/^rdp-[0-9a-f-]{36}$/);
    await d.closeRdp(id);
  });

  it('blocks a changed RDP certificate until its old pin is reset', async () => {
    const d = createDemoBackend({ fresh: false });
    const mismatches: any[] = [];
    d.onRdpTrustMismatch((p) => mismatches.push(p));
    await expect(settle(d.openRdp('s_sbx0001'))).rejects.toThrow(/fingerprint changed for 10\.0\.30\.5:3389; expected SHA256:.+, received SHA256:.+\. Connection refused\.$/);
    const m = mismatches[0];
    expect(m.expectedFingerprint).not.toBe(m.presentedFingerprint);
    await expect(settle(d.resetRdpCertificate('s_sbx0001', m.presentedFingerprint))).rejects.toThrow(
      'RDP pin changed since the confirmation was shown; reload before resetting.',
    );
    await settle(d.resetRdpCertificate('s_sbx0001', m.expectedFingerprint));
    await expect(settle(d.openRdp('s_sbx0001'))).rejects.toThrow(/needs explicit trust/);
    await expect(settle(d.pendingRdpCertificates('s_web0001'))).rejects.toThrow('no RDP access');
  });

  it('pages the web-01 history of the server log', async () => {
    const d = createDemoBackend({ fresh: false });
    const first = await settle(d.listLogEvents({ serverId: 's_web0001', offset: 0, limit: 50 }));
    const last = await settle(d.listLogEvents({ serverId: 's_web0001', offset: 100, limit: 50 }));
    expect(first.events).toHaveLength(50);
    expect(first.total).toBe(120);
    expect(last.events).toHaveLength(20);
    expect([...first.events, ...last.events].every((e: any) => e.meta.serverId === 's_web0001')).toBe(true);
  });

  it('runs one diagnostics test per server at a time and releases it afterwards', async () => {
    const d = createDemoBackend({ fresh: false });
    const first = d.runPingTest('s_web0001');
    await expect(settle(d.runLoadTest('s_web0001', 'cpu'))).rejects.toThrow('a test is already running on this server');
    const ping = await settle(first);
    expect(ping).toMatchObject({ sent: 5, received: 5, lossPct: 0 });
    const cpu = await settle(d.runLoadTest('s_web0001', 'cpu'));
    expect(cpu).toMatchObject({ unit: 'MB/s', detail: 'sha256sum hashed 512 MiB' });
    await expect(settle(d.runDbTest('s_web0001'))).rejects.toThrow(/^no database engine selected/);
    expect((await settle(d.runDbTest('s_db00001'))).engine).toBe('PostgreSQL');
  });

  it('scans without a credential into an error status and applies a dry run into the history', async () => {
    const d = createDemoBackend({ fresh: false });
    const seen: any[] = [];
    d.onPatchStatus((p) => seen.push(p));
    const bad = await settle(d.scanPatches('s_pveg100'));
    expect(bad.error).toBe("no authentication bound to this server's SSH access");
    expect(bad.updates).toEqual([]);
    const run = await settle(d.applyPatches('s_web0001', { securityOnly: true, dryRun: true }));
    expect(run).toMatchObject({ ok: true, dryRun: true, securityOnly: true, exitCode: 0 });
    const history = await settle(d.listPatchHistory('s_web0001'));
    expect(history[0].id).toBe(run.id);
    expect(history).toHaveLength(3);
    expect(seen.map((p) => p.serverId)).toEqual(['s_pveg100']);
  });

  it('runs a bulk script with one result per server, the down one failed', async () => {
    const d = createDemoBackend({ fresh: false });
    const ids = (await settle(d.listServers())).map((x: any) => x.id);
    const results = await settle(d.bulkRun(ids, 'uptime\nwho'), 20_000);
    expect(results).toHaveLength(7);
    expect(results.filter((r: any) => !r.ok).map((r: any) => [r.serverName, r.exitCode])).toEqual([['staging-01', null]]);
    expect(results[0].output).toBe('+ uptime\nok');
  });

  it('answers a live overview for each connected Proxmox VE integration, naming the imported guest', async () => {
    const d = createDemoBackend({ fresh: false });
    const lab = await settle(d.getPveOverview('i_pve0001'));
    expect(lab.integrationId).toBe('i_pve0001');
    expect(lab.nodes.map((n: any) => n.node)).toEqual(['pve-node-01', 'pve-node-02']);
    expect(lab.guests.map((g: any) => [g.vmid, g.status, g.serverId])).toEqual([
      [100, 'running', 's_pveg100'],
      [101, 'running', null],
      [102, 'stopped', null],
    ]);
    expect(lab.guests[2]).toMatchObject({ cpu: 0, memoryUsed: 0, diskUsed: null });
    await expect(settle(d.getPveOverview('i_dock001'))).rejects.toThrow('PVE integration not found');
  });
});
