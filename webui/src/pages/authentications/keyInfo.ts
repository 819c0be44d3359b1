// What the credential form shows of a private key once it is loaded: its type and its SHA256
// fingerprint in the form ssh-keygen prints, read from the key's public half. The key text itself is
// never shown again.

export interface KeyInfo {
  // "ED25519", "RSA 3072", "ECDSA 256", ...
  type: string;
  // "SHA256:..." or null where the format keeps the public half out of reach (PKCS #8).
  fingerprint: string | null;
  // The key is protected by a passphrase.
  encrypted: boolean;
}

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

// SHA-256, synchronous, so the form can show the fingerprint in the same render as the key arrives.
export function sha256(data: Uint8Array): Uint8Array {
  const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const total = Math.ceil((data.length + 9) / 64) * 64;
  const msg = new Uint8Array(total);
  msg.set(data);
  msg[data.length] = 0x80;
  const view = new DataView(msg.buffer);
  view.setUint32(total - 8, Math.floor((data.length * 8) / 2 ** 32));
  view.setUint32(total - 4, (data.length * 8) >>> 0);
  const w = new Uint32Array(64);
  const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));
  for (let off = 0; off < total; off += 64) {
    for (let i = 0; i < 16; i++) w[i] = view.getUint32(off + i * 4);
    for (let i = 16; i < 64; i++) {
      const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, hh] = h;
    for (let i = 0; i < 64; i++) {
      const t1 = (hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) >>> 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      hh = g;
      g = f;
      f = e;
      e = (d + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  const out = new Uint8Array(32);
  const ov = new DataView(out.buffer);
  h.forEach((x, i) => ov.setUint32(i * 4, x));
  return out;
}

function fromBase64(text: string): Uint8Array | null {
  try {
    const bin = atob(text.replace(/\s+/g, ''));
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function toBase64(bytes: Uint8Array): string {
  let bin = '';
  bytes.forEach((b) => (bin += String.fromCharCode(b)));
  return btoa(bin);
}

function fingerprintOf(blob: Uint8Array): string {
  return `SHA256:${toBase64(sha256(blob)).replace(/=+$/, '')}`;
}

// Reader of SSH wire strings and integers; throws past the end.
class Wire {
  private at = 0;
  constructor(private readonly b: Uint8Array) {}
  u32(): number {
    if (this.at + 4 > this.b.length) throw new Error('short');
    const v = ((this.b[this.at] << 24) | (this.b[this.at + 1] << 16) | (this.b[this.at + 2] << 8) | this.b[this.at + 3]) >>> 0;
    this.at += 4;
    return v;
  }
  bytes(n: number): Uint8Array {
    if (this.at + n > this.b.length) throw new Error('short');
    const v = this.b.subarray(this.at, this.at + n);
    this.at += n;
    return v;
  }
  string(): Uint8Array {
    return this.bytes(this.u32());
  }
  text(): string {
    return new TextDecoder().decode(this.string());
  }
}

// Bits of a big-endian unsigned integer (leading zero bytes ignored).
function bitLength(n: Uint8Array): number {
  let i = 0;
  while (i < n.length && n[i] === 0) i++;
  if (i === n.length) return 0;
  return (n.length - i - 1) * 8 + (32 - Math.clz32(n[i]));
}

function typeOfBlob(blob: Uint8Array): string {
  const w = new Wire(blob);
  const name = w.text();
  if (name === 'ssh-rsa') {
    w.string();
    return `RSA ${bitLength(w.string())}`;
  }
  if (name === 'ssh-ed25519') return 'ED25519';
  if (name.startsWith('ecdsa-sha2-nistp')) return `ECDSA ${name.slice('ecdsa-sha2-nistp'.length)}`;
  if (name === 'sk-ssh-ed25519@openssh.com') return 'ED25519-SK';
  if (name.startsWith('sk-ecdsa-sha2-nistp')) return 'ECDSA-SK';
  if (name === 'ssh-dss') return 'DSA';
  return name;
}

const MAGIC = 'openssh-key-v1\0';

function openSshInfo(der: Uint8Array): KeyInfo | null {
  if (new TextDecoder().decode(der.subarray(0, MAGIC.length)) !== MAGIC) return null;
  const w = new Wire(der.subarray(MAGIC.length));
  const cipher = w.text();
  w.string(); // kdf name
  w.string(); // kdf options
  if (w.u32() < 1) return null;
  const blob = w.string();
  return { type: typeOfBlob(blob), fingerprint: fingerprintOf(blob), encrypted: cipher !== 'none' };
}

// DER: the next element's tag and contents.
function derNext(b: Uint8Array, at: number): { tag: number; body: Uint8Array; end: number } {
  const tag = b[at];
  let len = b[at + 1];
  let p = at + 2;
  if (len & 0x80) {
    const n = len & 0x7f;
    len = 0;
    for (let i = 0; i < n; i++) len = len * 256 + b[p++];
  }
  if (p + len > b.length) throw new Error('short');
  return { tag, body: b.subarray(p, p + len), end: p + len };
}

function sshString(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + 4 + p.length, 0));
  let at = 0;
  for (const p of parts) {
    new DataView(out.buffer).setUint32(at, p.length);
    out.set(p, at + 4);
    at += 4 + p.length;
  }
  return out;
}

// PKCS #1 RSA key: SEQUENCE { version, n, e, ... }; the public blob is "ssh-rsa", e, n, and DER's
// minimal two's-complement integers are already SSH's mpint form.
function pkcs1RsaInfo(der: Uint8Array): KeyInfo {
  const seq = derNext(der, 0);
  const version = derNext(seq.body, 0);
  const n = derNext(seq.body, version.end);
  const e = derNext(seq.body, n.end);
  const blob = sshString([new TextEncoder().encode('ssh-rsa'), e.body, n.body]);
  return { type: `RSA ${bitLength(n.body)}`, fingerprint: fingerprintOf(blob), encrypted: false };
}

export function privateKeyInfo(text: string): KeyInfo | null {
  const m = /-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----([\s\S]*?)-----END \1PRIVATE KEY-----/.exec(text);
  if (!m) return null;
  const label = m[1].trim();
  const body = m[2];
  // PEM headers (Proc-Type, DEK-Info) mark an encrypted legacy key.
  if (/^[A-Za-z-]+:/m.test(body)) return { type: label ? `${label} (PEM)` : 'PEM', fingerprint: null, encrypted: true };
  const der = fromBase64(body);
  if (!der) return null;
  try {
    if (label === 'OPENSSH') return openSshInfo(der);
    if (label === 'RSA') return pkcs1RsaInfo(der);
  } catch {
    return null;
  }
  if (label === 'EC') return { type: 'ECDSA (PEM)', fingerprint: null, encrypted: false };
  if (label === 'ENCRYPTED') return { type: 'PKCS #8', fingerprint: null, encrypted: true };
  return { type: label ? `${label} (PEM)` : 'PKCS #8', fingerprint: null, encrypted: false };
}
