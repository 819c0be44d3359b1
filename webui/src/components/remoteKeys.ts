// Keys typed into a remote session belong to the remote machine alone: while a terminal or a remote
// screen has focus, Escape too goes to vim, less or the remote desktop, and the window around it
// (close, leave full screen) keeps its buttons. Escape acts on the window only when focus is elsewhere.
import { modalOpen } from './ui';

// The elements whose keys are forwarded: xterm's input lives inside `.xterm`, the screens draw on
// `.bv-screen-canvas`.
const REMOTE_INPUT = '.xterm, .bv-screen-canvas, [data-remote-keys]';

export function keysGoRemote(target: EventTarget | null | undefined): boolean {
  const el = target as { closest?: (selector: string) => unknown } | null | undefined;
  return typeof el?.closest === 'function' && !!el.closest(REMOTE_INPUT);
}

// True when this keydown is an Escape meant for the window: no dialog is open over it and the key
// was not typed into a remote session.
export function escapeForWindow(e: KeyboardEvent): boolean {
  return e.key === 'Escape' && !modalOpen() && !keysGoRemote(e.target);
}
