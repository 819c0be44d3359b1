// A page folder reaches the rest of the front-end through app/ and components/ only: what two pages
// share lives there, so that no page breaks when another one changes.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '..');
const PAGES = join(SRC, 'pages');
const SHARED = ['app', 'components'];

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(ts|tsx)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

// Every relative module a file names: static and side-effect imports, re-exports and import().
export function relativeImports(text: string): string[] {
  const found = text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)(['"])(\.{1,2}\/[^'"]+)\1/g);
  return [...found].map((m) => m[2]);
}

// The imports of one file that leave its own page folder for anything but app/ or components/.
export function strayImports(file: string, text: string): string[] {
  const own = relative(PAGES, file).split('/')[0];
  return relativeImports(text).filter((target) => {
    const [top, next] = relative(SRC, resolve(dirname(file), target)).split('/');
    return top === 'pages' ? next !== own : !SHARED.includes(top);
  });
}

describe('page folders', () => {
  // [the importing file below pages/, its text, the imports that leave]
  it.each([
    ['logs/Logs.tsx', "import { a } from '../servers/fleet';", ['../servers/fleet']],
    ['servers/detail/A.tsx', "import { a } from '../fleet';\nimport b from './b';", []],
    ['servers/detail/A.tsx', "import { d } from '../../../terminal/buffer';", ['../../../terminal/buffer']],
    ['logs/Logs.tsx', "import '../../components/styles/ops.css';\nimport { x } from '../../app/client';", []],
    ['logs/Logs.tsx', "import '../../styles/ops.css';", ['../../styles/ops.css']],
    ['logs/Logs.tsx', "export { x } from '../team/team';", ['../team/team']],
    ['logs/Logs.tsx', "const m = () => import('../team/Team');", ['../team/Team']],
  ])('%s: %j leaves for %j', (file, text, want) => {
    expect(strayImports(join(PAGES, file), text)).toEqual(want);
  });

  it('import nothing but app/, components/ and their own files', () => {
    // This file sits beside the page folders, not in one.
    const files = sources(PAGES).filter((f) => dirname(f) !== PAGES);
    const stray = files.flatMap((f) => strayImports(f, readFileSync(f, 'utf8')).map((s) => `${relative(SRC, f)}: ${s}`));
    expect(stray).toEqual([]);
  });
});
