// The remote screens: VNC and RDP painted on a canvas from the core's size, frame and copy events,
// with the pointer and keyboard sent back. Each viewer keeps to the session its open command
// returned. The RDP viewer also carries the certificate decision when the core refuses to connect.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { backend, inApp } from '../../app/client';
import { errorText } from '../format';
import { confirmDialog } from '../ui';
import { canvasCorners } from './input';
import { bindInput, paintHandlers, type Kind, type Painter } from './paint';
import { pictureLink, type AttachedScreen } from './pictureLink';
import { handleRdpFailure, type MismatchPayload, type PendingPin, type TrustFlow } from './rdpTrust';

const PREVIEW_NOTE: Record<Kind, string> = {
  vnc: "Browser preview — VNC needs the desktop app's real RFB backend. Run in the app to see a live screen.",
  rdp: "Browser preview — RDP needs the desktop app's RDP client. Run in the app to see a live screen.",
};

function Screen(props: {
  kind: Kind;
  box: { current: HTMLDivElement | null };
  canvas: { current: HTMLCanvasElement | null };
  shown: boolean;
  error: string | null;
  label: string;
}) {
  const { kind, shown, error } = props;
  // The box clips nothing (a rounded clip over the canvas is the compositor's slow path), so a
  // picture that reaches the box's rounded corners is given them itself, whenever either resizes.
  useEffect(() => {
    const b = props.box.current;
    const c = props.canvas.current;
    if (!b || !c || typeof ResizeObserver === 'undefined') return;
    const fit = () => {
      const r = parseFloat(getComputedStyle(b).borderTopLeftRadius) || 0;
      c.style.borderRadius = canvasCorners(b.getBoundingClientRect(), c.getBoundingClientRect(), r);
    };
    const watch = new ResizeObserver(fit);
    watch.observe(b);
    watch.observe(c);
    return () => watch.disconnect();
  }, []);
  return (
    <div class={`bv-screen ${kind}`} ref={props.box}>
      {!inApp || error ? (
        <div class="bv-screen-notes">
          {!inApp && <div class="callout bv-screen-note">{PREVIEW_NOTE[kind]}</div>}
          {error && (
            <div class="callout bad" role="alert">
              {kind === 'vnc' ? 'VNC: ' : 'RDP: '}
              {error}
            </div>
          )}
        </div>
      ) : null}
      {inApp && !shown && !error && <p class="bv-screen-wait mut">{kind === 'vnc' ? 'Connecting to VNC…' : 'Connecting to RDP…'}</p>}
      <canvas ref={props.canvas} class="bv-screen-canvas" tabIndex={0} aria-label={props.label} />
    </div>
  );
}

export function VncViewer({ serverId }: { serverId: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);

  useEffect(() => {
    const c = canvas.current!;
    const state: Painter = { sessionId: '', tornDown: false };
    const h = paintHandlers(() => canvas.current, state, () => setShown(true), setError);
    // Once the picture worker owns the canvas, the screen's size is what the worker last reported.
    let screen: AttachedScreen | null = null;
    let size = { w: 0, h: 0 };
    // Events over the channel: drawn here, or handed to the worker that owns the canvas.
    const draw = (name: 'size' | 'frame' | 'copy', event: string) => (p: any) => (screen ? screen.forward(event, p) : h[name](p));
    const stops = [
      backend.onVncSize(draw('size', 'vnc://size')),
      backend.onVncFrame(draw('frame', 'vnc://frame')),
      backend.onVncCopy(draw('copy', 'vnc://copy')),
      backend.onVncError(h.error),
    ];
    const unbind = bindInput(c, 'vnc', state, backend, () => (screen ? size : { w: c.width, h: c.height }));
    pictureLink()
      .catch(() => null)
      .then((link) => {
        if (state.tornDown) return;
        screen =
          link?.attach(c, 'vnc', {
            size(w, hgt) {
              size = { w, h: hgt };
              c.dataset.screenSize = `${w}x${hgt}`;
              setShown(true);
            },
            error(message) {
              state.ended = true;
              setError(message);
            },
          }) ?? null;
        return backend.openVnc(serverId).then(
          (id: string) => {
            if (state.tornDown) {
              backend.closeVnc(id).catch(() => undefined);
              return;
            }
            state.sessionId = id;
            screen?.session(id);
          },
          (e: unknown) => !state.tornDown && setError(errorText(e)),
        );
      });
    return () => {
      state.tornDown = true;
      stops.forEach((s) => s());
      unbind();
      screen?.detach();
      if (state.sessionId) backend.closeVnc(state.sessionId).catch(() => undefined);
    };
  }, [serverId]);

  return <Screen kind="vnc" box={box} canvas={canvas} shown={shown} error={error} label="VNC screen" />;
}

const code = (text: string) => <code class="bv-fingerprint">{text}</code>;

function mismatchMessage(p: MismatchPayload): ComponentChildren {
  return (
    <div class="bv-trust-msg">
      <p>Verify the new fingerprint with your administrator through another channel. Reset only after confirming a legitimate certificate rotation.</p>
      <p>Previous: {code(p.expectedFingerprint)}</p>
      <p>Presented: {code(p.presentedFingerprint)}</p>
    </div>
  );
}

function trustMessage(pin: PendingPin): ComponentChildren {
  return (
    <div class="bv-trust-msg">
      <p>{`Compare this fingerprint with the server administrator before trusting ${pin.host}:${pin.port}.`}</p>
      <p>{code(pin.fingerprint)}</p>
      <p>Your credentials have not been sent. A changed certificate will be blocked.</p>
    </div>
  );
}

export function RdpViewer({ serverId }: { serverId: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);

  useEffect(() => {
    const state: Painter = { sessionId: '', tornDown: false };
    const flow: TrustFlow = { running: false };
    let held: MismatchPayload | null = null;
    let frame = 0;
    const h = paintHandlers(() => canvas.current, state, () => setShown(true), setError);
    const stops = [
      backend.onRdpSize(h.size),
      backend.onRdpFrame(h.frame),
      backend.onRdpError(h.error),
      backend.onRdpTrustMismatch((p: MismatchPayload) => {
        held = p;
      }),
    ];

    const connect = (attempt: number) => {
      frame = 0;
      if (state.tornDown) return;
      // A new attempt after a refused one (the certificate decision): its session takes input again.
      state.ended = false;
      const r = box.current?.getBoundingClientRect();
      const w = Math.round(r?.width ?? 0);
      const hgt = Math.round(r?.height ?? 0);
      if ((w < 200 || hgt < 200) && attempt < 20) {
        frame = requestAnimationFrame(() => connect(attempt + 1));
        return;
      }
      backend.openRdp(serverId, w > 0 ? w : undefined, hgt > 0 ? hgt : undefined).then(
        (id: string) => {
          if (state.tornDown) {
            backend.closeRdp(id).catch(() => undefined);
            return;
          }
          state.sessionId = id;
        },
        (e: unknown) =>
          handleRdpFailure(
            errorText(e),
            {
              serverId,
              tornDown: () => state.tornDown,
              heldMismatch: () => held,
              takeMismatch: () => {
                held = null;
              },
              confirmMismatch: (p) =>
                confirmDialog({
                  title: 'RDP certificate changed — connection blocked',
                  message: mismatchMessage(p),
                  confirmLabel: 'Reset the previous pin',
                  danger: true,
                }),
              confirmTrust: (pin) =>
                confirmDialog({ title: 'Verify the RDP server certificate', message: trustMessage(pin), confirmLabel: 'Trust this certificate' }),
              pending: (id) => backend.pendingRdpCertificates(id),
              trust: (id, fp) => backend.trustRdpCertificate(id, fp),
              reset: (id, fp) => backend.resetRdpCertificate(id, fp),
              showError: (t) => setError(t),
              clearError: () => setError(null),
              reconnect: () => {
                if (!state.tornDown) frame = requestAnimationFrame(() => connect(0));
              },
            },
            flow,
          ),
      );
    };
    frame = requestAnimationFrame(() => connect(0));
    const unbind = bindInput(canvas.current!, 'rdp', state, backend);
    return () => {
      state.tornDown = true;
      if (frame) cancelAnimationFrame(frame);
      stops.forEach((s) => s());
      unbind();
      if (state.sessionId) backend.closeRdp(state.sessionId).catch(() => undefined);
    };
  }, [serverId]);

  return <Screen kind="rdp" box={box} canvas={canvas} shown={shown} error={error} label="RDP screen" />;
}

export function ScreenViewer({ serverId, kind }: { serverId: string; kind: Kind }) {
  return kind === 'vnc' ? <VncViewer serverId={serverId} /> : <RdpViewer serverId={serverId} />;
}
