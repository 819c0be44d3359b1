import { describe, expect, it } from 'vitest';
import { formatSize, joinPath, parentPath, READ_ONLY_CAP, refusedText, sortEntries, transferPlan, validEntryName } from './paths';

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

describe('transfer plan', () => {
  const f = (name: string, size: number, isDir = false) => ({ name, path: `/h/${name}`, size, isDir });
  it('names folders and files over 64 MiB at once and sends the rest', () => {
    const plan = transferPlan([f('a.txt', 10), f('photos', 4096, true), f('exact.bin', 67108864), f('big.iso', 200 * 1024 * 1024), f('over.bin', 67108865)]);
    expect(plan.send.map((e) => e.name)).toEqual(['a.txt', 'exact.bin']);
    expect(refusedText(plan)).toBe(
      'Not sent: photos (a folder: files only), big.iso (over the 64 MiB limit), over.bin (over the 64 MiB limit).',
    );
    expect(refusedText(transferPlan([f('a.txt', 1)]))).toBe('');
    expect(refusedText(transferPlan([f('b.log', 5 * 1024 * 1024)], READ_ONLY_CAP))).toBe('Not sent: b.log (over the 4 MiB limit).');
  });
});
