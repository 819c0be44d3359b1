// The page speaks of the computer it runs on in this system's own words: no text names a Mac, a
// sandbox or macOS's settings, except the terminal's platform-aware sentence, which says "this Mac"
// only where the browser reports one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = new URL('..', import.meta.url).pathname;
const words = [/\bthis Mac\b/i, /\bsandboxed\b/i, /office-mac/i, /System (Settings|Preferences)/, /\bFinder\b/];
// The platform-aware helper and its test, and the tests of this file itself.
const allowed = new Set(['components/terminal/buffer.ts', 'components/terminal/buffer.test.ts', 'app/wording.test.ts']);

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|tsx)$/.test(name)) out.push(path);
  }
  return out;
}

describe('wording', () => {
  it('names no other system', () => {
    const found: string[] = [];
    for (const file of sources(root)) {
      const rel = file.slice(root.length);
      if (allowed.has(rel)) continue;
      readFileSync(file, 'utf8')
        .split('\n')
        .forEach((line, i) => {
          if (words.some((w) => w.test(line))) found.push(`${rel}:${i + 1}: ${line.trim()}`);
        });
    }
    expect(found).toEqual([]);
  });
});
