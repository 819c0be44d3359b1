// The tile that shows one server in the fleet: a card in the grid, a compact row in the list view.
// It only displays and reports clicks; the page carries out every action.
import type { ComponentChildren } from 'preact';
import { inApp } from '../../app/client';
import { formatUptime } from '../../components/format';
import { FolderIcon, GaugeIcon, ServersIcon, WarningIcon } from '../../components/icons';
import {
  fmtBytePair,
  fmtOneDecimal,
  fmtPercent,
  fmtRate,
  mainDisk,
  patchBadge,
  shareOfPair,
  statusPill,
  type Metrics,
  type PatchStatus,
  type Server,
} from './fleet';
import type { PveGuestLive } from '../../app/records';
export type { PveGuestLive } from '../../app/records';

export function UsageRing({ label, value }: { label: string; value?: number }) {
  const counted = typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 100;
  const v = counted ? (value as number) : 0;
  return (
    <div
      class={`bv-usage-ring ${label.toLowerCase()}`}
      role="img"
      aria-label={`${label} ${counted ? `${v.toFixed(1)}% used` : 'usage unknown'}`}
      title={`${label}: ${counted ? `${v.toFixed(1)} of 100 used` : 'measurement unavailable'}`}
    >
      <svg viewBox="0 0 36 36" width="36" height="36" aria-hidden="true">
        <circle class="track" cx="18" cy="18" r="15.5" />
        {counted && <circle class="fill" cx="18" cy="18" r="15.5" pathLength={100} stroke-dasharray={`${v} ${100 - v}`} />}
      </svg>
      <span class="bv-usage-ring-val">{counted ? `${Math.round(v)}%` : '—'}</span>
      <span class="bv-usage-ring-lbl">{label}</span>
    </div>
  );
}

// A count of null is not known yet: an empty ring and an ellipsis.
export function FleetRingMetric(props: { icon?: ComponentChildren; count: number | null; total: number; label: string; detail?: string; title?: string; tone?: string }) {
  const frac = props.total === 0 || props.count === null ? 0 : Math.min(1, props.count / props.total);
  return (
    <div class={`bv-fleet-ring-metric${props.tone ? ` ${props.tone}` : ''}`} title={props.title}>
      <svg viewBox="0 0 36 36" width="52" height="52" aria-hidden="true">
        <circle class="track" cx="18" cy="18" r="15.5" />
        <circle class="fill" cx="18" cy="18" r="15.5" stroke-dasharray={`${frac * 97.4} 97.4`} />
      </svg>
      <div class="bv-fleet-ring-text">
        <div class="bv-fleet-ring-count">
          {props.icon}
          <strong>{props.count ?? '…'}</strong>
        </div>
        <div class="bv-fleet-ring-label">{props.label}</div>
        {props.detail && (
          <div class="bv-fleet-ring-detail" title={props.detail}>
            {props.detail}
          </div>
        )}
      </div>
    </div>
  );
}

export function PatchBadge({ patch, now }: { patch?: PatchStatus; now: number }) {
  const b = patchBadge(patch, now);
  if (b.look === 'unknown')
    return (
      <span class="bv-patch-badge bv-patch-unknown" title={b.tooltip}>
        {b.text}
      </span>
    );
  if (b.look === 'clear')
    return (
      <span class="bv-patch-badge bv-patch-clear" title={b.tooltip}>
        {b.text}
      </span>
    );
  return (
    <span class={`pill bv-patch-badge ${b.look === 'bad' ? 'bad' : 'am'}`} title={b.tooltip}>
      {b.text}
    </span>
  );
}

function Tile({ caption, value, detail }: { caption: string; value: string; detail?: string }) {
  return (
    <div class="bv-fleet-metric-tile">
      <span class="cap">{caption}</span>
      <strong>{value}</strong>
      {detail !== undefined && <small>{detail}</small>}
    </div>
  );
}

export interface ServerCardProps {
  compact?: boolean;
  server: Server;
  pveLive?: PveGuestLive;
  metrics?: Metrics;
  metricsFresh: boolean;
  // Why the last poll failed, short and whole; none once a poll answers again.
  pollFailure?: { text: string; full: string };
  patch?: PatchStatus;
  now: number;
  selectMode?: boolean;
  selected?: boolean;
  canTerminal: boolean;
  canFiles: boolean;
  canMetrics: boolean;
  canPatch: boolean;
  canTests: boolean;
  selectedTags: Set<string>;
  onToggleTag(tag: string): void;
  onToggleSelected(): void;
  onOpen(): void;
  onTests(): void;
  onQuickLaunch(protocol: string): void;
  onOpenFiles(): void;
  onContextMenu?: (x: number, y: number) => void;
}

const stop = (e: Event) => e.stopPropagation();

function metricArea(p: ServerCardProps): ComponentChildren {
  const { server: s, pveLive, metrics: m, metricsFresh, canMetrics } = p;
  if (pveLive) {
    if (!canMetrics) return <p class="bv-fleet-note">metrics off</p>;
    const cpu = pveLive.cpu === null ? undefined : pveLive.cpu * 100;
    const share = (u: number | null, t: number | null) => {
      const v = shareOfPair(u, t);
      return v === undefined ? 'Usage unknown' : `${fmtPercent(v)} used`;
    };
    return (
      <div class="bv-fleet-metrics">
        <Tile caption="CPU" value={cpu === undefined ? 'Unknown' : fmtPercent(cpu)} detail={pveLive.cpuCores ? `${pveLive.cpuCores} cores` : 'Core count unknown'} />
        <Tile caption="RAM" value={fmtBytePair(pveLive.memoryUsed, pveLive.memoryTotal)} detail={share(pveLive.memoryUsed, pveLive.memoryTotal)} />
        <Tile caption="Disk" value={fmtBytePair(pveLive.diskUsed, pveLive.diskTotal)} detail={share(pveLive.diskUsed, pveLive.diskTotal)} />
        <Tile caption="Network" value="Unknown" detail="Not reported by inventory" />
      </div>
    );
  }
  if (!canMetrics) return null;
  if (s.metricSource === 'none') return <p class="bv-fleet-note">metrics off</p>;
  if (!metricsFresh || !m) {
    if (p.pollFailure) return <p class="bv-fleet-note" title={p.pollFailure.full}>{p.pollFailure.text}</p>;
    return <p class="bv-fleet-note">{m ? 'Metrics stale' : 'Waiting for metrics'}</p>;
  }
  const disk = mainDisk(m.disks);
  return (
    <div class="bv-fleet-metrics">
      <Tile caption="CPU" value={fmtPercent(m.cpuPct)} detail={m.cpuCores ? `${m.cpuCores} cores` : 'Core count unknown'} />
      <Tile caption="RAM" value={`${fmtOneDecimal(m.memUsedGb)} / ${fmtOneDecimal(m.memTotalGb)} GB`} detail={`${fmtPercent(m.memPct)} used`} />
      {disk ? (
        <Tile caption={`Disk · ${disk.mount}`} value={`${fmtOneDecimal(disk.usedGb)} / ${fmtOneDecimal(disk.totalGb)} GB`} detail={`${fmtPercent(disk.pct)} used`} />
      ) : (
        <Tile caption="Disk" value="Unknown" />
      )}
      {m.networkAvailable ? (
        <Tile caption="Network" value={`RX ${fmtRate(m.netRxKbps)} kbit/s`} detail={`TX ${fmtRate(m.netTxKbps)} kbit/s`} />
      ) : (
        <Tile caption="Network" value="Unknown" detail="TX unknown" />
      )}
    </div>
  );
}

export function ServerCard(p: ServerCardProps) {
  const s = p.server;
  const access = s.access ?? [];
  const fresh = p.metricsFresh;
  const pill = statusPill(s, fresh);
  const needsAuth = access.some((a) => !a.authId) && s.metricSource !== 'pve';
  const sshBound = access.some((a) => a.protocol === 'ssh' && a.authId);
  let cpu: number | undefined;
  let ram: number | undefined;
  if (p.pveLive) {
    const l = p.pveLive;
    cpu = l.cpu === null ? undefined : Math.min(100, Math.max(0, l.cpu * 100));
    ram = shareOfPair(l.memoryUsed, l.memoryTotal);
  } else if (fresh && p.metrics) {
    cpu = p.metrics.cpuPct;
    ram = p.metrics.memPct;
  }
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      p.onOpen();
    }
  };
  return (
    <div
      class={`bv-card bv-hovercard bv-fleet-card${p.compact ? ' compact' : ''}${p.selected ? ' selected' : ''}`}
      tabIndex={0}
      role="button"
      aria-label={`Open ${s.name}`}
      data-server={s.id}
      onClick={() => p.onOpen()}
      onKeyDown={(e) => onKey(e as unknown as KeyboardEvent)}
      onContextMenu={
        p.onContextMenu
          ? (e) => {
              e.preventDefault();
              p.onContextMenu!(e.clientX, e.clientY);
            }
          : undefined
      }
    >
      <div class="bv-fleet-head">
        <div class="bv-fleet-id">
          <div class="bv-fleet-name-row">
            {p.selectMode && (
              <input type="checkbox" class="bv-fleet-check" aria-label={`Select ${s.name}`} checked={p.selected} onClick={stop} onChange={() => p.onToggleSelected()} />
            )}
            <span class="bv-fleet-ico">
              <ServersIcon size={15} />
            </span>
            <span class="bv-fleet-name">{s.name}</span>
          </div>
          <div class="bv-fleet-host mono">
            {s.host}
            {p.canMetrics && fresh && p.metrics && (p.metrics.uptimeSec ?? 0) > 0 && <span class="mut"> · up {formatUptime(p.metrics.uptimeSec!)}</span>}
          </div>
          {p.canPatch && <PatchBadge patch={p.patch} now={p.now} />}
        </div>
        <div class="bv-fleet-side">
          {p.canMetrics && (
            <span class={`pill bv-fleet-status ${pill.cls}${pill.text === 'Up' ? ' ok' : pill.text === 'Down' ? ' bad' : ''}`} title={pill.tooltip} aria-label={pill.name}>
              <span class="dot" />
              {pill.text}
            </span>
          )}
          <span class="bv-fleet-source mut">{s.source}</span>
          {p.canMetrics && s.metricSource !== 'none' && (
            <div class="bv-fleet-rings">
              <UsageRing label="CPU" value={cpu} />
              <UsageRing label="RAM" value={ram} />
            </div>
          )}
        </div>
      </div>
      <div class="bv-fleet-labels">
        {s.group && <span class="mut">{s.group}</span>}
        {(s.tags ?? []).map((t) => (
          <button
            type="button"
            key={t}
            class={`bv-fleet-tag${p.selectedTags.has(t) ? ' active' : ''}`}
            title={`Filter by tag "${t}"`}
            onClick={(e) => {
              e.stopPropagation();
              p.onToggleTag(t);
            }}
          >
            {t}
          </button>
        ))}
        {s.isSandbox && (
          <span class="pill am">
            <WarningIcon size={12} /> sandbox
          </span>
        )}
        {needsAuth && (
          <span class="bv-fleet-warn">
            <WarningIcon size={12} /> authentication required
          </span>
        )}
      </div>
      {metricArea(p)}
      <div class="bv-fleet-actions" onClick={stop}>
        {p.canTerminal &&
          access.map((a, i) => {
            const dim = (a.protocol === 'ssh' || a.protocol === 'rdp') && !a.authId;
            return (
              <button
                type="button"
                key={`${a.protocol}-${i}`}
                class={`btn sm${dim ? ' dimmed' : ''}`}
                title={dim ? 'Bind a compatible authentication in Access before connecting' : undefined}
                onClick={() => p.onQuickLaunch(a.protocol)}
              >
                <PlugIcon /> {a.protocol.toUpperCase()}
              </button>
            );
          })}
        {p.canFiles && inApp && sshBound && (
          <button type="button" class="btn sm" title="Browse this server's files over SFTP (Navrillo)" onClick={() => p.onOpenFiles()}>
            <FolderIcon size={13} /> Navrillo
          </button>
        )}
        {p.canTests && (
          <button type="button" class="btn sm" title="Run diagnostics (Ping, CPU/RAM/disk load, DB)" onClick={() => p.onTests()}>
            <GaugeIcon size={13} /> Tests
          </button>
        )}
      </div>
    </div>
  );
}

function PlugIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" aria-hidden="true">
      <path d="M9 3.5v5M15 3.5v5M6.5 8.5h11v3a5.5 5.5 0 0 1-11 0zM12 17v3.5" />
    </svg>
  );
}
