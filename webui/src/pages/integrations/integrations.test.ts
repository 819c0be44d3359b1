import { describe, expect, it } from 'vitest';
import { discoveryFocus, mailConfig, mailForm, mailIncomplete, pveConfig, pveForm, pveIncomplete, type Integration } from './integrations';

const pve = (over: Partial<Integration> = {}): Integration => ({
  id: 'i1',
  kind: 'pve',
  name: 'Lab',
  status: 'connected',
  config: { host: '10.0.0.2', port: '22', user: 'root', authMethod: 'password' },
  ...over,
});

describe('Proxmox form', () => {
  it('keeps the stored password on a reconnect with an empty field, and needs one for a new instance', () => {
    const f = pveForm(pve());
    expect(f.authMethod).toBe('password');
    expect(pveIncomplete(f, true)).toBe(false);
    expect(pveConfig(f, 'i1')).toEqual({ host: '10.0.0.2', port: '22', user: 'root', authMethod: 'password', name: 'Lab', integrationId: 'i1' });
    const fresh = { ...pveForm(null), name: ' New ', host: '10.0.0.9', authMethod: 'password' as const };
    expect(pveIncomplete(fresh, false)).toBe(true);
    expect(pveConfig({ ...fresh, password: 'pw' }, null)).toEqual({ host: '10.0.0.9', port: '22', user: 'root', authMethod: 'password', password: 'pw', name: 'New' });
  });

  it('sends the key path for key authentication and needs one', () => {
    const f = { ...pveForm(null), name: 'N', host: 'h' };
    expect(f.authMethod).toBe('key');
    expect(pveIncomplete(f, false)).toBe(true);
    expect(pveIncomplete({ ...f, keyPath: ' ' }, false)).toBe(true);
    expect(pveConfig({ ...f, keyPath: '~/.ssh/k', password: 'ignored' }, null)).toEqual({ host: 'h', port: '22', user: 'root', authMethod: 'key', keyPath: '~/.ssh/k', name: 'N' });
    expect(pveIncomplete({ ...f, name: ' ', keyPath: 'k' }, false)).toBe(true);
  });
});

describe('mail form', () => {
  it('is complete in SMTP mode without a user and without a password', () => {
    const f = { ...mailForm(null), mode: 'smtp' as const, host: '127.0.0.1', from: 'a@b.c', to: 'x@y.z' };
    expect(mailIncomplete(f, false)).toBe(false);
    expect(mailIncomplete({ ...f, user: 'u' }, false)).toBe(true);
    expect(mailIncomplete({ ...f, user: 'u' }, true)).toBe(false);
    expect(mailIncomplete({ ...f, to: ' ' }, false)).toBe(true);
  });

  it('starts Generic SMTP from an empty host rather than Gmail\'s', () => {
    expect(mailForm(null).host).toBe('');
    const gmail = mailForm({ id: 'm', kind: 'mail', name: 'Mail', status: 'connected', config: { mode: 'gmail', host: 'smtp.gmail.com' } });
    expect({ ...gmail, mode: 'smtp' as const }.host).toBe('');
  });

  it('fills Gmail\'s server in Gmail mode and leaves the password out of an edit without one', () => {
    const stored = mailForm({ id: 'm', kind: 'mail', name: 'Mail', status: 'connected', config: { mode: 'smtp', host: 'mx.example.net', port: '25', security: 'weird', user: 'u' } });
    expect(stored).toMatchObject({ mode: 'smtp', host: 'mx.example.net', port: '25', security: 'starttls' });
    const g = { ...mailForm(null), user: 'me@gmail.com', password: 'app', from: 'a@b.c', to: 'x@y.z' };
    expect(mailConfig(g, false)).toEqual({ mode: 'gmail', host: 'smtp.gmail.com', port: '587', security: 'starttls', user: 'me@gmail.com', from: 'a@b.c', to: 'x@y.z', password: 'app' });
    expect('password' in mailConfig({ ...stored, password: '' }, true)).toBe(false);
    expect(mailIncomplete({ ...g, password: '' }, false)).toBe(true);
  });
});

describe('discovery focus', () => {
  const all = () => true;
  it('opens a connected instance and warns otherwise', () => {
    expect(discoveryFocus('i1', [pve()], false, all)).toEqual({ open: pve() });
    expect(discoveryFocus('i1', [pve({ status: 'error' })], false, all)).toEqual({ warn: 'Lab is disconnected. Reconnect it before discovering guests.' });
    expect(discoveryFocus('i1', [pve({ config: {} })], false, all)).toEqual({ warn: 'That Proxmox integration is no longer available. Choose an instance from Integrations.' });
    expect(discoveryFocus('i1', [], true, all)).toEqual({ warn: 'Could not load Proxmox integrations. Return to Servers and try again.' });
  });
});
