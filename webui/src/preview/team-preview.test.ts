import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDemoBackend } from './demo';
import { settle } from '../testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const refusal = async (p: Promise<unknown>) => {
  try {
    await settle(p);
  } catch (e) {
    return (e as Error).message;
  }
  return 'accepted';
};

describe('preview team host and membership', () => {
  it('an invite enrols once; a revoked device cannot sync; leaving drops the granted servers', async () => {
    const d = createDemoBackend({ fresh: false });
    await settle(d.login('admin', 'admin'));
    const before = (await settle(d.listServers())).length;
    const inv = await settle(d.issueInvite('u_member1'));
    expect(inv.code).toMatch(/^BV\d{2,}-DEMO-\d+$/);
    expect(await refusal(d.enrollMember('h', 8443, 'ff', 'WRONG', 'member', 'member-pass'))).toBe('that invite code is not valid');
    const m = await settle(d.enrollMember('h', 8443, 'ff', ` ${inv.code} `, 'member', 'member-pass'));
    expect(m).toMatchObject({ host: 'h', accessLevel: 'write' });
    expect(await refusal(d.enrollMember('h', 8443, 'ff', inv.code, 'member', 'member-pass'))).toBe('that invite code has already been used');
    const synced = await settle(d.syncMember());
    expect(synced.snapshotVersion).toBe('v3-write');
    expect((await settle(d.listServers())).length).toBe(before + 3);
    await settle(d.revokeDevice(m.deviceId!, true));
    expect(await refusal(d.syncMember())).toBe('not authorised');
    await settle(d.leaveBrevane());
    expect((await settle(d.listServers())).length).toBe(before);
    expect((await settle(d.memberStatus())).host).toBe('');
  });

  it('refuses a read grant with write features and a low port', async () => {
    const d = createDemoBackend({ fresh: false });
    expect(await refusal(d.setUserAccess('u_member1', [], 'read', ['terminal']))).toMatch(/need Read \+ write access/);
    expect(await refusal(d.setBrevaneConfig(true, 443, 'h'))).toMatch(/^Port 443 needs administrator rights/);
  });
});

describe('preview support tokens', () => {
  it('a token opens one shell, which answers typed lines; a second use and closing are reported', async () => {
    const d = createDemoBackend({ fresh: false });
    const out: string[] = [];
    const stop = d.onSupportData((id, data) => out.push(`${id}|${data}`));
    const minted = await settle(d.mintSupportToken({ label: 'Vendor', host: '', ttlMin: 0 }));
    const [tok] = await settle(d.listSupportTokens());
    expect(tok).toMatchObject({ label: 'Vendor', host: '127.0.0.1', port: 47611, status: 'waiting' });
    expect(Date.parse(tok.expiresAt) - Date.parse(tok.addedAt)).toBe(30 * 60_000);
    const s = await settle(d.openSupportSession(`  ${minted.token}\n`));
    expect(s.tokenLabel).toBe('Vendor');
    // Keys sent one by one without waiting arrive in order.
    await settle(Promise.all([...'cd Projects\rpwd\r'].map((k) => d.writeSupportSession(s.sessionId, k))));
    expect(out.join('')).toContain('/Users/admin/Projects\r\n');
    expect(out.every((l) => l.startsWith(`${s.sessionId}|`))).toBe(true);
    expect(await refusal(d.openSupportSession(minted.token))).toBe('Token already used.');
    await settle(d.closeSupportSession(s.sessionId));
    expect((await settle(d.listSupportTokens()))[0].status).toBe('used');
    expect(await refusal(d.openSupportSession('garbage'))).toBe('Invalid token.');
    stop();
  });
});
