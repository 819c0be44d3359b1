// A remote screen in a window over the page. Full screen only restyles the window: the viewer and its
// session stay as they are.
import { useEffect, useRef, useState } from 'preact/hooks';
import { EnterFullScreenIcon, ExitFullScreenIcon } from '../icons';
import { escapeForWindow } from '../remoteKeys';
import { ScreenViewer } from './ScreenViewer';
import './screens.css';

export function ScreenWindow({ title, serverId, kind = 'rdp', onClose }: { title: string; serverId: string; kind?: 'vnc' | 'rdp'; onClose(): void }) {
  const [full, setFull] = useState(false);
  const state = useRef({ full, onClose });
  state.current = { full, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!escapeForWindow(e)) return;
      if (state.current.full) setFull(false);
      else state.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div class={`bv-screen-back${full ? ' full' : ''}`}>
      <div class="bv-screen-window" role="dialog" aria-label={title}>
        <div class="bv-screen-head">
          <strong>{title}</strong>
          <span class="spacer" />
          <button type="button" class="btn sm ghost" title={full ? 'Exit full screen' : 'Full screen'} aria-label={full ? 'Exit full screen' : 'Full screen'} onClick={() => setFull(!full)}>
            {full ? (
              <>
                <ExitFullScreenIcon size={14} /> Exit
              </>
            ) : (
              <EnterFullScreenIcon size={14} />
            )}
          </button>
          <button type="button" class="btn sm" title="Close" onClick={onClose}>
            Close
          </button>
        </div>
        <div class="bv-screen-body">
          <ScreenViewer serverId={serverId} kind={kind} />
        </div>
      </div>
    </div>
  );
}
