import { describe, expect, it } from 'vitest';
import { cardStorageKey, confirmDialog } from './ui';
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
});
