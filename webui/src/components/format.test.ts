import { describe, expect, it } from 'vitest';
import { clampPct, errorCode, errorSentence, errorText, formatUptime, meterLevel, plural, timeAgo, userInitials } from './format';

describe('timeAgo', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    [4.9, 'just now'],
    [59, '59s ago'],
    [90 * 60, '1h ago'],
    [49 * 3600, '2d ago'],
    [5, '5s ago'],
    [60, '1m ago'],
    [-30, 'just now'],
  ])('%s seconds ago reads %s', (secs, text) => {
    expect(timeAgo(new Date(now - secs * 1000).toISOString(), now)).toBe(text);
  });
});

describe('formatUptime', () => {
  it.each([
    [59, '0m'],
    [86400, '1d 0h'],
    [5 * 3600, '5h 0m'],
    [3 * 86400 + 4 * 3600 + 59, '3d 4h'],
    [3599, '59m'],
  ])('%s seconds reads %s', (secs, text) => expect(formatUptime(secs)).toBe(text));
});

describe('userInitials', () => {
  it.each([
    [{ displayName: '', username: 'admin' }, 'AD'],
    [{ displayName: '   ', username: 'admin' }, '?'],
    [{ displayName: 'Ada  Byron   Lovelace', username: 'x' }, 'AL'],
    [{ displayName: 'zoë', username: 'x' }, 'ZO'],
    [null, '?'],
  ])('%j gives %s', (user, text) => expect(userInitials(user)).toBe(text));
});

describe('meter', () => {
  it.each([
    [74.9, ''],
    [75, 'warn'],
    [90, 'crit'],
    [130, 'crit'],
  ])('level of %s is "%s"', (pct, level) => expect(meterLevel(pct)).toBe(level));
  it('clamps the fill', () => {
    expect(clampPct(130)).toBe(100);
    expect(clampPct(-5)).toBe(0);
  });
});

describe('errorText', () => {
  it('keeps a core sentence exactly and unwraps error objects', () => {
    expect(errorText('invalid username or password')).toBe('invalid username or password');
    expect(errorText(new Error('Schedule not found.'))).toBe('Schedule not found.');
    expect(errorText({ message: 'framework said no' })).toBe('framework said no');
    expect(errorText(42)).toBe('42');
  });
});

describe('errorCode', () => {
  // A coded refusal from the bridge reads as its sentence and answers its code; others have none.
  const coded = Object.freeze({ message: 'a.txt already exists', code: 'exists', toString: () => 'a.txt already exists' });
  it.each([
    [coded, 'exists'],
    [Object.assign(new Error('a.txt already exists'), { code: 'exists' }), 'exists'],
    ['a.txt already exists', undefined],
    [new Error('a.txt already exists'), undefined],
    [{ code: 7 }, undefined],
    [null, undefined],
  ])('%o has the code %s', (value, code) => {
    expect(errorCode(value)).toBe(code);
  });
  it('leaves the sentence as it was', () => {
    expect(errorText(coded)).toBe('a.txt already exists');
    expect(String(coded)).toBe('a.txt already exists');
  });
});

describe('errorSentence', () => {
  it.each([
    ['The keyring is locked.', 'The keyring is locked.'],
    [new Error('channel closed'), 'channel closed'],
    [{ message: 'no such server' }, 'no such server'],
    ['', 'Fixed.'],
    ['  ', 'Fixed.'],
    [undefined, 'Fixed.'],
    [null, 'Fixed.'],
    [{}, 'Fixed.'],
  ])('%o reads %s', (value, text) => {
    expect(errorSentence(value, 'Fixed.')).toBe(text);
  });
});

describe('plural', () => {
  it.each([
    [0, 'guest', undefined, '0 guests'],
    [1, 'guest', undefined, '1 guest'],
    [2, 'node', undefined, '2 nodes'],
    [1, 'entry', 'entries', '1 entry'],
    [3, 'entry', 'entries', '3 entries'],
  ])('%i %s', (n, word, many, text) => {
    expect(plural(n, word, many)).toBe(text);
  });
});
