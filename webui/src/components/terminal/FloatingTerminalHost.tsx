// Placed once at the top of the shell: renders the floating terminal windows. The windows and the
// terminal emulator load with the first window, so the shell itself stays small.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { floatingTerminals, subscribeFloating, type FloatingEntry } from './floating';

type WindowsComponent = ComponentType<{ list: FloatingEntry[] }>;
let loaded: WindowsComponent | null = null;

export function FloatingTerminalHost() {
  const [list, setList] = useState(floatingTerminals);
  const [Windows, setWindows] = useState<WindowsComponent | null>(() => loaded);
  useEffect(() => subscribeFloating(setList), []);
  useEffect(() => {
    if (list.length === 0 || Windows) return;
    let on = true;
    import('./FloatingTerminalWindows').then((m) => {
      loaded = m.FloatingTerminalWindows;
      if (on) setWindows(() => m.FloatingTerminalWindows);
    });
    return () => {
      on = false;
    };
  }, [list.length > 0, Windows]);
  if (list.length === 0 || !Windows) return null;
  return <Windows list={list} />;
}
