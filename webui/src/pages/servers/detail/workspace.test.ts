import { describe, expect, it } from 'vitest';
import type { Server } from '../fleet';
import { clockText, connectKey, connectable, fontForKey, FONT_SIZES, heightForKey, initialTerminalHeight, jumpChoices, sshIdentity } from './workspace';

const srv = (over: Partial<Server>): Server => ({ id: 's1', name: 'web', host: '10.0.0.5', access: [], ...over }) as Server;
const creds = [
  { id: 'a1', hint: 'deploy · ed25519' },
  { id: 'a2', hint: 'Administrator' },
];

describe('server workspace rules', () => {
  it.each([
    [[{ protocol: 'ssh', port: 22, authId: 'a1' }], 'deploy@10.0.0.5:22'],
    [[{ protocol: 'ssh', port: 2222, authId: 'a2' }], 'Administrator@10.0.0.5:2222'],
    [[{ protocol: 'ssh', port: 22, authId: null }], 'unbound@10.0.0.5:22'],
    [[{ protocol: 'ssh', port: 22, authId: 'gone' }], 'unbound@10.0.0.5:22'],
    [[{ protocol: 'docker', port: 2375, authId: null }], '10.0.0.5 · SSH not configured'],
  ])('reads the identity of %j as %j', (access, want) => {
    expect(sshIdentity(srv({ access }), creds)).toBe(want);
  });

  it('counts docker and bound SSH as connectable', () => {
    expect(connectable(srv({ access: [{ protocol: 'docker', port: 0, authId: null }] }))).toBe(true);
    expect(connectable(srv({ access: [{ protocol: 'ssh', port: 22, authId: null }] }))).toBe(false);
    expect(connectable(srv({ access: [{ protocol: 'rdp', port: 3389, authId: 'a2' }] }))).toBe(false);
  });

  it('changes the connect key with the jump host and with a credential', () => {
    const base = srv({ access: [{ protocol: 'ssh', port: 22, authId: 'a1' }, { protocol: 'vnc', port: 5900, authId: null }] });
    expect(connectKey(base)).toBe('10.0.0.5||ssh:22:a1,vnc:5900:');
    expect(connectKey({ ...base, jumpServerId: 'j1' })).toBe('10.0.0.5|j1|ssh:22:a1,vnc:5900:');
  });

  it('wraps the connected clock after a day', () => {
    expect(clockText(3_723_000)).toBe('01:02:03');
    expect(clockText(86_400_000 + 5_000)).toBe('00:00:05');
  });

  it.each([
    ['200', 800, 360],
    ['480', 800, 480],
    [null, 800, 360],
    ['x', 2000, 620],
    [null, 400, 260],
  ])('starts the terminal from the stored height %j (window %i) at %i', (stored, wh, want) => {
    expect(initialTerminalHeight(stored as string | null, wh)).toBe(want);
  });

  it('moves the height with the arrow keys and never below 240', () => {
    expect(heightForKey('ArrowUp', false, 300)).toBe(280);
    expect(heightForKey('ArrowUp', true, 300)).toBe(240);
    expect(heightForKey('ArrowDown', true, 300)).toBe(400);
    expect(heightForKey('Home', false, 300)).toBe(480);
    expect(heightForKey('a', false, 300)).toBeNull();
  });

  it('offers 25 font sizes and steps within 10 to 22', () => {
    expect(FONT_SIZES).toHaveLength(25);
    expect([FONT_SIZES[0], FONT_SIZES[24]]).toEqual([10, 22]);
    expect(fontForKey('+', 22)).toBe(22);
    expect(fontForKey('=', 12)).toBe(12.5);
    expect(fontForKey('-', 10)).toBe(10);
    expect(fontForKey('0', 20)).toBe(12.5);
    expect(fontForKey('x', 20)).toBeNull();
  });

  it('offers no jump host to a server that is itself one, and only direct SSH servers otherwise', () => {
    const ssh = [{ protocol: 'ssh', port: 22, authId: 'a1' }];
    const bastion = srv({ id: 'b', name: 'bastion', access: ssh });
    const inner = srv({ id: 'i', name: 'inner', access: ssh, jumpServerId: 'b' });
    const rdpOnly = srv({ id: 'r', name: 'win', access: [{ protocol: 'rdp', port: 3389, authId: 'a2' }] });
    const other = srv({ id: 'o', name: 'other', access: ssh });
    const all = [bastion, inner, rdpOnly, other];
    expect(jumpChoices(bastion, all)).toEqual({ dependants: [inner], candidates: [] });
    expect(jumpChoices(other, all).candidates.map((x) => x.id)).toEqual(['b']);
  });
});
