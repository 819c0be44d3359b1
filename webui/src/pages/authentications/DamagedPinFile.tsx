// The way back from a damaged SSH pin file: every SSH connection is refused while it stays, so the
// refusal comes with one button that sets the file aside (kept as a ".corrupt-" copy) after the
// user confirms. Shown only when the refusal names a damaged pin file.
import { useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { confirmDialog, useToast } from '../../components/ui';

export function isDamagedPinFile(error: string | null): boolean {
  return error !== null && error.includes('host-key pin file') && error.includes('is damaged');
}

export function DamagedPinFile({ error, onDone }: { error: string | null; onDone(): void }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  if (!isDamagedPinFile(error)) return null;
  const setAside = async () => {
    const ok = await confirmDialog({
      title: 'Set aside damaged file',
      message:
        'The damaged pin file is kept beside it as a ".corrupt-" copy, and every host key is pinned again on its next connection (trust-on-first-use). Continue?',
      confirmLabel: 'Set aside',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    try {
      const answer = (await backend.resetKnownHosts()) as { copy?: string } | null;
      toast.push(answer?.copy ? `The damaged pin file was kept as ${answer.copy}.` : 'The damaged pin file was set aside.', 'ok');
      onDone();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <button type="button" class="btn sm danger" disabled={busy} onClick={setAside}>
        {busy ? 'Setting aside…' : 'Set aside damaged file'}
      </button>
    </div>
  );
}
