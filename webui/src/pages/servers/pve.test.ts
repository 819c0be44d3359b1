import { describe, expect, it } from 'vitest';
import type { Server } from './fleet';
import { cardSummary, guestPlaceholder, inInventory, inventoryWaiting, matchGuest, type PveGuest, type PveIntegration } from './pve';

const integ: PveIntegration = { id: 'i1', kind: 'pve', name: 'Lab', status: 'connected', config: { host: '10.0.0.2' } };
const guest: PveGuest = { vmid: 100, node: 'n1', type: 'qemu', name: 'web', status: 'running', cpu: 0.1, cpuCores: 2, memoryUsed: 1, memoryTotal: 2, diskUsed: null, diskTotal: null };
const imported = (id: string, over: Partial<Server> = {}): Server =>
  ({ id, name: id, host: 'h', source: 'pve', metricSource: 'pve', sourceIntegrationId: 'i1', sourceVmid: 100, sourceNode: 'n1', ...over }) as Server;

describe('hypervisor inventory', () => {
  it('prefers the server the guest names, else the first qualifying one', () => {
    const a = imported('a');
    const b = imported('b');
    expect(matchGuest({ ...guest, serverId: 'b' }, 'i1', [a, b])?.id).toBe('b');
    expect(matchGuest(guest, 'i1', [a, b])?.id).toBe('a');
    expect(matchGuest({ ...guest, serverId: 'gone' }, 'i1', [a, b])?.id).toBe('a');
  });

  it('does not count a guest imported by a team host, or one of another node or integration', () => {
    expect(matchGuest(guest, 'i1', [imported('t', { fromBrevane: true })])).toBeUndefined();
    expect(matchGuest(guest, 'i1', [imported('n', { sourceNode: 'n2' })])).toBeUndefined();
    expect(matchGuest(guest, 'i2', [imported('a')])).toBeUndefined();
  });

  it('builds a placeholder record for a guest that was not imported', () => {
    expect(guestPlaceholder({ ...guest, name: '', status: 'stopped', type: 'lxc' }, integ)).toMatchObject({
      id: 'pve:i1:n1:100',
      name: 'lxc 100',
      host: 'n1 · LXC 100',
      tags: ['Proxmox', 'LXC'],
      group: 'Lab',
      status: 'down',
      metricSource: 'pve',
      access: [],
    });
  });

  it('keeps guests of listed integrations out of the fleet', () => {
    expect(inInventory(imported('a'), [integ])).toBe(true);
    expect(inInventory(imported('a'), [])).toBe(false);
    expect(inInventory(imported('a', { source: 'manual' }), [integ])).toBe(false);
  });

  it.each([
    [{ ...integ, status: 'disconnected' }, undefined, 'Reconnect to load inventory'],
    [integ, undefined, 'Live inventory loading'],
    [integ, { error: 'timeout' }, 'Live inventory unavailable'],
    [integ, { overview: { integrationId: 'i1', nodes: [{}], guests: [guest, { ...guest, status: 'stopped' }] } }, '1 node · 2 guests · 1 running'],
    [integ, { error: 'x', overview: { integrationId: 'i1', nodes: [{}, {}], guests: [] } }, '2 nodes · 0 guests · 0 running · stale snapshot'],
  ])('summarises the card (%#)', (i, st, want) => {
    expect(cardSummary(i as PveIntegration, st as any)).toBe(want);
  });

  it('says why the inventory is empty', () => {
    expect(inventoryWaiting({ ...integ, status: 'error' }, undefined)).toBe('Reconnect this integration to load live inventory.');
    expect(inventoryWaiting(integ, { loading: true })).toBe('Loading live inventory…');
    expect(inventoryWaiting(integ, { error: 'x' })).toBe('Inventory unavailable');
    expect(inventoryWaiting(integ, {})).toBe('Waiting for live inventory');
  });
});
