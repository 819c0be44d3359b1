import { describe, expect, it } from 'vitest';
import { actionText, buildInput, cadenceText, countdown, draftOf, runDuration, targetsText, toggleId, type Schedule } from './schedule';

const base: Schedule = { id: 'sch-1', name: 'Nightly', kind: 'server-command', enabled: true, serverIds: ['a'], script: 'x', cadence: { kind: 'daily', time: '03:00' } };
const NOW = Date.parse('2026-03-01T10:00:00Z');

describe('schedule list texts', () => {
  it('counts down from the one-second clock in whole units', () => {
    const at = (s: number) => ({ ...base, nextRunAt: new Date(NOW + s * 1000).toISOString() });
    const cases: [Schedule, string][] = [
      [at(90_061), 'in 1d 1h'],
      [at(3_599), 'in 59m 59s'],
      [at(3_600), 'in 1h 0m'],
      [at(59), 'in 59s'],
      [at(0), 'due now'],
      [at(-30), 'due now'],
      [{ ...at(500), enabled: false }, '—'],
      [{ ...base }, '—'],
    ];
    for (const [s, want] of cases) expect(countdown(s, NOW)).toBe(want);
  });

  it('reads cadences with their defaults', () => {
    expect(cadenceText({ kind: 'interval' })).toBe('every 1 min');
    expect(cadenceText({ kind: 'interval', everyMin: 0 })).toBe('every 1 min');
    expect(cadenceText({ kind: 'interval', everyMin: 45 })).toBe('every 45 min');
    expect(cadenceText({ kind: 'daily' })).toBe('daily at 00:00');
    expect(cadenceText({ kind: 'weekly', time: '06:15', weekday: 5 })).toBe('weekly on Friday at 06:15');
    expect(cadenceText({ kind: 'weekly' })).toBe('weekly on Sunday at 00:00');
    expect(cadenceText({ kind: 'once' })).toBe('once');
    expect(cadenceText({ kind: 'once', at: '2026-03-01T10:00:00Z' })).toMatch(/^once at /);
  });

  it('shows a Cloudflare schedule without an action as — and 0 zones', () => {
    const cf: Schedule = { ...base, kind: 'cloudflare', serverIds: [], cfAction: undefined };
    expect(actionText(cf)).toBe('—');
    expect(targetsText(cf)).toBe('0 zones');
    expect(actionText({ ...cf, cfAction: { kind: 'ssl', mode: 'strict', zoneIds: ['z'] } })).toBe('SSL mode → strict');
    expect(actionText({ ...cf, cfAction: { kind: 'batch', op: 'waf-on', zoneIds: ['z'] } })).toBe('WAF on');
    expect(actionText({ ...cf, cfAction: { kind: 'batch', op: 'odd-op' } })).toBe('odd-op');
    expect(targetsText({ ...cf, cfAction: { kind: 'batch', op: 'waf-on', zoneIds: ['z'] } })).toBe('1 zone');
    expect(targetsText({ ...base, serverIds: ['a', 'b'] })).toBe('2 servers');
  });

  it('gives run durations in ms below a second and seconds above', () => {
    const run = (ms: number) => ({ startedAt: new Date(NOW).toISOString(), finishedAt: new Date(NOW + ms).toISOString() });
    expect(runDuration(run(999))).toBe('999ms');
    expect(runDuration(run(1500))).toBe('1.5s');
    expect(runDuration(run(-1))).toBe('—');
    expect(runDuration({ startedAt: '2026-03-01T10:00:00Z', finishedAt: 'soon' })).toBe('—');
  });
});

describe('schedule editor', () => {
  const draft = (over: object = {}) => ({ ...draftOf(null), name: 'Job', serverIds: ['s1'], script: 'uptime', ...over });

  it('refuses in order and sends nothing on the first failure', () => {
    const cases: [object, string][] = [
      [{ name: '   ' }, 'Name is required.'],
      [{ serverIds: [] }, 'Pick at least one target server.'],
      [{ script: '  \n ' }, 'Script must not be empty.'],
      [{ kind: 'cloudflare' }, 'Pick at least one zone.'],
      [{ repeat: 'once', runAt: '' }, 'Pick a date and time for the one-off run.'],
      [{ repeat: 'once', runAt: 'not a date' }, 'Invalid date/time.'],
      [{ repeat: 'once', runAt: '2020-01-01T00:00' }, 'The one-off run time must be in the future.'],
      [{ repeat: 'interval', everyMin: '0.5' }, 'Interval must be at least 1 minute.'],
      [{ repeat: 'interval', everyMin: '0' }, 'Interval must be at least 1 minute.'],
      [{ repeat: 'interval', everyMin: '' }, 'Interval must be at least 1 minute.'],
      [{ repeat: 'daily', time: '3:00' }, 'Pick a time (HH:MM).'],
    ];
    for (const [over, want] of cases) expect(buildInput(draft(over), true, NOW)).toEqual({ error: want });
  });

  it('builds the input of each kind with only its own fields', () => {
    expect(buildInput(draft({ repeat: 'interval', everyMin: '2.7', name: ' Job ' }), false, NOW).input).toEqual({
      name: 'Job',
      kind: 'server-command',
      enabled: false,
      serverIds: ['s1'],
      script: 'uptime',
      cadence: { kind: 'interval', everyMin: 2 },
    });
    const cf = buildInput(draft({ kind: 'cloudflare', zoneIds: ['z1'], action: 'set-ssl', sslMode: 'strict', repeat: 'weekly', weekday: '3', time: '04:05' }), true, NOW).input;
    expect(cf).toEqual({
      name: 'Job',
      kind: 'cloudflare',
      enabled: true,
      serverIds: [],
      script: '',
      cadence: { kind: 'weekly', time: '04:05', weekday: 3 },
      cfAction: { kind: 'ssl', mode: 'strict', zoneIds: ['z1'] },
    });
    const once = buildInput(draft({ repeat: 'once', runAt: '2030-06-01T12:30' }), true, NOW).input;
    expect(once.cadence.at).toBe(new Date('2030-06-01T12:30').toISOString());
    expect(once.cadence.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('starts from the record, keeping its ids first and adding ticked ones after', () => {
    const d = draftOf({ ...base, serverIds: ['b', 'a'], cadence: { kind: 'once', at: 'garbage' } });
    expect(d.runAt).toBe('');
    expect(d.repeat).toBe('once');
    expect(toggleId(toggleId(d.serverIds, 'c'), 'b')).toEqual(['a', 'c']);
    expect(draftOf({ ...base, kind: 'cloudflare', cfAction: { kind: 'batch', op: 'cache-purge', zoneIds: [] } }).action).toBe('cache-purge');
    expect(draftOf({ ...base, kind: 'cloudflare', cfAction: { kind: 'ssl', mode: 'off' } })).toMatchObject({ action: 'set-ssl', sslMode: 'off' });
  });
});
