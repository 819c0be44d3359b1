// Counts the open shell overlays (account menu, notification panel, About) so that the native file
// manager view can step aside while something drawn by the page would sit under it.
import { useEffect } from 'preact/hooks';

let count = 0;
const listeners = new Set<(n: number) => void>();

const notify = () => [...listeners].forEach((l) => l(count));

export function openOverlay(): void {
  count += 1;
  notify();
}

export function closeOverlay(): void {
  count = Math.max(0, count - 1);
  notify();
}

export function overlayCount(): number {
  return count;
}

export function subscribeOverlays(listener: (n: number) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useOverlay(isOpen: boolean): void {
  useEffect(() => {
    if (!isOpen) return;
    openOverlay();
    return () => closeOverlay();
  }, [isOpen]);
}
