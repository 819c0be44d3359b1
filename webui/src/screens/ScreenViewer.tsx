// A remote screen (VNC or RDP) painted on a canvas from the core's size, frame and copy events, with
// the pointer and keyboard sent back. Each viewer keeps to the session its open command returned.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend, inApp } from '../app/client';
import { errorText } from '../components/format';
import { Callout } from '../components/ui';
import { decodeBase64, keysymFor, scancodeFor } from './input';

export function ScreenViewer({ serverId, kind }: { serverId: string; kind: 'vnc' | 'rdp' }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const session = useRef<string>('');

  useEffect(() => {
    let down = false;
    const mine = (p: { sessionId?: string }) => session.current === '' || p?.sessionId === session.current;
    const ctx = () => canvas.current?.getContext('2d') ?? null;
    const onSize = (p: any) => {
      if (!mine(p) || !canvas.current) return;
      canvas.current.width = p.w;
      canvas.current.height = p.h;
      setShown(true);
    };
    const onFrame = (p: any) => {
      const c = ctx();
      if (!mine(p) || !c || !(p.w > 0) || !(p.h > 0)) return;
      const bytes = decodeBase64(String(p.data ?? ''));
      if (bytes.length < p.w * p.h * 4) return;
      const pixels = new Uint8ClampedArray(p.w * p.h * 4);
      pixels.set(bytes.subarray(0, p.w * p.h * 4));
      const img = new ImageData(pixels, p.w, p.h);
      c.putImageData(img, p.x, p.y);
      setShown(true);
    };
    const onCopy = (p: any) => {
      const c = ctx();
      if (!mine(p) || !c || !canvas.current) return;
      c.drawImage(canvas.current, p.sx, p.sy, p.w, p.h, p.dx, p.dy, p.w, p.h);
    };
    const onError = (p: any) => {
      if (mine(p)) setError(String(p?.message ?? ''));
    };
    const stops =
      kind === 'vnc'
        ? [backend.onVncSize(onSize), backend.onVncFrame(onFrame), backend.onVncCopy(onCopy), backend.onVncError(onError)]
        : [backend.onRdpSize(onSize), backend.onRdpFrame(onFrame), backend.onRdpError(onError)];
    const rect = box.current?.getBoundingClientRect();
    const opened =
      kind === 'vnc'
        ? backend.openVnc(serverId)
        : backend.openRdp(serverId, rect && rect.width >= 1 ? Math.round(rect.width) : undefined, rect && rect.height >= 1 ? Math.round(rect.height) : undefined);
    opened.then(
      (id: string) => {
        if (down) {
          (kind === 'vnc' ? backend.closeVnc(id) : backend.closeRdp(id)).catch(() => undefined);
          return;
        }
        session.current = id;
      },
      (e: unknown) => !down && setError(errorText(e)),
    );
    return () => {
      down = true;
      stops.forEach((s) => s());
      const id = session.current;
      if (id) (kind === 'vnc' ? backend.closeVnc(id) : backend.closeRdp(id)).catch(() => undefined);
    };
  }, [serverId, kind]);

  const point = (e: MouseEvent) => {
    const c = canvas.current;
    if (!c || !session.current) return;
    const r = c.getBoundingClientRect();
    const x = Math.max(0, Math.round(((e.clientX - r.left) / r.width) * c.width));
    const y = Math.max(0, Math.round(((e.clientY - r.top) / r.height) * c.height));
    const send = kind === 'vnc' ? backend.vncPointer : backend.rdpPointer;
    send(session.current, x, y, e.buttons & 7).catch(() => undefined);
  };
  const key = (e: KeyboardEvent, isDown: boolean) => {
    if (!session.current) return;
    if (kind === 'vnc') {
      const sym = keysymFor(e.key);
      if (sym === null) return;
      e.preventDefault();
      backend.vncKey(session.current, sym, isDown).catch(() => undefined);
    } else {
      const code = scancodeFor(e.code);
      if (code === null) return;
      e.preventDefault();
      backend.rdpKey(session.current, code, isDown).catch(() => undefined);
    }
  };

  return (
    <div class="bv-screen" ref={box}>
      {!shown && !error && inApp && <p class="bv-screen-wait mut">{kind === 'vnc' ? 'Connecting to VNC…' : 'Connecting to RDP…'}</p>}
      {error && (
        <div class="bv-screen-error">
          <Callout tone="bad">{error}</Callout>
        </div>
      )}
      <canvas
        ref={canvas}
        class="bv-screen-canvas"
        tabIndex={0}
        aria-label={kind === 'vnc' ? 'VNC screen' : 'RDP screen'}
        onMouseMove={(e) => point(e as unknown as MouseEvent)}
        onMouseDown={(e) => {
          (e.currentTarget as HTMLCanvasElement).focus();
          point(e as unknown as MouseEvent);
        }}
        onMouseUp={(e) => point(e as unknown as MouseEvent)}
        onContextMenu={(e) => e.preventDefault()}
        onKeyDown={(e) => key(e as unknown as KeyboardEvent, true)}
        onKeyUp={(e) => key(e as unknown as KeyboardEvent, false)}
      />
    </div>
  );
}
