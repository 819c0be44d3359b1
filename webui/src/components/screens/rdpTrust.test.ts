import { describe, expect, it } from 'vitest';
import { NOT_TRUSTED, handleRdpFailure, type MismatchPayload, type PendingPin, type TrustDeps } from './rdpTrust';

const NEEDS = 'RDP connect 10.0.10.31:3389 failed: RDP certificate needs explicit trust for 10.0.10.31:3389 (SHA256:abc)';
const CHANGED =
  'RDP connect 10.0.30.5:3389 failed: RDP certificate fingerprint changed for 10.0.30.5:3389; expected SHA256:old, received SHA256:new. Connection refused.';

function harness(over: Partial<TrustDeps> & { pins?: PendingPin[]; answers?: boolean[]; mismatch?: MismatchPayload | null } = {}) {
  const log: string[] = [];
  let held: MismatchPayload | null = over.mismatch ?? null;
  const answers = [...(over.answers ?? [])];
  let down = false;
  const deps: TrustDeps = {
    serverId: 's1',
    tornDown: () => down,
    heldMismatch: () => held,
    takeMismatch: () => {
      held = null;
    },
    confirmMismatch: async (p) => (log.push(`ask mismatch ${p.expectedFingerprint}`), answers.shift() ?? false),
    confirmTrust: async (p) => (log.push(`ask trust ${p.fingerprint}`), answers.shift() ?? false),
    pending: async () => (log.push('pending'), over.pins ?? []),
    trust: async (_s, fp) => void log.push(`trust ${fp}`),
    reset: async (_s, fp) => void log.push(`reset ${fp}`),
    showError: (t) => void log.push(`error ${t}`),
    clearError: () => void log.push('clear'),
    reconnect: () => void log.push('reconnect'),
    ...over,
  };
  return { deps, log, setDown: () => (down = true), held: () => held };
}

const pin = { host: '10.0.10.31', port: 3389, fingerprint: 'SHA256:abc' };
const mismatch = { sessionId: 'rdp-1', host: '10.0.30.5', port: 3389, expectedFingerprint: 'SHA256:old', presentedFingerprint: 'SHA256:new' };

describe('RDP connection failures', () => {
  it('asks to trust a certificate seen for the first time, trusts it and connects again', async () => {
    const h = harness({ pins: [pin], answers: [true] });
    const flow = { running: false };
    await handleRdpFailure(NEEDS, h.deps, flow);
    expect(h.log).toEqual(['pending', 'ask trust SHA256:abc', 'trust SHA256:abc', 'clear', 'reconnect']);
    expect(flow.running).toBe(false);
  });

  it('says the certificate was not trusted when declined', async () => {
    const h = harness({ pins: [pin], answers: [false] });
    await handleRdpFailure(NEEDS, h.deps, { running: false });
    expect(h.log).toEqual(['pending', 'ask trust SHA256:abc', `error ${NOT_TRUSTED}`]);
  });

  it('shows the connect error unchanged when nothing is pending', async () => {
    const h = harness({ pins: [] });
    await handleRdpFailure(NEEDS, h.deps, { running: false });
    expect(h.log).toEqual(['pending', `error ${NEEDS}`]);
  });

  it('offers a reset for a changed certificate, then goes on to trust the new one', async () => {
    const h = harness({ mismatch, answers: [true] });
    await handleRdpFailure(CHANGED, h.deps, { running: false });
    expect(h.log).toEqual(['ask mismatch SHA256:old', 'reset SHA256:old', 'clear', 'reconnect']);
    expect(h.held()).toBeNull();
  });

  it('keeps the pin and shows the error when the reset is declined', async () => {
    const h = harness({ mismatch, answers: [false] });
    await handleRdpFailure(CHANGED, h.deps, { running: false });
    expect(h.log).toEqual(['ask mismatch SHA256:old', `error ${CHANGED}`]);
  });

  it('treats a mismatch payload of another host as no mismatch', async () => {
    const h = harness({ mismatch: { ...mismatch, host: '192.0.2.9' } });
    await handleRdpFailure(CHANGED, h.deps, { running: false });
    expect(h.log).toEqual([`error ${CHANGED}`]);
    expect(h.held()).not.toBeNull();
  });

  it('shows other failures as they are, and any failure while a dialog is open', async () => {
    const h = harness();
    await handleRdpFailure('no authentication bound to this server\'s RDP access', h.deps, { running: false });
    await handleRdpFailure(NEEDS, h.deps, { running: true });
    expect(h.log).toEqual(["error no authentication bound to this server's RDP access", `error ${NEEDS}`]);
  });

  it('shows the text of a failed trust command', async () => {
    const h = harness({
      pins: [pin],
      answers: [true],
      trust: () => Promise.reject('no pending RDP certificate for 10.0.10.31:3389 with that fingerprint'),
    });
    const flow = { running: false };
    await handleRdpFailure(NEEDS, h.deps, flow);
    expect(h.log.at(-1)).toBe('error no pending RDP certificate for 10.0.10.31:3389 with that fingerprint');
    expect(flow.running).toBe(false);
  });

  it('does nothing more once the viewer is gone', async () => {
    const h = harness({ pins: [pin], confirmTrust: async () => (h.setDown(), true) });
    await handleRdpFailure(NEEDS, h.deps, { running: false });
    expect(h.log).toEqual(['pending']);
  });
});
