// The hypervisor card of a Proxmox guest: node, VMID, power and allocations read from the PVE host,
// refreshed while the card is shown.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText, formatUptime } from '../../../components/format';
import { Card } from '../../../components/ui';

export function HypervisorCard({ serverId }: { serverId: string }) {
  const [info, setInfo] = useState<any>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let on = true;
    const poll = () =>
      backend.getPveVmInfo(serverId).then(
        (v: any) => {
          if (!on) return;
          setInfo(v);
          setError(null);
        },
        (e: unknown) => on && setError(errorText(e)),
      );
    poll();
    const t = setInterval(poll, 8000);
    return () => {
      on = false;
      clearInterval(t);
    };
  }, [serverId, round]);
  const power = info?.status === 'running' ? 'ok' : info?.status === 'stopped' ? 'bad' : '';
  return (
    <Card title="Hypervisor" sub="Proxmox VE">
      {error !== null ? (
        <div class="callout bad bv-hv-error" role="alert">
          <span>Hypervisor info unavailable: {error}</span>
          <button
            type="button"
            class="btn sm"
            onClick={() => {
              setError(null);
              setInfo(null);
              setRound((n) => n + 1);
            }}
          >
            Retry
          </button>
        </div>
      ) : info ? (
        <dl class="bv-kv">
          <dt>Node</dt>
          <dd class="mono">{info.node}</dd>
          <dt>VMID</dt>
          <dd>{info.vmid}</dd>
          <dt>Power</dt>
          <dd>
            <span class={`pill ${power}`}>{info.status}</span>
          </dd>
          <dt>vCPU</dt>
          <dd>{info.maxCpu}</dd>
          <dt>RAM allocation</dt>
          <dd>{info.maxMemGb} GB</dd>
          <dt>Disk allocation</dt>
          <dd>{info.maxDiskGb} GB</dd>
          <dt>Uptime</dt>
          <dd>{info.status === 'running' ? formatUptime(info.uptimeSec) : '—'}</dd>
        </dl>
      ) : (
        <p class="mut">Loading…</p>
      )}
      <p class="mut bv-hv-note">Data via the PVE host — no guest credential needed.</p>
    </Card>
  );
}
