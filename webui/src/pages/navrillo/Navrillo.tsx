// The "files" section: the whole native file manager drawn by Navrillo over the page's main area,
// kept at that area's rectangle while the window resizes or the side menu folds, and stepping aside
// while a menu, panel or dialog drawn by the page is open.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend, inApp } from '../../app/client';
import { Card } from '../../components/ui';
import { NativePlacement, observeGeometry, observeTheme, rectOf, sendFileTheme } from '../../components/native';

export default function NavrilloPage(_props: Record<string, unknown>) {
  const anchor = useRef<HTMLDivElement>(null);
  const [attached, setAttached] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!inApp || typeof backend.nvlAttach !== 'function') return;
    const main = anchor.current?.closest('.bv-main');
    if (!main) return;
    let stopTheme: (() => void) | null = null;
    const placement = new NativePlacement(
      {
        measure: () => rectOf(main),
        attach: (r) => backend.nvlAttach(r.x, r.y, r.w, r.h),
        layout: (r) => backend.nvlLayout(r.x, r.y, r.w, r.h),
        detach: () => backend.nvlDetach(),
      },
      (e) => {
        if (e !== null) return setError(e);
        setAttached(true);
        sendFileTheme();
        stopTheme = observeTheme(sendFileTheme);
      },
    );
    placement.start();
    const stopGeometry = observeGeometry([main], () => placement.relayout());
    return () => {
      placement.stop();
      stopGeometry();
      stopTheme?.();
      backend.nvlDetach().catch(() => undefined);
    };
  }, []);

  if (attached) return <div ref={anchor} class="bv-navrillo-surface" />;
  return (
    <div ref={anchor} class="bv-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Navrillo</h1>
          <p class="bv-sub">Your native file workspace — local folders, cloud targets and server files.</p>
        </div>
      </div>
      <div class="bv-stack">
        {error !== null ? (
          <Card title="Navrillo could not start">
            <p>{error}</p>
          </Card>
        ) : (
          <Card title="Native in the desktop app">
            <p>
              This preview runs in a browser, so the native view has nowhere to draw. In the Brevane desktop app this whole area IS
              Navrillo — no separate window, no separate app.
            </p>
          </Card>
        )}
      </div>
    </div>
  );
}
