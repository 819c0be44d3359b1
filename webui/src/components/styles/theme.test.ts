import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../../testing';
import { estimateAppleInsets, fontTokens, storedFonts, storedTheme, THEMES } from './theme';
import { defaultPollSec, defaultSshPort, menuCollapsedDefault } from '../../app/settings';
import { isIntegrationKindVisible, labsEnabled } from '../../app/features';

let store: Map<string, string>;
beforeEach(() => {
  store = installMemoryStorage();
});

describe('stored appearance', () => {
  it('defaults to dark and treats unknown ids as absent', () => {
    expect(storedTheme()).toBe('dark');
    store.set('bv.theme', 'solarized');
    expect(storedTheme()).toBe('dark');
    store.set('bv.theme', 'rose-pine');
    expect(storedTheme()).toBe('rose-pine');
  });

  it('lists twelve themes with distinct ids', () => {
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(12);
  });

  it('falls back per font list and keeps the others', () => {
    store.set('bv.font.mono', 'courier');
    store.set('bv.font.size', 'l');
    expect(storedFonts()).toEqual({ sans: 'system', mono: 'system', size: 'l' });
    expect(fontTokens({ sans: 'inter', mono: 'nope', size: 'l' })).toEqual({
      sans: '"Inter", ui-sans-serif, system-ui, -apple-system, sans-serif',
      mono: 'ui-monospace, "SF Mono", "JetBrains Mono", Menlo, Consolas, monospace',
      size: '16px',
    });
  });

  it.each([
    [932, 62, 34],
    [844, 47, 34],
    [667, 20, 0],
    [915, 68, 34],
    [852, 59, 34],
  ])('estimates the insets of a %s px tall handheld as %s / %s', (d, top, bottom) => {
    expect(estimateAppleInsets(d)).toEqual({ top, bottom });
  });
});

describe('connection defaults and labs', () => {
  it.each([
    [null, '22'],
    ['', '22'],
    ['70000', '70000'],
    ['22a', '22'],
  ])('ssh port stored as %j reads %s', (v, expected) => {
    if (v !== null) store.set('bv.settings.sshPort', v);
    expect(defaultSshPort()).toBe(expected);
  });

  it('reads 15 s until a poll interval is stored', () => {
    expect(defaultPollSec()).toBe('15');
    store.set('bv.settings.pollIntervalSec', '30');
    expect(defaultPollSec()).toBe('30');
  });

  it('collapses the menu only for "1"', () => {
    store.set('bv.settings.menuCollapsedDefault', 'true');
    expect(menuCollapsedDefault()).toBe(false);
    store.set('bv.settings.menuCollapsedDefault', '1');
    expect(menuCollapsedDefault()).toBe(true);
  });

  it('hides labs-only and never-offered kinds', () => {
    expect(labsEnabled()).toBe(false);
    expect(isIntegrationKindVisible('gdrive', true)).toBe(false);
    expect(isIntegrationKindVisible('mail', false)).toBe(true);
    expect(isIntegrationKindVisible('ai', false)).toBe(false);
    expect(isIntegrationKindVisible('ai', true)).toBe(true);
  });
});
