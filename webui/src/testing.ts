import { vi } from 'vitest';

// A Map-backed local storage for unit tests that run without a browser.
export function installMemoryStorage(): Map<string, string> {
  const map = new Map<string, string>();
  const storage = {
    getItem: (k: string) => (map.has(k) ? map.get(k)! : null),
    setItem: (k: string, v: string) => void map.set(k, String(v)),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
    key: (i: number) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
  (globalThis as any).localStorage = storage;
  return map;
}

// The outcome of a promise once fake timers have run for ms: its value, or its rejection thrown.
export async function settle<T>(p: Promise<T>, ms = 5000): Promise<T> {
  const out = p.then(
    (v) => ({ v }),
    (e) => ({ e }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  const r: any = await out;
  if ('e' in r) throw r.e;
  return r.v;
}
