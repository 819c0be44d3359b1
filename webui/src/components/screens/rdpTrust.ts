// What the RDP viewer does when a connection fails: a certificate that differs from its pin offers a
// reset after a warning, a certificate seen for the first time is shown with its fingerprint to be
// trusted, and anything else is shown as it came. One decision dialog at a time.
import type { PendingPin } from '../../app/records';

export type { PendingPin } from '../../app/records';
export interface MismatchPayload {
  sessionId?: string;
  host: string;
  port: number;
  expectedFingerprint: string;
  presentedFingerprint: string;
}

export const NEEDS_TRUST = 'certificate needs explicit trust';
export const NOT_TRUSTED = 'Server certificate was not trusted.';

export interface TrustDeps {
  serverId: string;
  tornDown(): boolean;
  // The latest mismatch payload of any session, taken (cleared) by the flow that uses it.
  heldMismatch(): MismatchPayload | null;
  takeMismatch(): void;
  confirmMismatch(p: MismatchPayload): Promise<boolean>;
  confirmTrust(pin: PendingPin): Promise<boolean>;
  pending(serverId: string): Promise<PendingPin[]>;
  trust(serverId: string, fingerprint: string): Promise<unknown>;
  reset(serverId: string, expectedFingerprint: string): Promise<unknown>;
  showError(text: string): void;
  clearError(): void;
  reconnect(): void;
}

export interface TrustFlow {
  running: boolean;
}

function text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

export async function handleRdpFailure(error: string, deps: TrustDeps, flow: TrustFlow): Promise<void> {
  if (deps.tornDown()) return;
  if (flow.running) {
    deps.showError(error);
    return;
  }
  const held = deps.heldMismatch();
  if (held && error.includes(held.host)) {
    deps.takeMismatch();
    flow.running = true;
    try {
      const ok = await deps.confirmMismatch(held);
      if (deps.tornDown()) return;
      if (!ok) {
        deps.showError(error);
        return;
      }
      try {
        await deps.reset(deps.serverId, held.expectedFingerprint);
      } catch (e) {
        if (!deps.tornDown()) deps.showError(text(e));
        return;
      }
      if (deps.tornDown()) return;
      deps.clearError();
    } finally {
      flow.running = false;
    }
    // The new attempt meets the certificate as unknown and goes on to the trust question.
    deps.reconnect();
    return;
  }
  if (!error.includes(NEEDS_TRUST)) {
    deps.showError(error);
    return;
  }
  flow.running = true;
  let again = false;
  try {
    const list = await deps.pending(deps.serverId);
    if (deps.tornDown()) return;
    const pin = Array.isArray(list) ? list[0] : undefined;
    if (!pin) {
      deps.showError(error);
      return;
    }
    const ok = await deps.confirmTrust(pin);
    if (deps.tornDown()) return;
    if (!ok) {
      deps.showError(NOT_TRUSTED);
      return;
    }
    await deps.trust(deps.serverId, pin.fingerprint);
    if (deps.tornDown()) return;
    deps.clearError();
    again = true;
  } catch (e) {
    if (!deps.tornDown()) deps.showError(text(e));
  } finally {
    flow.running = false;
  }
  if (again) deps.reconnect();
}
