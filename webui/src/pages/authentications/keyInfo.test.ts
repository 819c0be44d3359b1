/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { afterAll, describe, expect, it } from 'vitest';
import { privateKeyInfo, sha256 } from './keyInfo';

// Keys made by ssh-keygen; the expected type and fingerprint are ssh-keygen's own reading of the .pub.
const dir = mkdtempSync(join(tmpdir(), 'bv-keys-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function makeKey(name: string, args: string[]): { text: string; bits: string; fingerprint: string } {
  const file = join(dir, name);
  execFileSync('ssh-keygen', ['-q', '-C', 'test', '-f', file, ...args], { timeout: 20_000 });
  const [bits, fingerprint] = execFileSync('ssh-keygen', ['-l', '-f', `${file}.pub`], { encoding: 'utf8' }).trim().split(/\s+/);
  return { text: readFileSync(file, 'utf8'), bits, fingerprint };
}

describe('private key summary', () => {
  const cases: [string, string[], (bits: string) => string, boolean][] = [
    ['ed25519', ['-t', 'ed25519', '-N', ''], () => 'ED25519', false],
    ['rsa', ['-t', 'rsa', '-b', '2048', '-N', ''], (b: string) => `RSA ${b}`, false],
    ['rsa-pem', ['-t', 'rsa', '-b', '2048', '-m', 'PEM', '-N', ''], (b: string) => `RSA ${b}`, false],
    ['ecdsa', ['-t', 'ecdsa', '-b', '256', '-N', ''], (b: string) => `ECDSA ${b}`, false],
    ['ed25519-locked', ['-t', 'ed25519', '-N', 'a passphrase'], () => 'ED25519', true],
  ];
  it.each(cases)('reads the type and fingerprint of a %s key as ssh-keygen does', (name, args, type, encrypted) => {
    const k = makeKey(name, args);
    const info = privateKeyInfo(k.text);
    expect(info).toEqual({ type: type(k.bits), fingerprint: k.fingerprint, encrypted });
  }, 30_000);

  it('names formats without a readable public half and refuses what is not a key', () => {
    expect(privateKeyInfo('-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----')).toEqual({ type: 'PKCS #8', fingerprint: null, encrypted: false });
    expect(privateKeyInfo('ssh-ed25519 AAAAC3Nza test')).toBeNull();
    expect(privateKeyInfo('-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----')).toBeNull();
  });

  it('hashes as SHA-256 does across block edges', () => {
    for (const n of [0, 1, 55, 56, 63, 64, 65, 1000]) {
      const data = Uint8Array.from({ length: n }, (_, i) => (i * 31) & 255);
      expect(Buffer.from(sha256(data)).toString('hex')).toBe(createHash('sha256').update(data).digest('hex'));
    }
  });
});
