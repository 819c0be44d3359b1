import { describe, expect, it } from 'vitest';
import { decodeBase64, encodeBase64, keysymFor, scancodeFor } from './input';

describe('screen input', () => {
  it.each([
    ['a', 0x61],
    ['A', 0x41],
    ['é', 0xe9],
    ['€', 0x010020ac],
    ['Enter', 0xff0d],
    ['ArrowLeft', 0xff51],
    ['Dead', null],
  ])('keysym of %j is %s', (key, want) => expect(keysymFor(key)).toBe(want));

  it.each([
    ['KeyA', 0x1e],
    ['Enter', 0x1c],
    ['ArrowUp', 0xe048],
    ['IntlRo', null],
  ])('scancode of %s is %s', (code, want) => expect(scancodeFor(code)).toBe(want));

  it('base64 round-trips frame bytes, including large buffers', () => {
    const bytes = new Uint8Array(100_000).map((_v, i) => (i * 7) & 255);
    expect(decodeBase64(encodeBase64(bytes))).toEqual(bytes);
  });
});
