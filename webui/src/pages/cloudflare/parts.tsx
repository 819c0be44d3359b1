// Small pieces that every tab of the Cloudflare page shares: the zone selector, the gate that waits
// for the zone list, the figure card and the tick list of zones.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { EmptyState, Field, type ToastKind } from '../../components/ui';
import { WarningIcon } from '../../components/icons';
import { toggleTick, type CfZone } from './cf';

export type Toast = (message: string, kind?: ToastKind) => void;

export function ZonePicker({ zones, value, onChange, label = 'Domain', disabled }: { zones: CfZone[]; value: string; onChange: (id: string) => void; label?: string; disabled?: boolean }) {
  return (
    <Field label={label}>
      <select class="inp" style={{ minWidth: '190px' }} value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)}>
        {zones.map((z) => (
          <option key={z.id} value={z.id}>
            {z.name}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function ZoneListGate({ zones, children, hint = 'Connect a Cloudflare account with a token to see domains here.' }: { zones: CfZone[] | undefined; children: (zones: CfZone[]) => ComponentChildren; hint?: string }) {
  if (zones === undefined) return <p class="mut">Loading domains…</p>;
  if (zones.length === 0) return <EmptyState title="No domains" hint={hint} />;
  return <>{children(zones)}</>;
}

export function StatCard({ label, value, tone, sub }: { label: ComponentChildren; value: ComponentChildren; tone?: string; sub?: ComponentChildren }) {
  return (
    <section class="bv-card bv-cf-stat">
      <div class="bv-cf-stat-label">{label}</div>
      <div class={`bv-cf-stat-value tnum${tone ? ` ${tone}` : ''}`}>{value}</div>
      {sub !== undefined && <div class="bv-cf-stat-sub mut">{sub}</div>}
    </section>
  );
}

// "Select all" / "Clear all", the count, and one ticked row per zone with what the caller puts right.
export function ZoneTicks({ zones, ticked, onChange, right }: { zones: CfZone[]; ticked: string[]; onChange: (ids: string[]) => void; right: (z: CfZone) => ComponentChildren }) {
  const all = zones.length > 0 && zones.every((z) => ticked.includes(z.id));
  return (
    <div class="bv-cf-ticks">
      <div class="row" style={{ marginBottom: '8px' }}>
        <button type="button" class="btn sm ghost" onClick={() => onChange(all ? [] : [...ticked, ...zones.map((z) => z.id).filter((id) => !ticked.includes(id))])}>
          {all ? 'Clear all' : 'Select all'}
        </button>
        <span class="mut" style={{ fontSize: '12.5px' }}>
          {ticked.length} of {zones.length} selected
        </span>
      </div>
      <div class="bv-cf-tick-list">
        {zones.map((z) => (
          <label key={z.id} class="bv-cf-tick-row" data-zone={z.id}>
            <input
              type="checkbox"
              checked={ticked.includes(z.id)}
              onChange={() => onChange(toggleTick(ticked, z.id))}
            />
            <span class="bv-cf-tick-name">{z.name}</span>
            <span class="spacer" />
            <span class="row" style={{ gap: '6px', flexWrap: 'wrap' }}>
              {right(z)}
            </span>
          </label>
        ))}
      </div>
    </div>
  );
}

export function Pill({ tone, dot, children, title }: { tone?: string; dot?: boolean; children?: ComponentChildren; title?: string }) {
  return (
    <span class={`pill${tone ? ` ${tone}` : ''}`} title={title}>
      {dot && <span class="dot" />}
      {children}
    </span>
  );
}

// One run at a time per action: a second click that lands before the button is redrawn as busy
// does nothing, so no call is sent twice.
export function useOnce() {
  const busy = useRef(false);
  const [running, setRunning] = useState(false);
  const run = async (fn: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    try {
      await fn();
    } finally {
      busy.current = false;
      setRunning(false);
    }
  };
  return [running, run] as const;
}

// The chosen zone of a tab: the first zone whenever the list no longer holds the chosen one.
export function useChosenZone(zones: CfZone[] | undefined): [string, (id: string) => void] {
  const [chosen, setChosen] = useState('');
  const valid = zones && zones.length > 0 && zones.some((z) => z.id === chosen);
  const effective = valid ? chosen : zones && zones.length > 0 ? zones[0].id : '';
  useEffect(() => {
    if (effective !== chosen) setChosen(effective);
  }, [effective, chosen]);
  return [effective, setChosen];
}

// The red callout of a failed call, when there is one.
export function ErrorBox({ error }: { error: string | null }) {
  return error ? (
    <div class="callout bad" role="alert">
      {error}
    </div>
  ) : null;
}

// The red "error" pill of a zone whose change failed.
export function ErrorPill() {
  return (
    <Pill tone="bad">
      <WarningIcon size={12} /> error
    </Pill>
  );
}
