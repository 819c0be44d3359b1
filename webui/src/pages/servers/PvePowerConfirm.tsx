// The typed confirmation of a Proxmox VE power action, inside the manager dialog.
import type { PveManager, Pending } from './usePveManager';
import { phraseFor } from './pveManager';

export function PvePowerConfirm({ m, pending, integrationName }: { m: PveManager; pending: Pending; integrationName: string }) {
  const phrase = phraseFor(pending.action, pending.guest.vmid);
  return (
    <div class="bv-pve-confirm" role="dialog" aria-label="Confirm Proxmox power action">
      <strong>Confirm {pending.action}</strong>
      <div>
        Integration: {integrationName} · Node: <span class="mono">{pending.guest.node}</span> · VMID: <span class="mono">{pending.guest.vmid}</span> · Guest:{' '}
        {pending.guest.name}
      </div>
      <div>
        Type <code>{phrase}</code> to continue. Shutdown requests a graceful guest shutdown.
      </div>
      <input
        class="inp mono"
        aria-label="Type the exact confirmation phrase"
        autoComplete="off"
        spellcheck={false}
        value={m.typed}
        onInput={(e) => m.setTyped(e.currentTarget.value)}
      />
      <div class="row">
        <button
          type="button"
          class="btn ghost"
          onClick={() => {
            m.setPending(null);
            m.setTyped('');
          }}
        >
          Cancel
        </button>
        <button type="button" class={`btn ${pending.action === 'shutdown' ? 'danger' : 'primary'}`} disabled={m.submitting || m.typed !== phrase} onClick={m.submit}>
          {m.submitting ? 'Submitting…' : `Confirm ${pending.action}`}
        </button>
      </div>
    </div>
  );
}
