// Server notes: the title rule, new note ids and the save scheduling that sends the whole notes list
// once typing pauses. Saves go to the core one after another, so an older list never lands after a
// newer one, and only the answer of the newest save is handed on.
export interface ServerNote {
  id: string;
  text: string;
  addedAt: string;
  updatedAt: string;
}

export const NOTE_SAVE_DELAY_MS = 600;

export function noteTitle(text: string): string {
  for (const line of String(text ?? '').split(/\r\n|\r|\n/)) {
    const t = line.trim();
    if (t !== '') return t;
  }
  return 'New note';
}

const B36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function newNoteId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += B36[Math.floor(random() * 36) % 36];
  return `note_${now.toString(36)}_${tail}`;
}

export function noteCountText(n: number): string {
  return n === 1 ? '1 note' : `${n} notes`;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class NoteSaver<R> {
  private pending: ServerNote[] | null = null;
  private timer: unknown = null;
  private seq = 0;
  private inFlight = 0;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly save: (notes: ServerNote[]) => Promise<R>,
    private readonly onSaved: (answer: R) => void,
    private readonly onError: (message: string) => void,
    private readonly timers: Timers = realTimers,
    private readonly delay: number = NOTE_SAVE_DELAY_MS,
  ) {}

  // True while an edit waits for its save or a save has not answered yet: a list that arrives from
  // outside then must not replace what the user typed.
  get busy(): boolean {
    return this.pending !== null || this.inFlight > 0;
  }

  edit(notes: ServerNote[]): void {
    this.pending = notes;
    this.cancelTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.flush();
    }, this.delay);
  }

  flush(): void {
    this.cancelTimer();
    if (this.pending === null) return;
    const list = this.pending;
    this.start(list);
  }

  saveNow(notes: ServerNote[]): void {
    this.cancelTimer();
    this.start(notes);
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
  }

  private start(list: ServerNote[]): void {
    this.pending = null;
    const mine = ++this.seq;
    this.inFlight++;
    this.chain = this.chain.then(() =>
      this.save(list).then(
        (answer) => {
          this.inFlight--;
          if (mine === this.seq) this.onSaved(answer);
        },
        (e: unknown) => {
          this.inFlight--;
          this.onError(e instanceof Error ? e.message : typeof e === 'string' ? e : String((e as { message?: unknown })?.message ?? e));
        },
      ),
    );
  }
}
