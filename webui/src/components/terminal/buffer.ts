// Terminal output that arrives before a view knows its own session id. The core starts streaming as
// soon as the session exists, so the first bytes can beat the answer of the open command; they wait
// here, bounded, and only the ones of this view's session are written once the id is known.
export const OUTPUT_BUFFER_LIMIT = 65_536;

export class TerminalOutputBuffer {
  sessionId = '';
  queued: { id: string; data: string }[] = [];
  retained = 0;
  closed = false;

  constructor(
    private readonly write: (text: string) => void,
    readonly limit: number = OUTPUT_BUFFER_LIMIT,
  ) {}

  get bufferedLength(): number {
    return this.retained;
  }

  receive(id: string, data: string): void {
    if (this.closed || !id || !data) return;
    if (this.sessionId) {
      if (id === this.sessionId) this.write(data);
      return;
    }
    const kept = data.length > this.limit ? data.slice(data.length - this.limit) : data;
    this.queued.push({ id, data: kept });
    this.retained += kept.length;
    // Trim the oldest text until the total fits again.
    while (this.retained > this.limit && this.queued.length > 0) {
      const excess = this.retained - this.limit;
      const first = this.queued[0];
      if (first.data.length <= excess) {
        this.queued.shift();
        this.retained -= first.data.length;
      } else {
        first.data = first.data.slice(excess);
        this.retained -= excess;
      }
    }
  }

  attach(id: string): void {
    if (this.closed) return;
    this.sessionId = id;
    const queued = this.queued;
    this.queued = [];
    this.retained = 0;
    for (const q of queued) if (q.id === id) this.write(q.data);
  }

  close(): void {
    this.closed = true;
    this.queued = [];
    this.retained = 0;
  }
}

// Text written while the terminal is too narrow to lay it out waits until it has 20 columns.
export const MIN_GATE_COLUMNS = 20;

export class ColumnGate {
  private pending: string[] = [];

  constructor(
    private readonly columns: () => number,
    private readonly sink: (text: string) => void,
  ) {}

  write(text: string): void {
    if (this.columns() < MIN_GATE_COLUMNS || this.pending.length > 0) {
      this.pending.push(text);
      this.flush();
      return;
    }
    this.sink(text);
  }

  flush(): void {
    if (this.columns() < MIN_GATE_COLUMNS || this.pending.length === 0) return;
    const list = this.pending;
    this.pending = [];
    for (const t of list) this.sink(t);
  }

  get pendingCount(): number {
    return this.pending.length;
  }
}

// The size asked of the core: never smaller than 20 columns by 2 rows.
export function openSize(cols: number, rows: number): { cols: number; rows: number } {
  return { cols: Math.max(20, cols || 0), rows: Math.max(2, rows || 0) };
}

// The stored terminal font: a number from 10 to 22 inclusive, else 12.5.
export const TERMINAL_FONT_KEY = 'bv.terminal.font';
export const TERMINAL_FONT_EVENT = 'bv-terminal-font';
export const DEFAULT_TERMINAL_FONT = 12.5;

export function parseTerminalFont(value: string | null | undefined): number {
  if (value === null || value === undefined || String(value).trim() === '') return DEFAULT_TERMINAL_FONT;
  const n = Number(value);
  return Number.isFinite(n) && n >= 10 && n <= 22 ? n : DEFAULT_TERMINAL_FONT;
}

export function readTerminalFont(): number {
  try {
    return parseTerminalFont(localStorage.getItem(TERMINAL_FONT_KEY));
  } catch {
    return DEFAULT_TERMINAL_FONT;
  }
}

// The message of a failure, whatever shape it came in.
export function failureMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

// The core refuses input with this sentence once the remote shell has ended: the session is over,
// which is no failure.
export const SHELL_ENDED = 'channel closed';
export function shellEnded(message: string): boolean {
  return message === SHELL_ENDED;
}

// What an ended session writes into the terminal before waiting for Enter.
export function endedBanner(): string {
  return `\r\n\x1b[38;5;245mSession ended. Press Enter to connect again.\x1b[0m\r\n`;
}

// What a failed connection writes into the terminal before waiting for Enter.
export function failureBanner(message: string): string {
  return `\x1b[38;5;203mConnection failed: ${message}\x1b[0m\r\n\x1b[38;5;245mPress Enter to retry.\x1b[0m\r\n`;
}

// Ctrl+C / Ctrl+V take over copy and paste everywhere except on a Mac, where Command does that.
export function isMacPlatform(platform: string): boolean {
  return /mac/i.test(platform);
}

// The user's own machine in the page's sentences: "this Mac" only on a Mac.
export function thisComputer(platform: string, capital = false): string {
  const name = isMacPlatform(platform) ? 'this Mac' : 'this computer';
  return capital ? name[0].toUpperCase() + name.slice(1) : name;
}
