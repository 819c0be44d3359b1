// Keyboard and frame helpers of the screen viewers.

export function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function encodeBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const KEYSYMS: Record<string, number> = {
  Enter: 65293, Backspace: 65288, Tab: 65289, Escape: 65307, Delete: 65535,
  ArrowLeft: 65361, ArrowUp: 65362, ArrowRight: 65363, ArrowDown: 65364,
  Home: 65360, End: 65367, PageUp: 65365, PageDown: 65366,
  Shift: 65505, Control: 65507, Alt: 65513, Meta: 65511, CapsLock: 65509,
};
for (let i = 1; i <= 12; i++) KEYSYMS[`F${i}`] = 65469 + i;

// The X keysym of a DOM key value: named keys through the table, a single character as its code.
// Characters beyond Latin-1 use the Unicode keysym range (0x01000000 + code point), since their bare
// code would name an unrelated legacy keysym. Other keys have none (0).
export function keysymFor(key: string): number {
  if (key in KEYSYMS) return KEYSYMS[key];
  const chars = [...key];
  if (chars.length !== 1) return 0;
  const cp = chars[0].codePointAt(0)!;
  if (cp <= 0xff) return cp;
  return 0x01000000 + cp;
}

const E = 0xe000;
const SCANCODES: Record<string, number> = {
  Escape: 1, Minus: 12, Equal: 13, Backspace: 14, Tab: 15,
  BracketLeft: 26, BracketRight: 27, Enter: 28, ControlLeft: 29,
  Semicolon: 39, Quote: 40, Backquote: 41, ShiftLeft: 42, Backslash: 43,
  Comma: 51, Period: 52, Slash: 53, ShiftRight: 54,
  NumpadMultiply: 55, AltLeft: 56, Space: 57, CapsLock: 58, NumLock: 69, ScrollLock: 70,
  NumpadSubtract: 74, NumpadAdd: 78, Numpad0: 82, NumpadDecimal: 83, F11: 87, F12: 88,
  NumpadEnter: E + 28, ControlRight: E + 29, NumpadDivide: E + 53, AltRight: E + 56,
  Home: E + 71, ArrowUp: E + 72, PageUp: E + 73, ArrowLeft: E + 75, ArrowRight: E + 77,
  End: E + 79, ArrowDown: E + 80, PageDown: E + 81, Insert: E + 82, Delete: E + 83,
  MetaLeft: E + 91, MetaRight: E + 92, ContextMenu: E + 93,
};
'1234567890'.split('').forEach((d, i) => (SCANCODES[`Digit${d}`] = 2 + i));
'QWERTYUIOP'.split('').forEach((k, i) => (SCANCODES[`Key${k}`] = 16 + i));
'ASDFGHJKL'.split('').forEach((k, i) => (SCANCODES[`Key${k}`] = 30 + i));
'ZXCVBNM'.split('').forEach((k, i) => (SCANCODES[`Key${k}`] = 44 + i));
for (let i = 1; i <= 10; i++) SCANCODES[`F${i}`] = 58 + i;
['Numpad7', 'Numpad8', 'Numpad9'].forEach((k, i) => (SCANCODES[k] = 71 + i));
['Numpad4', 'Numpad5', 'Numpad6'].forEach((k, i) => (SCANCODES[k] = 75 + i));
['Numpad1', 'Numpad2', 'Numpad3'].forEach((k, i) => (SCANCODES[k] = 79 + i));

// The scan code set 1 make code of a physical key; extended keys carry 0xE000. 0 for keys not listed.
export function scancodeFor(code: string): number {
  return SCANCODES[code] ?? 0;
}

// The browser's pressed-button bits (1 primary, 2 secondary, 4 middle) as an RFB button mask
// (1 primary, 2 middle, 4 secondary).
export function rfbMask(buttons: number): number {
  return (buttons & 1 ? 1 : 0) | (buttons & 4 ? 2 : 0) | (buttons & 2 ? 4 : 0);
}

export const WHEEL_UP = 8;
export const WHEEL_DOWN = 16;

// A pointer position over a scaled canvas, in canvas pixels, kept inside the canvas.
export function canvasPoint(
  clientX: number,
  clientY: number,
  rect: { left: number; top: number; width: number; height: number },
  width: number,
  height: number,
): { x: number; y: number } {
  const map = (v: number, start: number, shown: number, size: number) => {
    if (!(shown > 0) || !(size > 0)) return 0;
    return Math.min(size - 1, Math.max(0, Math.round(((v - start) / shown) * size)));
  };
  return { x: map(clientX, rect.left, rect.width, width), y: map(clientY, rect.top, rect.height, height) };
}

// The corner rounding a canvas centred in a box with rounded corners (radius r) needs to look as if
// the box clipped it: none while its corners keep clear of the box's (the usual case, which keeps
// the picture on the compositor's fast path), else the part of the box's corner it reaches, as a
// CSS border-radius.
export function canvasCorners(
  box: { left: number; top: number },
  canvas: { left: number; top: number },
  r: number,
): string {
  const dx = canvas.left - box.left;
  const dy = canvas.top - box.top;
  if (!(r > 0) || dx >= r || dy >= r) return '';
  return `${Math.max(0, r - dx)}px / ${Math.max(0, r - dy)}px`;
}
