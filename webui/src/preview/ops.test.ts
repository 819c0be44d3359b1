import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDemoBackend } from './demo';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function settle<T>(p: Promise<T>, ms = 5000): Promise<T> {
  const out = p.then(
    (v) => ({ v }),
    (e) => ({ e }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  const r: any = await out;
  if ('e' in r) throw r.e;
  return r.v;
}

describe('preview Proxmox VE', () => {
  it('confirms power actions by phrase, refuses a second one while pending, and completes the task', async () => {
    const d = createDemoBackend({ fresh: false });
    await expect(settle(d.runPvePowerAction('s_pveg100', 'shutdown', 'shutdown 100'))).rejects.toThrow('type SHUTDOWN 100 to confirm');
    await expect(settle(d.runPvePowerAction('s_web0001', 'start', 'START 0'))).rejects.toThrow('only locally imported PVE guests can receive power actions');
    const task = await settle(d.runPvePowerAction('s_pveg100', 'shutdown', 'SHUTDOWN 100'), 200);
    expect(task).toMatchObject({ state: 'accepted', vmid: 100, node: 'pve-node-01', action: 'shutdown' });
    expect(task.upid).toMatch(/^UPID:pve-node-01:[0-9A-F]+:0000:0000:qmshutdown:100:root@pam:$/);
    await expect(settle(d.runPvePowerAction('s_pveg100', 'shutdown', 'SHUTDOWN 100'), 200)).rejects.toThrow(
      'a previous action for this guest is still pending or has an unknown outcome',
    );
    await vi.advanceTimersByTimeAsync(900);
    expect(await settle(d.getPveTaskStatus('s_pveg100', task.id))).toMatchObject({ state: 'succeeded', message: 'Proxmox task completed successfully.' });
    await expect(settle(d.getPveTaskStatus('s_web0001', task.id))).rejects.toThrow('PVE task is not tracked in this application session');
    const o = await settle(d.getPveOverview('i_pve0001'));
    expect(o.guests.find((g: any) => g.vmid === 100)).toMatchObject({ status: 'stopped', uptimeSeconds: 0, cpu: 0 });
    expect(o.tasks.map((t: any) => t.state)).toEqual(['succeeded']);
    expect(o.storage[0]).toMatchObject({ storage: 'local-lvm', type: 'lvmthin', total: 500 * 1024 ** 3 });
    expect((await settle(d.listServers())).find((x: any) => x.id === 's_pveg100')!.status).toBe('down');
  });

  it("gives a guest's metrics from its own walk and follows its power state", async () => {
    const d = createDemoBackend({ fresh: false });
    const first = await settle(d.pollMetrics('s_pveg100'));
    expect(first).toMatchObject({ serverId: 's_pveg100', cpuCores: 2, memTotalGb: 4, networkAvailable: false, netRxKbps: 0, disks: [] });
    // VMID 100 starts at 12 % CPU and 40 % memory; one step moves at most 7 and 1 points.
    expect(Math.abs(first.cpuPct - 12)).toBeLessThanOrEqual(7.05);
    expect(Math.abs(first.memPct - 40)).toBeLessThanOrEqual(1.05);
    for (let i = 0; i < 200; i++) {
      const m = await settle(d.pollMetrics('s_pveg100'), 100);
      expect(m.cpuPct).toBeGreaterThanOrEqual(1);
      expect(m.cpuPct).toBeLessThanOrEqual(96);
      expect(m.memPct).toBeGreaterThanOrEqual(8);
      expect(m.memPct).toBeLessThanOrEqual(93);
    }
    await settle(d.runPvePowerAction('s_pveg100', 'shutdown', 'SHUTDOWN 100'));
    expect(await settle(d.pollMetrics('s_pveg100'))).toMatchObject({ cpuPct: 0, memPct: 0, memUsedGb: 0, uptimeSec: 0 });
    expect((await settle(d.listServers())).find((x: any) => x.id === 's_pveg100')!.status).toBe('down');
    // Servers that are not guests keep the generic sample.
    expect((await settle(d.pollMetrics('s_web0001'))).networkAvailable).toBe(true);
  });

  it('seeds the four patch statuses, the hypervisor node with its scan error', async () => {
    const d = createDemoBackend({ fresh: false });
    const byId = Object.fromEntries((await settle(d.listPatchStatuses())).map((p: any) => [p.serverId, p]));
    expect(Object.keys(byId).sort()).toEqual(['s_db00001', 's_hv00001', 's_web0001', 's_win0001']);
    expect(byId.s_web0001.updates.length).toBe(5);
    expect(byId.s_web0001.updates.filter((u: any) => u.security).length).toBe(2);
    expect(byId.s_win0001).toMatchObject({ pm: 'winget' });
    expect(byId.s_win0001.updates.length).toBe(3);
    expect(byId.s_hv00001).toMatchObject({ pm: 'unknown', error: "no authentication bound to this server's SSH access", updates: [] });
  });

  it('imports a discovered guest as a Proxmox VE server and a new instance brings two guests', async () => {
    const d = createDemoBackend({ fresh: false });
    const vms = await settle(d.listDiscoveredVms('i_pve0002'));
    expect(vms.map((v: any) => [v.name, v.powerState, v.ip, v.imported])).toEqual([
      ['edge-proxy', 'running', '10.0.40.20', false],
      ['win-edge', 'stopped', '', false],
    ]);
    const srv = await settle(d.importVm(vms[1].id));
    expect(srv).toMatchObject({ source: 'pve', metricSource: 'pve', sourceIntegrationId: 'i_pve0002', sourceVmid: 201, os: 'windows', status: 'down', host: '' });
    expect(srv.access!.map((a: any) => a.protocol)).toEqual(['rdp', 'ssh']);
    expect((await settle(d.listDiscoveredVms('i_pve0002')))[1].imported).toBe(true);
    await expect(settle(d.importVm('nope'))).rejects.toThrow('VM not found');

    const added = await settle(d.connectIntegration('pve', { host: '10.9.0.2', port: '2222', user: '', authMethod: 'password', password: 'secret' }));
    expect(added).toMatchObject({ name: 'Proxmox VE (10.9.0.2)', detail: '10.9.0.2:2222 · root', status: 'connected' });
    expect(JSON.stringify(added)).not.toContain('secret');
    expect((await settle(d.listDiscoveredVms(added.id))).map((v: any) => v.powerState)).toEqual(['running', 'stopped']);
    await expect(settle(d.connectIntegration('pve', { integrationId: 'i_dock001', host: 'x' }))).rejects.toThrow('PVE integration not found');
    await settle(d.disconnectIntegration(added.id));
    await expect(settle(d.getPveOverview(added.id))).rejects.toThrow('PVE integration not found');
  });

  it('connects mail under its one id and disconnects others without removing them', async () => {
    const d = createDemoBackend({ fresh: false });
    const mail = await settle(d.connectIntegration('mail', { mode: 'smtp', host: 'smtp.example.net', port: '25', password: 'p', from: 'a@b.c', to: 'x@y.z' }));
    expect(mail).toMatchObject({ id: 'int-mail', status: 'connected', detail: 'smtp.example.net:25 · SMTP' });
    expect(mail.config!.password).toBeUndefined();
    await settle(d.disconnectIntegration('int-mail'));
    expect((await settle(d.listIntegrations())).find((i: any) => i.id === 'int-mail')).toMatchObject({ status: 'disconnected', detail: 'not connected' });
  });
});
