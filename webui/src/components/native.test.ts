import { afterEach, describe, expect, it } from 'vitest';
import { closeOverlay, openOverlay, overlayCount } from './overlay';
import { NativePlacement, fileTheme, hexColor, isDark, type Rect } from './native';

describe('the colours sent to Navrillo', () => {
  it.each([
    ['#abc', 'aabbcc'],
    ['#0A0D11', '0a0d11'],
    ['#12345678', '123456'],
    ['#12', '000012'],
    ['rgba(10, 20, 300, 0.5)', '0a14ff'],
    ['rgb(1.4 2.6 -3)', '010300'],
    ['  #fff  ', 'ffffff'],
    ['transparent', '000000'],
    ['#xyz', '000000'],
    ['', '000000'],
  ])('%s is sent as %s', (css, hex) => expect(hexColor(css)).toBe(hex));

  it('reads dark from the background and contrast from the theme attribute', () => {
    expect(isDark('f5f7fa')).toBe(false);
    expect(isDark('0a0d11')).toBe(true);
    const vars: Record<string, string> = { '--bg': '#0a0d11', '--cy': 'rgb(10, 132, 255)' };
    const t = fileTheme((name) => vars[name] ?? 'none', 'contrast');
    const colors = t.colors.split(',');
    expect(colors).toHaveLength(13);
    expect(colors[0]).toBe('0a0d11');
    expect(colors[9]).toBe('0a84ff');
    expect(colors[12]).toBe('000000');
    expect(t).toMatchObject({ dark: true, contrast: true });
    expect(fileTheme(() => '#ffffff', null)).toMatchObject({ dark: false, contrast: false });
  });
});

function recorder(initial: Rect) {
  const calls: string[] = [];
  let rect = initial;
  let fail: string | null = null;
  const answer = () => (fail !== null ? Promise.reject(fail) : Promise.resolve());
  const place = (name: string) => (r: Rect) => {
    calls.push(`${name} ${r.x},${r.y},${r.w},${r.h}`);
    return answer();
  };
  return {
    calls,
    move: (r: Rect) => (rect = r),
    failWith: (e: string) => (fail = e),
    api: {
      measure: () => rect,
      attach: place('attach'),
      layout: place('layout'),
      detach: () => {
        calls.push('detach');
        return answer();
      },
    },
  };
}

describe('keeping the native view placed', () => {
  afterEach(() => {
    while (overlayCount() > 0) closeOverlay();
  });

  it('attaches, follows the rectangle and steps aside while an overlay is open', async () => {
    const r = recorder({ x: 220, y: 46, w: 1100, h: 814 });
    const outcomes: (string | null)[] = [];
    const p = new NativePlacement(r.api, (e) => outcomes.push(e));
    p.start();
    await Promise.resolve();
    expect(outcomes).toEqual([null]);
    r.move({ x: 64, y: 46, w: 1256, h: 814 }); // the side menu folded
    p.relayout();
    p.relayout(); // nothing moved: nothing sent
    openOverlay(); // the account menu
    openOverlay(); // and a dialog from it
    p.relayout(); // hidden views are not moved
    closeOverlay();
    r.move({ x: 64, y: 46, w: 900, h: 700 }); // the window shrank meanwhile
    closeOverlay();
    expect(r.calls).toEqual(['attach 220,46,1100,814', 'layout 64,46,1256,814', 'detach', 'attach 64,46,900,700']);
    p.stop();
    openOverlay();
    expect(r.calls).toHaveLength(4); // after stop the counter is no longer heard
  });

  it('reports a failed attach and ignores answers that come after stop', async () => {
    const r = recorder({ x: 0, y: 0, w: 10, h: 10 });
    r.failWith('Navrillo needs a desktop display and its native module.');
    const outcomes: (string | null)[] = [];
    const p = new NativePlacement(r.api, (e) => outcomes.push(e));
    p.start();
    await Promise.resolve();
    await Promise.resolve();
    expect(outcomes).toEqual(['Navrillo needs a desktop display and its native module.']);
    const late = new NativePlacement(r.api, (e) => outcomes.push(e));
    late.start();
    late.stop();
    await Promise.resolve();
    await Promise.resolve();
    expect(outcomes).toHaveLength(1);
  });
});
