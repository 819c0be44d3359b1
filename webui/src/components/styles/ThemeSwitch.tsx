import { useTheme } from './theme';
import { ContrastGlyph, MoonGlyph, SunGlyph } from '../icons';

const BUTTONS = [
  { id: 'light', label: 'Light', glyph: <SunGlyph /> },
  { id: 'dark', label: 'Dark', glyph: <MoonGlyph /> },
  { id: 'contrast', label: 'Contrast', glyph: <ContrastGlyph /> },
];

// The top bar's three-way theme control; the other nine themes are chosen in Settings.
export function ThemeSwitch() {
  const [theme, setTheme] = useTheme();
  return (
    <div class="bv-theme-toggle" role="group" aria-label="Theme">
      {BUTTONS.map((b) => (
        <button
          key={b.id}
          type="button"
          class={`bv-theme-seg${theme === b.id ? ' active' : ''}`}
          title={b.label}
          aria-label={b.label}
          aria-pressed={theme === b.id}
          onClick={() => setTheme(b.id)}
        >
          {b.glyph}
        </button>
      ))}
    </div>
  );
}
