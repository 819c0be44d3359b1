// The jump host of one server: shows the route SSH takes and lets the user pick another server with
// its own SSH access to go through, or none.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText } from '../../../components/format';
import { useToast } from '../../../components/ui';
import type { Server } from '../fleet';
import { jumpChoices } from './workspace';

export function JumpHostField({ server, allServers, onChanged }: { server: Server; allServers: Server[]; onChanged(): void }) {
  const toast = useToast();
  const stored = server.jumpServerId ?? '';
  const [choice, setChoice] = useState(stored);
  const [saving, setSaving] = useState(false);
  useEffect(() => setChoice(stored), [stored]);
  const nameOf = (id: string) => allServers.find((x) => x.id === id)?.name ?? id;
  const { dependants, candidates } = jumpChoices(server, allServers);
  const save = async () => {
    setSaving(true);
    try {
      await backend.updateServer(server.id, { jumpServerId: choice || null });
      toast.push(choice ? `SSH to ${server.name} now routes via ${nameOf(choice)}.` : `Jump host cleared for ${server.name}.`, 'ok');
      onChanged();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setSaving(false);
    }
  };
  return (
    <div class="bv-jump-field">
      <div class="bv-jump-row">
        <span class="bv-lbl">Jump host</span>
        <span class="mono">{stored ? `via ${nameOf(stored)}` : '—'}</span>
      </div>
      {dependants.length > 0 ? (
        <p class="mut">
          This server is the jump host for {dependants.map((d) => d.name).join(', ')} — it must connect directly (nested jumps are not supported).
        </p>
      ) : candidates.length === 0 ? (
        <p class="mut">No other servers with their own SSH access are available as a jump host.</p>
      ) : null}
      <div class="row">
        <select class="inp sm" aria-label="Jump host" value={choice} onChange={(e) => setChoice((e.target as HTMLSelectElement).value)}>
          <option value="">None — connect directly</option>
          {candidates.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
          {stored && !candidates.some((c) => c.id === stored) && <option value={stored}>{nameOf(stored)}</option>}
        </select>
        <button type="button" class="btn sm primary" disabled={saving || choice === stored} onClick={save}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
    </div>
  );
}
