import { describe, expect, it } from 'vitest';
import { canvasCorners, canvasPoint, decodeBase64, encodeBase64, keysymFor, rfbMask, scancodeFor } from './input';

describe('screen input', () => {
  it.each([
    ['a', 0x61],
    ['A', 0x41],
    ['é', 0xe9],
    ['€', 0x010020ac],
    ['Enter', 65293],
    ['ArrowLeft', 65361],
    ['CapsLock', 65509],
    ['F1', 65470],
    ['F12', 65481],
    ['Dead', 0],
    ['Insert', 0],
  ])('keysym of %j is %s', (key, want) => expect(keysymFor(key)).toBe(want));

  it.each([
    ['Escape', 1],
    ['Digit1', 2],
    ['Digit0', 11],
    ['KeyA', 30],
    ['KeyM', 50],
    ['Enter', 28],
    ['F10', 68],
    ['F11', 87],
    ['F12', 88],
    ['Numpad7', 71],
    ['Numpad3', 81],
    ['NumpadEnter', 0xe01c],
    ['ArrowUp', 0xe048],
    ['ContextMenu', 0xe05d],
    ['PrintScreen', 0],
    ['Pause', 0],
  ])('scancode of %s is %s', (code, want) => expect(scancodeFor(code)).toBe(want));

  it.each([
    [1, 1],
    [4, 2],
    [2, 4],
    [7, 7],
    [0, 0],
  ])('browser buttons %i are RFB mask %i', (buttons, mask) => expect(rfbMask(buttons)).toBe(mask));

  it('maps the very edge of a scaled canvas to its last pixel', () => {
    const rect = { left: 10, top: 20, width: 400, height: 250 };
    expect(canvasPoint(410, 270, rect, 800, 500)).toEqual({ x: 799, y: 499 });
    expect(canvasPoint(0, 0, rect, 800, 500)).toEqual({ x: 0, y: 0 });
    expect(canvasPoint(210, 145, rect, 800, 500)).toEqual({ x: 400, y: 250 });
  });

  it('base64 round-trips frame bytes, including large buffers', () => {
    const bytes = new Uint8Array(100_000).map((_v, i) => (i * 7) & 255);
    const back = decodeBase64(encodeBase64(bytes));
    // Compared by a loop: a deep equality over 100,000 elements is what made this slow under load.
    expect(back.length).toBe(bytes.length);
    expect(back.findIndex((v, i) => v !== bytes[i])).toBe(-1);
  });

  it.each([
    ['a picture with bars above and below', { left: 0, top: 28 }, 10, ''],
    ['a picture with bars at the sides', { left: 40, top: 0 }, 10, ''],
    ['a picture that fills the box', { left: 0, top: 0 }, 10, '10px / 10px'],
    ['a picture a few pixels short of filling it', { left: 0, top: 4 }, 10, '10px / 6px'],
    ['a box without rounded corners', { left: 0, top: 0 }, 0, ''],
  ])('%s gets the corners %j', (_, canvas, r, want) => expect(canvasCorners({ left: 0, top: 0 }, canvas, r)).toBe(want));
});
