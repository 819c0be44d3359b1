// F6 and Shift+F6 move the keyboard between the window's regions (the top bar, the page, a terminal,
// the side menu), as browsers move between their own: a terminal keeps Tab and Escape for the shell,
// so without this a keyboard user who lands in one cannot leave it. A region is any element with a
// `data-region` attribute; one inside another is a region of its own, left out of the outer one.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), .xterm-helper-textarea';

export function isRegionKey(e: KeyboardEvent): boolean {
  return e.key === 'F6' && !e.ctrlKey && !e.altKey && !e.metaKey;
}

function shown(el: Element): boolean {
  const h = el as HTMLElement;
  if (h.closest('[hidden], [inert]')) return false;
  const style = getComputedStyle(h);
  return style.visibility !== 'hidden' && style.display !== 'none' && h.getClientRects().length > 0;
}

// The regions in document order, each with the elements that take focus in it and in no inner region.
export function regions(root: ParentNode = document): { region: HTMLElement; targets: HTMLElement[] }[] {
  const all = [...root.querySelectorAll<HTMLElement>('[data-region]')].filter(shown);
  return all
    .map((region) => ({
      region,
      targets: [...region.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
        (el) => el.closest('[data-region]') === region && !(el as HTMLButtonElement).disabled && shown(el),
      ),
    }))
    .filter((r) => r.targets.length > 0);
}

// Moves focus to the first control of the next (or previous) region, wrapping around; true when it moved.
export function moveToRegion(forward: boolean, root: ParentNode = document): boolean {
  const list = regions(root);
  if (list.length === 0) return false;
  const active = document.activeElement;
  const here = active instanceof Element ? active.closest('[data-region]') : null;
  const at = list.findIndex((r) => r.region === here);
  const next = at < 0 ? (forward ? 0 : list.length - 1) : (at + (forward ? 1 : list.length - 1)) % list.length;
  const target = list[next].targets[0];
  target.focus();
  return document.activeElement === target;
}

// The window's F6 handler; a dialog keeps the keyboard to itself.
export function installRegionKeys(blocked: () => boolean): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isRegionKey(e) || blocked()) return;
    e.preventDefault();
    moveToRegion(!e.shiftKey);
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}
