import { describe, expect, it } from 'vitest';
import { cardStorageKey, confirmDialog, toastLift } from './ui';
import { closeOverlay, openOverlay, overlayCount, subscribeOverlays } from './overlay';
import { tabKeyTarget } from './WorkspaceTabs';

describe('shared parts', () => {
  it('keys a collapsible card by its id, its text title, or "card"', () => {
    expect(cardStorageKey('Disks', 'srv-disks')).toBe('bv.card.srv-disks');
    expect(cardStorageKey('Disks')).toBe('bv.card.Disks');
    expect(cardStorageKey({ type: 'span' })).toBe('bv.card.card');
  });

  it('resolves a confirmation false when no provider is mounted', async () => {
    expect(await confirmDialog({ message: 'Delete?' })).toBe(false);
  });

  it('never counts overlays below zero and notifies listeners of every change', () => {
    const heard: number[] = [];
    const stop = subscribeOverlays((n) => heard.push(n));
    closeOverlay();
    openOverlay();
    openOverlay();
    closeOverlay();
    closeOverlay();
    stop();
    openOverlay();
    expect(heard).toEqual([0, 1, 2, 1, 0]);
    expect(overlayCount()).toBe(1);
    closeOverlay();
  });

  it.each([
    ['End', 0, 3, 2],
    ['ArrowRight', 2, 3, 0],
    ['ArrowLeft', 0, 3, 2],
    ['Home', 2, 3, 0],
    ['Enter', 1, 3, null],
  ])('tab key %s from %i of %i moves to %s', (key, from, count, to) => {
    expect(tabKeyTarget(key as string, from as number, count as number)).toBe(to);
  });

  it('lifts the toasts just above a transfer list they would cover, and nowhere else', () => {
    // A box at left, top, width, height in an 800 px high view; the stack is 380 x 90 at its usual place.
    const box = (left: number, top: number, width: number, height: number) =>
      ({ getBoundingClientRect: () => ({ left, top, width, height, right: left + width, bottom: top + height }) }) as unknown as Element;
    const stack = box(18, 800 - 18 - 90, 380, 90);
    const cases: { name: string; lists: Element[]; lift: number }[] = [
      { name: 'no transfers', lists: [], lift: 0 },
      { name: 'a row under the stack', lists: [box(60, 700, 1000, 40)], lift: 800 - 700 + 8 },
      { name: 'the higher of two lists', lists: [box(60, 740, 1000, 30), box(60, 660, 1000, 30)], lift: 800 - 660 + 8 },
      { name: 'a list right of the stack', lists: [box(420, 700, 500, 40)], lift: 0 },
      { name: 'a list above the stack', lists: [box(60, 300, 1000, 200)], lift: 0 },
      { name: 'a hidden list', lists: [box(0, 0, 0, 0)], lift: 0 },
      { name: 'a list too tall to clear', lists: [box(60, 60, 1000, 700)], lift: 0 },
    ];
    for (const c of cases) expect(toastLift(stack, c.lists, 800), c.name).toBe(c.lift);
  });
});
