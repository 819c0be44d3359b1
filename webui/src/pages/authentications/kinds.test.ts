import { describe, expect, it } from 'vitest';
import { hintFieldFor, kindOf, looksLikePrivateKey, secretLabelFor } from './kinds';

describe('credential form wording', () => {
  it.each([
    ['-----BEGIN OPENSSH PRIVATE KEY-----\nabc', true],
    ['-----BEGIN RSA PRIVATE KEY-----', true],
    ['-----BEGIN PRIVATE KEY-----', true],
    ['ssh-ed25519 AAAAC3Nza user@host', false],
    ['-----BEGIN PUBLIC KEY-----', false],
    ['begin openssh private key', false],
  ])('%j is a private key: %s', (text, want) => expect(looksLikePrivateKey(text)).toBe(want));

  it('labels secrets and hints by kind', () => {
    expect(['ssh-key', 'password', 'cf-token', 'api-key', 'cloud-cred'].map(secretLabelFor)).toEqual(['Private key', 'Password', 'Token / API key', 'Token / API key', 'Secret']);
    expect(hintFieldFor('password').label).toBe('SSH username');
    expect(hintFieldFor('api-key').label).toBe('Hint (non-secret label)');
    expect(kindOf('cf-token')).toMatchObject({ label: 'Cloudflare token', tone: 'ok' });
    expect(kindOf('cloud-cred').label).toBe('Cloud credential');
    expect(kindOf('CF-TOKEN').label).toBe('CF-TOKEN'); // kinds compare exactly
    expect(kindOf('other').label).toBe('other');
  });
});
