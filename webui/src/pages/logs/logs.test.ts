import { describe, expect, it } from 'vitest';
import { appendEvents, deviceUsers, eventFilter, exportName, isAddress, retentionMonths, ruleInput } from './logs';

describe('event filter and paging', () => {
  it('leaves out what is not set and always asks for 100', () => {
    expect(eventFilter({ categories: [], minSeverity: 'info', search: '', user: '' }, 0)).toEqual({ minSeverity: 'info', offset: 0, limit: 100 });
    expect(eventFilter({ categories: ['patch', 'server'], minSeverity: 'warn', search: 'disk', user: 'local' }, 200)).toEqual({
      categories: ['patch', 'server'],
      minSeverity: 'warn',
      search: 'disk',
      user: 'local',
      offset: 200,
      limit: 100,
    });
  });

  it('appends only events not shown yet', () => {
    expect(appendEvents([{ id: 'a' }, { id: 'b' }], [{ id: 'b' }, { id: 'c' }]).map((e) => e.id)).toEqual(['a', 'b', 'c']);
  });

  it('offers each device user once, with deleted users named as such', () => {
    const users = [{ id: 'u1', username: 'mona' }];
    expect(deviceUsers([{ userId: 'u1' }, { userId: 'u9' }, { userId: 'u1' }], users)).toEqual([
      { id: 'u1', name: 'mona' },
      { id: 'u9', name: '(deleted user)' },
    ]);
  });

  it('proposes a UTC-stamped file name', () => {
    expect(exportName('csv', new Date(Date.UTC(2026, 0, 5, 7, 8, 9)))).toBe('brevane-logs-20260105-070809.csv');
  });

  it('takes whole months from 1 to 24', () => {
    const cases: [string, number | null][] = [['0', null], ['25', null], ['', null], ['x', null], ['3.9', 3], ['24', 24], ['1', 1]];
    for (const [text, want] of cases) expect(retentionMonths(text)).toBe(want);
  });
});

describe('alert rule editor', () => {
  const d = (over: object = {}) => ({ name: 'Ops', categories: [], minSeverity: 'warn', recipients: 'a@example.com', throttle: '15', ...over });

  it('takes a rule without recipients, which mails the integration\'s default recipients', () => {
    expect(ruleInput(d({ recipients: ' , ' }), true).input.recipients).toEqual([]);
  });

  it('splits recipients at commas and white space', () => {
    expect(ruleInput(d({ recipients: 'a@example.com,  b@example.org\n c@x.io' }), true).input.recipients).toEqual(['a@example.com', 'b@example.org', 'c@x.io']);
  });

  it('refuses in order with the sentence that names the problem', () => {
    const cases: [object, string][] = [
      [{ name: ' ' }, 'Name is required.'],
      [{ recipients: 'a@example.com, ops@localhost' }, '"ops@localhost" doesn\'t look like a valid email address.'],
      [{ throttle: '0' }, 'Throttle must be at least 1 minute.'],
      [{ throttle: '' }, 'Throttle must be at least 1 minute.'],
    ];
    for (const [over, want] of cases) expect(ruleInput(d(over), true)).toEqual({ error: want });
  });

  it('knows an address by one at sign and an inner dot after it', () => {
    const cases: [string, boolean][] = [
      ['a@b.c', true],
      ['a@.b.c', true],
      ['@b.c', false],
      ['a@b.', false],
      ['a@.b', false],
      ['a@@b.c', false],
      ['a@b', false],
    ];
    for (const [s, want] of cases) expect([s, isAddress(s)]).toEqual([s, want]);
  });

  it('builds the stored input', () => {
    expect(ruleInput(d({ name: ' Ops ', categories: ['team', 'server'], throttle: '2.5' }), false).input).toEqual({
      name: 'Ops',
      enabled: false,
      categories: ['team', 'server'],
      minSeverity: 'warn',
      recipients: ['a@example.com'],
      throttleMin: 2,
    });
  });
});
