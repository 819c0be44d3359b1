// The dialog in which an administrator manages one Proxmox VE integration: nodes, guests with their
// power actions behind a typed confirmation, storage, and the tasks started here with their UPID
// status. Every Proxmox call runs in the core over SSH; this dialog presents and confirms. Its state
// and work are usePveManager's; each tab draws one part.
import { useState } from 'preact/hooks';
import '../../components/styles/ops.css';
import { WorkspaceTabs } from '../../components/WorkspaceTabs';
import { Callout, Modal } from '../../components/ui';
import type { PveGuest, PveIntegration } from './pve';
import { PveGuestsTab } from './PveGuestsTab';
import { PveNodesTab, PveStorageTab, PveTasksTab, when } from './PveManagerTabs';
import { PvePowerConfirm } from './PvePowerConfirm';
import { usePveManager } from './usePveManager';

const TABS = [
  { id: 'overview', label: 'Overview', info: 'Current node and guest status from this Proxmox integration.' },
  { id: 'guests', label: 'Guests', info: 'VMs and containers discovered from the selected integration.' },
  { id: 'storage', label: 'Storage', info: 'Read-only storage usage reported by Proxmox.' },
  { id: 'tasks', label: 'Tasks', info: 'Power actions started here, with the Proxmox UPID status.' },
];

export interface PveManagerProps {
  integration: PveIntegration;
  isAdmin: boolean;
  onClose(): void;
  onDiscover(): void;
  onOpenServer(serverId: string): void;
}

export function PveManagerModal({ integration, isAdmin, onClose, onDiscover, onOpenServer }: PveManagerProps) {
  const [tab, setTab] = useState('overview');
  const [node, setNode] = useState('all');
  const [search, setSearch] = useState('');
  const m = usePveManager(integration, isAdmin, () => setTab('tasks'));
  const { overview, loading, error, pending, submitting } = m;

  const guests: PveGuest[] = overview?.guests ?? [];
  const c = integration.config;
  const width = tab === 'guests' ? 1100 : tab === 'overview' ? 720 : 900;

  return (
    <Modal
      title={`Manage ${integration.name}`}
      onClose={onClose}
      maxWidth={width}
      className="bv-pve-modal"
      foot={
        <>
          {isAdmin && (
            <button type="button" class="btn" disabled={loading || pending !== null || submitting} onClick={() => m.load()}>
              Refresh inventory
            </button>
          )}
          <button type="button" class="btn primary" onClick={onClose}>
            Close
          </button>
        </>
      }
    >
      <div class="bv-stack">
        {isAdmin && (
          <p class="mut">
            <strong>{integration.name}</strong> · {c?.host ? `${c.host}:${c.port || '22'} · SSH user ${c.user || 'unknown'}` : integration.detail}
            {overview?.capturedAt && ` · Updated ${when(overview.capturedAt)}`}
          </p>
        )}
        {error !== null && <Callout tone="bad">{error}</Callout>}
        {!isAdmin ? (
          <Callout>
            This Proxmox connection is controlled by your team administrator. Its live inventory and power actions are available to a local administrator.
          </Callout>
        ) : (
          <>
            <WorkspaceTabs label="Proxmox management" tabs={TABS} active={tab} onChange={setTab} />
            {loading && <p class="mut">Loading live Proxmox inventory…</p>}
            {!loading && !overview && error === null && <p class="mut">Inventory is unavailable.</p>}
            {overview && tab === 'overview' && <PveNodesTab overview={overview} guests={guests} />}
            {overview && tab === 'guests' && (
              <PveGuestsTab
                m={m}
                filter={{ node, setNode, search, setSearch }}
                integrationId={integration.id}
                guests={guests}
                onDiscover={onDiscover}
                onOpenServer={onOpenServer}
              />
            )}
            {overview && tab === 'storage' && <PveStorageTab overview={overview} />}
            {tab === 'tasks' && <PveTasksTab m={m} guests={guests} />}
            {pending && <PvePowerConfirm m={m} pending={pending} integrationName={integration.name} />}
          </>
        )}
      </div>
    </Modal>
  );
}
