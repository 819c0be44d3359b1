import { beforeEach, describe, expect, it } from 'vitest';
import {
  clampAllFloating,
  closeAllFloatingTerminals,
  closeFloatingTerminal,
  countFloatingTerminals,
  floatingTerminals,
  floatingTitle,
  moveFloatingTerminal,
  openFloatingTerminal,
  raiseFloatingTerminal,
  recordFloatingSize,
  resetFloatingForTests,
  subscribeFloating,
  toggleFloatingFullScreen,
} from './floating';

let vp = { width: 1280, height: 800 };
const srv = (i: number) => ({ id: `s${i}`, name: `srv-${i}`, host: `10.0.0.${i}` });

beforeEach(() => {
  vp = { width: 1280, height: 800 };
  resetFloatingForTests(() => vp);
});

describe('floating terminal windows', () => {
  it('places windows in a cascade with the sizes of the viewport', () => {
    expect(openFloatingTerminal(srv(1))).toBeNull();
    expect(openFloatingTerminal(srv(2))).toBeNull();
    const [a, b] = floatingTerminals();
    expect(a).toMatchObject({ id: 'pin_1', x: 72, y: 72, w: 560, h: 360, z: 30, n: 1, full: false, serverHost: '10.0.0.1' });
    expect(b).toMatchObject({ id: 'pin_2', x: 106, y: 106, z: 31 });
  });

  it('fits a small viewport', () => {
    vp = { width: 400, height: 300 };
    openFloatingTerminal(srv(1));
    expect(floatingTerminals()[0]).toMatchObject({ w: 352, h: 240, x: 32, y: 44 });
  });

  it('refuses a fourth window for one server before the total limit', () => {
    for (let i = 0; i < 3; i++) expect(openFloatingTerminal(srv(1))).toBeNull();
    expect(openFloatingTerminal(srv(1))).toBe('srv-1 already has 3 floating windows — close one first.');
    expect(countFloatingTerminals('s1')).toBe(3);
  });

  it('refuses a tenth window in all', () => {
    for (let i = 0; i < 9; i++) expect(openFloatingTerminal(srv(i))).toBeNull();
    expect(openFloatingTerminal(srv(42))).toBe('9 floating windows are open — close one first.');
    // The per-server text wins when both limits apply.
    resetFloatingForTests(() => vp);
    for (let i = 0; i < 9; i++) openFloatingTerminal(srv(Math.floor(i / 3)));
    expect(openFloatingTerminal(srv(0))).toBe('srv-0 already has 3 floating windows — close one first.');
  });

  it('gives a new window the smallest free number of its server', () => {
    openFloatingTerminal(srv(1));
    openFloatingTerminal(srv(1));
    closeFloatingTerminal('pin_1');
    openFloatingTerminal(srv(1));
    const list = floatingTerminals();
    expect(list.map((e) => [e.id, e.n])).toEqual([
      ['pin_2', 2],
      ['pin_3', 1],
    ]);
    expect(list.map((e) => floatingTitle(e, list))).toEqual(['srv-1 · 2', 'srv-1 · 1']);
    closeFloatingTerminal('pin_3');
    expect(floatingTitle(floatingTerminals()[0])).toBe('srv-1 · 2');
  });

  it('renumbers the stacking values from 30 after many raises, keeping the order', () => {
    openFloatingTerminal(srv(1));
    openFloatingTerminal(srv(2));
    openFloatingTerminal(srv(3));
    for (let i = 0; i < 40; i++) raiseFloatingTerminal(['pin_1', 'pin_3', 'pin_2'][i % 3]);
    const zs = floatingTerminals().map((e) => e.z);
    expect(Math.max(...zs)).toBeLessThanOrEqual(58);
    expect(Math.min(...zs)).toBeGreaterThanOrEqual(30);
    const order = [...floatingTerminals()].sort((a, b) => a.z - b.z).map((e) => e.id);
    // The last raise (i = 39) was pin_1, before it pin_2 (i = 38) and pin_3 (i = 37).
    expect(order).toEqual(['pin_3', 'pin_2', 'pin_1']);
  });

  it.each([
    // [x, y] asked, [x, y] kept, for a 560-pixel-wide window in 1280 x 800
    [[-1000, 100], [-470, 100]],
    [[5000, 100], [1190, 100]],
    [[100, -50], [100, 0]],
    [[100, 5000], [100, 760]],
  ])('clamps a move to %j', (to, want) => {
    openFloatingTerminal(srv(1));
    moveFloatingTerminal('pin_1', to[0], to[1]);
    const e = floatingTerminals()[0];
    expect([e.x, e.y]).toEqual(want);
  });

  it('shrinks and pulls windows back after the browser window got smaller', () => {
    openFloatingTerminal(srv(1));
    recordFloatingSize('pin_1', 900, 700);
    vp = { width: 600, height: 400 };
    clampAllFloating();
    expect(floatingTerminals()[0]).toMatchObject({ w: 584, h: 384 });
  });

  it('toggles full screen and raises the window either way', () => {
    openFloatingTerminal(srv(1));
    openFloatingTerminal(srv(2));
    toggleFloatingFullScreen('pin_1');
    expect(floatingTerminals()[0]).toMatchObject({ full: true, z: 32 });
    toggleFloatingFullScreen('pin_1');
    expect(floatingTerminals()[0]).toMatchObject({ full: false, z: 33 });
  });

  it('notifies on changes, but not for a size record or closing nothing', () => {
    let calls = 0;
    const stop = subscribeFloating(() => calls++);
    closeAllFloatingTerminals();
    expect(calls).toBe(0);
    openFloatingTerminal(srv(1));
    recordFloatingSize('pin_1', 400, 300);
    expect(calls).toBe(1);
    expect(floatingTerminals()[0]).toMatchObject({ w: 400, h: 300 });
    closeAllFloatingTerminals();
    expect(calls).toBe(2);
    expect(floatingTerminals()).toEqual([]);
    stop();
  });
});
