import { describe, expect, it } from 'vitest';
import { formatSize, joinPath, parentPath, sortEntries, validEntryName } from './paths';

describe('file browser paths', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/home/ops', '/home'],
    ['/home/ops/', '/home'],
    ['/home', '/'],
    ['C:', 'C:/'],
    ['C:/Users', 'C:/'],
    ['notes', '/'],
  ])('parent of %j is %j', (p, want) => expect(parentPath(p)).toBe(want));

  it('joins with one slash', () => {
    expect(joinPath('/', 'a')).toBe('/a');
    expect(joinPath('/srv', 'a')).toBe('/srv/a');
  });

  it.each([
    [0, false, '0 B'],
    [1023, false, '1023 B'],
    [1536, false, '1.5 KB'],
    [12 * 1024 * 1024, false, '12 MB'],
    [5, true, '—'],
  ])('size %d (folder %s) reads %s', (n, dir, want) => expect(formatSize(n, dir)).toBe(want));

  it.each(['', ' ', '.', '..', 'a/b', 'a\\b'])('%j is not a single name', (n) => expect(validEntryName(n)).toBeNull());

  it('sorts folders first, digit runs by number', () => {
    const e = (name: string, isDir = false) => ({ name, path: `/${name}`, isDir, size: 0 });
    expect(sortEntries([e('file10'), e('file2'), e('zdir', true), e('Adir', true)]).map((x) => x.name)).toEqual(['Adir', 'zdir', 'file2', 'file10']);
  });
});
