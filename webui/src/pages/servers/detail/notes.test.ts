import { describe, expect, it } from 'vitest';
import { NoteSaver, newNoteId, noteCountText, noteTitle, type ServerNote, type Timers } from './notes';
import { categoryLabel, hasNext, previousOffset, rangeText } from './logs';
import { severityTone } from '../../../components/logEvents';

// A hand-driven clock: timers fire only when the test advances time.
function fakeClock() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set(fn, ms) {
      const id = next++;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clear(h) {
      due.delete(h as number);
    },
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const ready = [...due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!ready) break;
      due.delete(ready[0]);
      now = ready[1].at;
      ready[1].fn();
    }
    now = end;
  };
  return { timers, advance };
}

const note = (text: string): ServerNote => ({ id: 'n1', text, addedAt: 'a', updatedAt: 'u' });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('note titles and ids', () => {
  it.each([
    ['\n\n  Backup window  \nrest', 'Backup window'],
    ['', 'New note'],
    ['   \n\t\n', 'New note'],
    ['single', 'single'],
    ['\r\n first \r\nsecond', 'first'],
  ])('titles %j as %j', (text, want) => {
    expect(noteTitle(text)).toBe(want);
  });

  it('makes ids from the time in base 36 and six random characters', () => {
    const id = newNoteId(1_700_000_000_000, () => 0.5);
    expect(id).toBe(`note_${(1_700_000_000_000).toString(36)}_iiiiii`);
    expect(newNoteId()).toMatch(/^note_[0-9a-z]+_[0-9a-z]{6}$/);
  });

  it('counts notes in words', () => {
    expect(noteCountText(1)).toBe('1 note');
    expect(noteCountText(3)).toBe('3 notes');
  });
});

describe('NoteSaver', () => {
  it('sends one save 600 ms after the last of many edits', async () => {
    const { timers, advance } = fakeClock();
    const sent: string[] = [];
    const saver = new NoteSaver((n) => (sent.push(n[0].text), Promise.resolve(n)), () => undefined, () => undefined, timers);
    let text = '';
    // Two seconds of typing, one key every 100 ms.
    for (let i = 0; i < 20; i++) {
      text += 'x';
      saver.edit([note(text)]);
      advance(100);
    }
    expect(sent).toEqual([]);
    expect(saver.busy).toBe(true);
    advance(499);
    expect(sent).toEqual([]);
    advance(1);
    await settle();
    expect(sent).toEqual(['x'.repeat(20)]);
    expect(saver.busy).toBe(false);
  });

  it('saves at once on a flush and not again when the timer would have fired', async () => {
    const { timers, advance } = fakeClock();
    const sent: string[] = [];
    const saver = new NoteSaver((n) => (sent.push(n[0].text), Promise.resolve(n)), () => undefined, () => undefined, timers);
    saver.edit([note('draft')]);
    saver.flush();
    advance(1000);
    saver.flush();
    await settle();
    expect(sent).toEqual(['draft']);
  });

  it('sends overlapping saves in order and hands on only the newest answer', async () => {
    const { timers } = fakeClock();
    const order: string[] = [];
    const answered: string[] = [];
    const resolvers: (() => void)[] = [];
    const saver = new NoteSaver(
      (n) =>
        new Promise<string>((resolve) => {
          order.push(`start ${n[0].text}`);
          resolvers.push(() => resolve(n[0].text));
        }),
      (a) => answered.push(a),
      () => undefined,
      timers,
    );
    saver.saveNow([note('old')]);
    saver.saveNow([note('new')]);
    await settle();
    // The second save waits for the first one's answer.
    expect(order).toEqual(['start old']);
    resolvers[0]();
    await settle();
    expect(order).toEqual(['start old', 'start new']);
    expect(saver.busy).toBe(true);
    resolvers[1]();
    await settle();
    expect(answered).toEqual(['new']);
    expect(saver.busy).toBe(false);
  });

  it('reports a failed save with its text and goes on with the next', async () => {
    const { timers } = fakeClock();
    const errors: string[] = [];
    let first = true;
    const saved: unknown[] = [];
    const saver = new NoteSaver(
      (n) => {
        if (first) {
          first = false;
          return Promise.reject('server not found');
        }
        return Promise.resolve(n);
      },
      (a) => saved.push(a),
      (m) => errors.push(m),
      timers,
    );
    saver.saveNow([note('a')]);
    saver.saveNow([note('b')]);
    await settle();
    await settle();
    expect(errors).toEqual(['server not found']);
    expect(saved).toHaveLength(1);
  });
});

describe('server log paging', () => {
  it.each([
    [0, 50, 120, '1–50 of 120 events', true],
    [50, 50, 120, '51–100 of 120 events', true],
    [100, 20, 120, '101–120 of 120 events', false],
    [0, 0, 0, '0–0 of 0 events', false],
  ])('offset %i showing %i of %i reads %j', (offset, shown, total, text, next) => {
    expect(rangeText(offset, shown, total)).toBe(text);
    expect(hasNext(offset, shown, total)).toBe(next);
  });

  it('never goes back below 0', () => {
    expect(previousOffset(30)).toBe(0);
    expect(previousOffset(100)).toBe(50);
  });

  it('labels known categories and shows others raw', () => {
    expect(categoryLabel('integration')).toBe('Integration');
    expect(categoryLabel('vmware')).toBe('vmware');
    expect([severityTone('error'), severityTone('warn'), severityTone('info')]).toEqual(['bad', 'am', '']);
  });
});
