import { describe, expect, it } from 'vitest';
import {
  inviteText,
  memberEvents,
  memberRows,
  memberTime,
  mintInput,
  parseInvite,
  portOrDefault,
  relativeTime,
  toggled,
  waitingInvites,
  withLevel,
  type AppEvent,
  type BrevaneStatus,
  type User,
} from './team';

const HANDOUT = { host: 'ops-desk.local', port: 9443, code: 'ABCD-EFGH-JKMN', fingerprint: '3f9a1c0e', expiresAt: '2026-12-22T10:00:00Z' };
const EMPTY = { address: '', port: '8443', code: '', fingerprint: '' };

describe('invite handout', () => {
  it('lines the values up in column 14 and reads back into the join fields', () => {
    const text = inviteText(HANDOUT);
    const lines = text.split('\n');
    expect(lines).toHaveLength(4);
    for (const l of lines) expect(l[13]).not.toBe(' ');
    for (const l of lines) expect(l[12]).toBe(' ');
    expect(parseInvite(text, EMPTY)).toEqual({ address: 'ops-desk.local', port: '9443', code: 'ABCD-EFGH-JKMN', fingerprint: '3f9a1c0e' });
  });

  it.each([
    ['a missing port line keeps the port field', 'Address: h\nInvite code: X\nFingerprint: ab', { address: 'h', port: '8443', code: 'X', fingerprint: 'ab' }],
    ['a lower-case fingerprint label is not picked up', 'fingerprint: abcd\nADDRESS: h', { address: 'h', port: '8443', code: '', fingerprint: '' }],
    ['labels of address, port and code in any case', 'address:h2\nPORT: 70x\ninvite CODE:  abcd-efgh ', { address: 'h2', port: '70', code: 'abcd-efgh', fingerprint: '' }],
    ['an empty value leaves the field', 'Address:   \nFingerprint: zz', { address: '', port: '8443', code: '', fingerprint: '' }],
    ['the fingerprint stops at the first non-hex character', 'Fingerprint: 0aF9:11', { address: '', port: '8443', code: '', fingerprint: '0aF9' }],
  ])('%s', (_name, text, want) => {
    expect(parseInvite(text, EMPTY)).toEqual(want);
  });

  it('keeps what was typed where a line is absent', () => {
    expect(parseInvite('Port: 1234', { address: 'typed', port: '1', code: 'C', fingerprint: 'F' })).toEqual({ address: 'typed', port: '1234', code: 'C', fingerprint: 'F' });
  });

  it('sends 8443 for an empty or zero port', () => {
    expect([portOrDefault(''), portOrDefault('0'), portOrDefault('9443')]).toEqual([8443, 8443, 9443]);
  });
});

describe('grant editor rules', () => {
  it('read keeps metrics, logs and files in their order; write afterwards does not restore the others', () => {
    const all = ['patch', 'files', 'terminal', 'metrics', 'commands', 'logs'];
    const read = withLevel(all, 'read');
    expect(read).toEqual(['files', 'metrics', 'logs']);
    expect(withLevel(read, 'write')).toEqual(read);
  });

  it('ticking adds at the end, unticking removes, re-ticking moves to the end', () => {
    let sel = toggled<string>([], 'files', true);
    sel = toggled(sel, 'metrics', true);
    sel = toggled(sel, 'files', true);
    expect(sel).toEqual(['metrics', 'files']);
    expect(toggled(sel, 'metrics', false)).toEqual(['files']);
  });
});

describe('relative time', () => {
  const now = Date.parse('2026-12-15T12:00:00Z');
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [44, 'just now'],
    [45, '1 min ago'],
    [90, '2 min ago'],
    [59 * 60, '59 min ago'],
    [60 * 60, '1 h ago'],
    [23 * 3600 + 40 * 60, 'yesterday'],
    [36 * 3600, '2 days ago'],
    [-30, 'just now'],
  ])('%i s ago reads %s', (s, want) => {
    expect(relativeTime(ago(s), now)).toBe(want);
  });
  it.each([[undefined], [null], [''], ['not a date']])('%s reads never', (v) => {
    expect(relativeTime(v, now)).toBe('never');
  });
});

describe('team overview rows', () => {
  const now = Date.parse('2026-12-15T12:00:00Z');
  const at = (s: number) => new Date(now - s * 1000).toISOString();
  const user = (id: string, username: string, role: string, displayName = ''): User => ({ id, username, role, displayName, addedAt: '', email: '' });
  const users = [user('u1', 'ada', 'admin', 'Ada'), user('u2', 'bo', 'member'), user('u3', 'cy', 'member')];
  const status: BrevaneStatus = {
    enabled: true,
    running: true,
    port: 8443,
    advertiseHost: 'h',
    certFingerprint: 'ab',
    devices: [
      { id: 'd1', userId: 'u2', name: 'old', lastSeenAt: at(4000) },
      { id: 'd2', userId: 'u2', name: 'new', lastSeenAt: at(299) },
      { id: 'd3', userId: 'u3', name: 'gone', lastSeenAt: at(10), revoked: true },
    ],
    invites: [
      { userId: 'u2', expiresAt: at(-60), usedAt: null },
      { userId: 'u3', expiresAt: at(-60), usedAt: at(5) },
      { userId: 'u3', expiresAt: at(60), usedAt: null },
    ],
    access: [{ userId: 'u2', serverIds: ['a', 'b'], level: 'write' }],
  };
  const ev = (id: string, ts: string, meta: Record<string, unknown>): AppEvent => ({ id, ts, category: 'team', severity: 'info', title: id, meta });
  const events = [
    ev('host-own', at(1), {}),
    ev('e-old', at(100), { user: 'u2', memberTs: at(5000) }),
    ev('e-bad-ts', at(50), { user: 'u2', memberTs: 'yesterday-ish' }),
    ev('e-new', at(900), { user: 'u2', memberTs: at(20) }),
    ...Array.from({ length: 6 }, (_, i) => ev(`e-${i}`, at(2000 + i), { user: 'u2' })),
  ];

  it('derives devices, last contact, online and grant per account', () => {
    const rows = memberRows(users, status, events, 'u1', now);
    const [ada, bo, cy] = rows;
    expect(ada).toMatchObject({ here: true, online: true, devices: [], grantedServers: 0, level: undefined });
    expect(bo.devices.map((d) => d.id)).toEqual(['d1', 'd2']);
    expect(bo).toMatchObject({ online: true, lastSeenAt: at(299), grantedServers: 2, level: 'write' });
    expect(cy).toMatchObject({ online: false, devices: [], lastSeenAt: undefined });
    expect(bo.recent.map((e) => e.id)).toEqual(['e-new', 'e-bad-ts', 'e-0', 'e-1', 'e-2']);
  });

  it('an unparseable member time falls back to the event time; host events are left out', () => {
    expect(memberTime(events[2])).toBe(events[2].ts);
    expect(memberEvents(events).map((e) => e.id)).not.toContain('host-own');
    expect(memberEvents(events)[0].id).toBe('e-new');
  });

  it('counts an invite as waiting only while unused and unexpired', () => {
    expect(waitingInvites(status.invites, now)).toBe(1);
  });
});

describe('support token minting', () => {
  it.each([
    ['blank port is left to the core, empty lifetime is 30', { label: ' L ', host: ' h ', port: ' ', ttl: '', targetServerId: '' }, { label: 'L', host: 'h', targetServerId: null, ttlMin: 30 }],
    ['zero lifetime is 30, a port and a target are sent', { label: 'L', host: 'h', port: '5000', ttl: '0', targetServerId: 's1' }, { label: 'L', host: 'h', targetServerId: 's1', ttlMin: 30, port: 5000 }],
    ['a lifetime is sent as a number', { label: 'L', host: 'h', port: '', ttl: '45', targetServerId: '' }, { label: 'L', host: 'h', targetServerId: null, ttlMin: 45 }],
  ])('%s', (_n, form, want) => {
    expect(mintInput(form)).toEqual(want);
  });
});
