import { describe, expect, it } from 'vitest';
import { ColumnGate, TerminalOutputBuffer, failureBanner, openSize, parseTerminalFont, thisComputer } from './buffer';

const collect = () => {
  const out: string[] = [];
  return { out, write: (t: string) => out.push(t) };
};

describe('TerminalOutputBuffer', () => {
  it('keeps early output of its own session and drops that of others at attach', () => {
    const { out, write } = collect();
    const b = new TerminalOutputBuffer(write);
    b.receive('term-a', 'banner ');
    b.receive('term-b', 'other ');
    b.receive('term-a', 'prompt$ ');
    expect(out).toEqual([]);
    expect(b.bufferedLength).toBe(21);
    b.attach('term-a');
    expect(out).toEqual(['banner ', 'prompt$ ']);
    expect(b.bufferedLength).toBe(0);
    b.receive('term-b', 'late other');
    b.receive('term-a', 'ls');
    expect(out).toEqual(['banner ', 'prompt$ ', 'ls']);
  });

  it('keeps only the last 65,536 characters of one long chunk', () => {
    const { out, write } = collect();
    const b = new TerminalOutputBuffer(write);
    const chunk = 'x'.repeat(70_000) + 'END';
    b.receive('t', chunk);
    expect(b.bufferedLength).toBe(65_536);
    b.attach('t');
    expect(out.join('').length).toBe(65_536);
    expect(out.join('').endsWith('END')).toBe(true);
  });

  it.each([
    // [limit, chunks, what remains]
    [10, ['aaaa', 'bbbb', 'cccc'], 'aabbbbcccc'],
    [8, ['aaaa', 'bbbb', 'cc'], 'aabbbbcc'],
    [4, ['aaaa', 'bbbb'], 'bbbb'],
    [5, ['ab', 'cd', 'efgh'], 'defgh'],
  ])('trims the oldest text first (limit %i)', (limit, chunks, rest) => {
    const { out, write } = collect();
    const b = new TerminalOutputBuffer(write, limit);
    for (const c of chunks) b.receive('t', c);
    expect(b.bufferedLength).toBe(rest.length);
    b.attach('t');
    expect(out.join('')).toBe(rest);
  });

  it('ignores empty arguments and everything after close', () => {
    const { out, write } = collect();
    const b = new TerminalOutputBuffer(write);
    b.receive('', 'x');
    b.receive('t', '');
    expect(b.queued).toHaveLength(0);
    b.receive('t', 'kept');
    b.close();
    expect(b.bufferedLength).toBe(0);
    b.attach('t');
    b.receive('t', 'after');
    expect(out).toEqual([]);
  });
});

describe('ColumnGate', () => {
  it('holds text while narrower than 20 columns and writes it in order once wide enough', () => {
    let cols = 12;
    const { out, write } = collect();
    const g = new ColumnGate(() => cols, write);
    g.write('one ');
    g.write('two ');
    g.flush();
    expect(out).toEqual([]);
    cols = 20;
    g.write('three');
    expect(out).toEqual(['one ', 'two ', 'three']);
    g.write('four');
    expect(out.at(-1)).toBe('four');
  });
});

describe('terminal helpers', () => {
  it.each([
    [5, 1, { cols: 20, rows: 2 }],
    [0, 0, { cols: 20, rows: 2 }],
    [132, 40, { cols: 132, rows: 40 }],
  ])('asks the core for at least 20x2 (%i x %i)', (c, r, want) => {
    expect(openSize(c, r)).toEqual(want);
  });

  it.each([
    [null, 12.5],
    ['', 12.5],
    ['abc', 12.5],
    ['9.5', 12.5],
    ['22.5', 12.5],
    ['10', 10],
    ['22', 22],
    ['14.5', 14.5],
  ])('reads the stored font %j as %f', (v, want) => {
    expect(parseTerminalFont(v as string | null)).toBe(want);
  });

  it('writes the failure in colour 203 and the retry hint in colour 245', () => {
    expect(failureBanner('auth failed')).toBe(
      '\x1b[38;5;203mConnection failed: auth failed\x1b[0m\r\n\x1b[38;5;245mPress Enter to retry.\x1b[0m\r\n',
    );
  });
});

describe('the name of the user\'s own machine', () => {
  it.each([
    ['MacIntel', false, 'this Mac'],
    ['MacIntel', true, 'This Mac'],
    ['Linux x86_64', false, 'this computer'],
    ['Win32', true, 'This computer'],
    ['', false, 'this computer'],
  ])("%s (capital %s) reads %s", (platform, capital, text) => {
    expect(thisComputer(platform, capital as boolean)).toBe(text);
  });
});
