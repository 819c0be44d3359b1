// The read-only cards beside a server's workspace: its disks from the live metrics and its system
// facts.
import { formatUptime } from '../../../components/format';
import { Card, Meter } from '../../../components/ui';
import { fmtOneDecimal, type Disk, type Metrics, type Server } from '../fleet';

export function DisksCard({ disks }: { disks: Disk[] }) {
  return (
    <Card title="Disks" collapsible collapseId="srv-disks">
      <table class="bv-tbl bv-disk-tbl">
        <thead>
          <tr>
            <th>Mount</th>
            <th>Used</th>
            <th>Total</th>
            <th>Usage</th>
          </tr>
        </thead>
        <tbody>
          {disks.map((d) => (
            <tr key={d.mount}>
              <td class="mono">{d.mount}</td>
              <td class="tnum">{fmtOneDecimal(d.usedGb)} GB</td>
              <td class="tnum">{fmtOneDecimal(d.totalGb)} GB</td>
              <td>
                <div class="row bv-disk-usage">
                  <div class="bv-disk-meter">
                    <Meter pct={d.pct} />
                  </div>
                  <span class="tnum">{Math.round(d.pct)}%</span>
                </div>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}

export function SystemCard({ server: s, metrics }: { server: Server; metrics: Metrics | null }) {
  return (
    <Card title="System" collapsible collapseId="srv-system">
      <dl class="bv-kv">
        <dt>OS</dt>
        <dd>{s.os ?? '—'}</dd>
        <dt>Source</dt>
        <dd>{s.source ?? '—'}</dd>
        {(s.cloudProvider || s.instanceType) && (
          <>
            <dt>Infrastructure</dt>
            <dd>{[s.cloudProvider, s.instanceType].filter(Boolean).join(' · ')}</dd>
          </>
        )}
        <dt>Group</dt>
        <dd>{s.group || '—'}</dd>
        <dt>Tags</dt>
        <dd>{(s.tags ?? []).length ? (s.tags ?? []).join(', ') : '—'}</dd>
        <dt>Uptime</dt>
        <dd>{metrics?.uptimeSec !== undefined && metrics?.uptimeSec !== null ? formatUptime(metrics.uptimeSec) : '—'}</dd>
      </dl>
    </Card>
  );
}
