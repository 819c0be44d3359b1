// Themes, font preferences and the safe-area measurement. Colours live in the style sheet as custom
// properties; this module chooses which set applies and keeps the stored preferences.
import { useCallback, useEffect, useState } from 'preact/hooks';

export interface ThemeEntry {
  id: string;
  label: string;
  swatch: { bg: string; panel: string; cy: string; tx: string };
}

export const THEMES: ThemeEntry[] = [
  { id: 'dark', label: 'Dark', swatch: { bg: '#0a0d11', panel: '#11161c', cy: '#4cc9e0', tx: '#e7ebf0' } },
  { id: 'light', label: 'Light', swatch: { bg: '#f5f7fa', panel: '#ffffff', cy: '#0c8fb0', tx: '#16202e' } },
  { id: 'contrast', label: 'Contrast', swatch: { bg: '#000000', panel: '#0b0b0d', cy: '#5fddff', tx: '#ffffff' } },
  { id: 'midnight', label: 'Midnight', swatch: { bg: '#05070d', panel: '#0b0f1a', cy: '#5ac8fa', tx: '#eef1f8' } },
  { id: 'nord', label: 'Nord', swatch: { bg: '#2e3440', panel: '#343d4d', cy: '#88c0d0', tx: '#e5e9f0' } },
  { id: 'solarized-dark', label: 'Solarized Dark', swatch: { bg: '#002b36', panel: '#073642', cy: '#2aa198', tx: '#93a1a1' } },
  { id: 'solarized-light', label: 'Solarized Light', swatch: { bg: '#fdf6e3', panel: '#fffcf3', cy: '#2aa198', tx: '#586e75' } },
  { id: 'dracula', label: 'Dracula', swatch: { bg: '#282a36', panel: '#313344', cy: '#8be9fd', tx: '#f8f8f2' } },
  { id: 'gruvbox-dark', label: 'Gruvbox Dark', swatch: { bg: '#282828', panel: '#3c3836', cy: '#8ec07c', tx: '#ebdbb2' } },
  { id: 'ocean', label: 'Ocean', swatch: { bg: '#1b2b34', panel: '#343d46', cy: '#5fb3b3', tx: '#cdd3de' } },
  { id: 'rose-pine', label: 'Rosé Pine', swatch: { bg: '#191724', panel: '#26233a', cy: '#9ccfd8', tx: '#e0def4' } },
  { id: 'paper', label: 'Paper', swatch: { bg: '#f7f3ea', panel: '#fffdf8', cy: '#0d7d8c', tx: '#2b2417' } },
];

export interface FontChoice {
  id: string;
  label: string;
  value: string;
}

// The families a Linux desktop commonly carries. The default is the generic family, which the machine
// itself resolves (fontconfig's sans-serif and monospace); the others are offered only where the page
// finds them installed (`installedFonts`).
const family = (id: string, name: string, generic: string): FontChoice => ({ id, label: name, value: `"${name}", ${generic}` });

export const SANS_FONTS: FontChoice[] = [
  { id: 'system', label: 'System (default)', value: 'system-ui, sans-serif' },
  ...[
    ['cantarell', 'Cantarell'],
    ['ubuntu', 'Ubuntu'],
    ['noto', 'Noto Sans'],
    ['dejavu', 'DejaVu Sans'],
    ['liberation', 'Liberation Sans'],
    ['fira', 'Fira Sans'],
    ['source', 'Source Sans 3'],
    ['lato', 'Lato'],
    ['inter', 'Inter'],
    ['roboto', 'Roboto'],
  ].map(([id, name]) => family(id, name, 'system-ui, sans-serif')),
];

export const MONO_FONTS: FontChoice[] = [
  { id: 'system', label: 'System monospace (default)', value: 'monospace' },
  ...[
    ['dejavu', 'DejaVu Sans Mono'],
    ['liberation', 'Liberation Mono'],
    ['noto', 'Noto Sans Mono'],
    ['ubuntu', 'Ubuntu Mono'],
    ['fira', 'Fira Mono'],
    ['firacode', 'Fira Code'],
    ['hack', 'Hack'],
    ['jetbrains', 'JetBrains Mono'],
    ['source', 'Source Code Pro'],
  ].map(([id, name]) => family(id, name, 'monospace')),
];

// Measures `text` in a CSS font; the page's canvas unless a test gives its own.
export type TextMeasure = (font: string, text: string) => number;

let canvasMeasure: TextMeasure | null = null;
function pageMeasure(): TextMeasure | null {
  if (canvasMeasure) return canvasMeasure;
  const ctx = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (!ctx) return null;
  canvasMeasure = (font, text) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };
  return canvasMeasure;
}

// Whether a family is installed: a missing one falls back to the generic family after it, so text
// in it measures like that family's for both generics; an installed one differs from one of them at
// least (it may itself be the machine's monospace).
export function fontInstalled(name: string, measure: TextMeasure | null = pageMeasure()): boolean {
  if (!measure) return false;
  const sample = 'mmmmmmmmmmlli10OWQ@#';
  return ['monospace', 'serif'].some((generic) => measure(`72px "${name}", ${generic}`, sample) !== measure(`72px ${generic}`, sample));
}

// The choices this machine can show: the default, those installed and the one in use (`keep`).
export function installedFonts(list: FontChoice[], keep: string, measure: TextMeasure | null = pageMeasure()): FontChoice[] {
  return list.filter((f, i) => i === 0 || f.id === keep || fontInstalled(f.label, measure));
}

export const FONT_SIZES: { id: string; label: string; px: number }[] = [
  { id: 's', label: 'S · 13px', px: 13 },
  { id: 'm', label: 'M · 14.5px (default)', px: 14.5 },
  { id: 'l', label: 'L · 16px', px: 16 },
];

export const THEME_KEY = 'bv.theme';
export const FONT_SANS_KEY = 'bv.font.sans';
export const FONT_MONO_KEY = 'bv.font.mono';
export const FONT_SIZE_KEY = 'bv.font.size';
export const THEME_EVENT = 'bv-theme-changed';

export function readStorage(key: string): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string | null): void {
  try {
    if (typeof localStorage === 'undefined') return;
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* a storage that cannot be written keeps the change for this page only */
  }
}

export function storedTheme(): string {
  const v = readStorage(THEME_KEY);
  return v !== null && THEMES.some((t) => t.id === v) ? v : 'dark';
}

export function applyTheme(id: string): void {
  if (typeof document !== 'undefined') document.documentElement.setAttribute('data-theme', id);
}

export function useTheme(): [string, (id: string) => void] {
  const [theme, setState] = useState<string>(storedTheme);
  useEffect(() => {
    applyTheme(storedTheme());
    const refresh = () => setState(storedTheme());
    window.addEventListener(THEME_EVENT, refresh);
    window.addEventListener('storage', refresh);
    return () => {
      window.removeEventListener(THEME_EVENT, refresh);
      window.removeEventListener('storage', refresh);
    };
  }, []);
  const setTheme = useCallback((id: string) => {
    applyTheme(id);
    setState(id);
    writeStorage(THEME_KEY, id);
    window.dispatchEvent(new Event(THEME_EVENT));
  }, []);
  return [theme, setTheme];
}

export interface Fonts {
  sans: string;
  mono: string;
  size: string;
}

const pick = <T extends { id: string }>(list: T[], id: string | null, fallback: string) =>
  id !== null && list.some((x) => x.id === id) ? id : fallback;

export function storedFonts(): Fonts {
  return {
    sans: pick(SANS_FONTS, readStorage(FONT_SANS_KEY), 'system'),
    mono: pick(MONO_FONTS, readStorage(FONT_MONO_KEY), 'system'),
    size: pick(FONT_SIZES, readStorage(FONT_SIZE_KEY), 'm'),
  };
}

export function fontTokens(f: Fonts): { sans: string; mono: string; size: string } {
  const sans = SANS_FONTS.find((x) => x.id === f.sans) ?? SANS_FONTS[0];
  const mono = MONO_FONTS.find((x) => x.id === f.mono) ?? MONO_FONTS[0];
  const size = FONT_SIZES.find((x) => x.id === f.size) ?? FONT_SIZES[1];
  return { sans: sans.value, mono: mono.value, size: `${size.px}px` };
}

// The monospace family chosen in Settings, for terminals, which take a family name and not a CSS variable.
export function monoFontFamily(): string {
  return fontTokens(storedFonts()).mono;
}

export function applyFonts(f: Fonts): void {
  if (typeof document === 'undefined') return;
  const t = fontTokens(f);
  const st = document.documentElement.style;
  st.setProperty('--sans', t.sans);
  st.setProperty('--mono', t.mono);
  st.setProperty('--ui-font-size', t.size);
}

export function useFonts(): [Fonts, (partial: Partial<Fonts>) => void] {
  const [fonts, setFonts] = useState<Fonts>(storedFonts);
  useEffect(() => {
    applyFonts(fonts);
    writeStorage(FONT_SANS_KEY, fonts.sans);
    writeStorage(FONT_MONO_KEY, fonts.mono);
    writeStorage(FONT_SIZE_KEY, fonts.size);
  }, [fonts.sans, fonts.mono, fonts.size]);
  const update = useCallback((partial: Partial<Fonts>) => setFonts((prev) => ({ ...prev, ...partial })), []);
  return [fonts, update];
}

// Estimated top and bottom insets for handheld Apple devices that report none.
export function estimateAppleInsets(largerDimension: number): { top: number; bottom: number } {
  const d = largerDimension;
  const top = d >= 912 && d < 926 ? 68 : d >= 874 ? 62 : d >= 852 ? 59 : d >= 812 ? 47 : 20;
  return { top, bottom: d >= 812 ? 34 : 0 };
}

export function isAppleHandheld(ua: string): boolean {
  return /iPhone|iPad|iPod/.test(ua);
}

export function updateSafeArea(): void {
  if (typeof document === 'undefined' || !document.body) return;
  const probe = document.createElement('div');
  probe.style.cssText =
    'position:fixed;left:0;right:0;top:env(safe-area-inset-top,0px);bottom:env(safe-area-inset-bottom,0px);visibility:hidden;pointer-events:none';
  document.body.appendChild(probe);
  const box = probe.getBoundingClientRect();
  probe.remove();
  let top = Math.max(0, box.top);
  let bottom = Math.max(0, window.innerHeight - box.bottom);
  if (isAppleHandheld(navigator.userAgent) && top === 0) {
    const est = estimateAppleInsets(Math.max(screen.width, screen.height));
    top = est.top;
    bottom = est.bottom;
  }
  const st = document.documentElement.style;
  st.setProperty('--safe-top', `${top}px`);
  st.setProperty('--safe-bottom', `${bottom}px`);
}
