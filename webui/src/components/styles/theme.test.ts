import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../../testing';
import { estimateAppleInsets, fontInstalled, fontTokens, installedFonts, MONO_FONTS, SANS_FONTS, storedFonts, storedTheme, THEMES } from './theme';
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
      sans: '"Inter", system-ui, sans-serif',
      mono: 'monospace',
      size: '16px',
    });
  });

  // Choices of earlier versions named families of other systems; they load as the machine's default.
  it.each([
    ['bv.font.sans', 'sf'],
    ['bv.font.sans', 'segoe'],
    ['bv.font.mono', 'sfmono'],
    ['bv.font.mono', 'menlo'],
    ['bv.font.mono', 'consolas'],
    ['bv.font.mono', 'uimono'],
  ])('a stored %s of %s loads as the default', (key, id) => {
    store.set(key, id);
    expect(storedFonts()).toEqual({ sans: 'system', mono: 'system', size: 'm' });
    expect(fontTokens(storedFonts())).toMatchObject({ sans: 'system-ui, sans-serif', mono: 'monospace' });
  });

  it('offers no family of another system', () => {
    const labels = [...SANS_FONTS, ...MONO_FONTS].map((f) => `${f.label} ${f.value}`).join(' ');
    expect(labels).not.toMatch(/SF Pro|SF Mono|Menlo|Segoe|Consolas|-apple-system|ui-monospace/);
  });

  it('offers the families the machine has, the default and the one in use', () => {
    // A browser that measures a missing family as the generic after it: Hack and the machine's own
    // monospace (DejaVu Sans Mono) are installed here.
    const width: Record<string, number> = { monospace: 600, serif: 500, '"Hack", monospace': 610, '"Hack", serif': 610, '"DejaVu Sans Mono", monospace': 600, '"DejaVu Sans Mono", serif': 600 };
    const measure = (font: string) => {
      const f = font.replace(/^72px /, '');
      return width[f] ?? width[f.split(', ').pop()!];
    };
    expect(fontInstalled('Hack', measure)).toBe(true);
    expect(fontInstalled('DejaVu Sans Mono', measure)).toBe(true);
    expect(fontInstalled('Fira Code', measure)).toBe(false);
    expect(fontInstalled('Hack', null)).toBe(false);
    expect(installedFonts(MONO_FONTS, 'system', measure).map((f) => f.id)).toEqual(['system', 'dejavu', 'hack']);
    expect(installedFonts(MONO_FONTS, 'source', measure).map((f) => f.id)).toEqual(['system', 'dejavu', 'hack', 'source']);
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
