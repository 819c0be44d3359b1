// One server's files drawn by Navrillo over the page's main area: a header with the server's name
// and a close button, and below it the surface the native view is placed on.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { Callout } from '../ui';
import { NativePlacement, observeGeometry, observeTheme, rectOf, sendFileTheme, type Rect } from '../native';

export function NativeServerFiles({ serverId, serverName, onClose }: { serverId: string; serverName: string; onClose(): void }) {
  const surface = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  // The region covers the main area where it is on screen, whatever the page under it has scrolled.
  const [box, setBox] = useState<Rect | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const el = surface.current;
    if (!el || typeof backend.nvlServerAttach !== 'function') return;
    const placement = new NativePlacement(
      {
        measure: () => rectOf(el),
        attach: (r) => backend.nvlServerAttach(serverId, serverName, r.x, r.y, r.w, r.h),
        layout: (r) => backend.nvlLayout(r.x, r.y, r.w, r.h),
        detach: () => backend.nvlDetach(),
      },
      (e) => {
        setError(e);
        if (e === null) sendFileTheme();
      },
    );
    placement.start();
    const main = el.closest('.bv-main');
    const follow = () => {
      if (main) setBox(rectOf(main));
      placement.relayout();
    };
    follow();
    const stopGeometry = observeGeometry(main ? [el, main] : [el], follow);
    const stopTheme = observeTheme(sendFileTheme);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !document.querySelector('.bv-modal-back')) close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      placement.stop();
      stopGeometry();
      stopTheme();
      window.removeEventListener('keydown', onKey);
      backend.nvlServerClose(serverId).catch(() => undefined);
      backend.sftpClose(serverId).catch(() => undefined);
    };
  }, [serverId, serverName]);

  return (
    <section
      class="bv-native-files"
      aria-label={`${serverName} files`}
      style={box ? { left: `${box.x}px`, top: `${box.y}px`, width: `${box.w}px`, height: `${box.h}px` } : undefined}
    >
      <header class="bv-native-files-head">
        <strong>Navrillo · {serverName}</strong>
        <button type="button" class="btn sm" onClick={() => close.current()}>
          Close files
        </button>
      </header>
      <div ref={surface} class="bv-native-files-surface">
        {error !== null && <Callout tone="bad">{error}</Callout>}
      </div>
    </section>
  );
}
