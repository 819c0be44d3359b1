// The Domains tab: one card per zone with its plan and security pills, and the registration expiry
// of each domain as the core's RDAP monitor reports it ("domain://expiry").
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { ClockIcon, CloudIcon, SpinnerIcon } from '../../components/icons';
import {
  expiryBadge,
  expiryCallout,
  expiryCheckOutcome,
  expiryLevel,
  expiryLine,
  mergeExpiry,
  recordCountText,
  sslTone,
  type CfZone,
  type DomainExpiry,
} from './cf';
import { Pill, ZoneListGate, useOnce, type Toast } from './parts';

export function DomainsTab({ zones, toast, onOpen }: { zones: CfZone[] | undefined; toast: Toast; onOpen: (id: string) => void }) {
  const [map, setMap] = useState<Record<string, DomainExpiry>>({});
  const [loading, setLoading] = useState(true);
  const [checking, runCheck] = useOnce();

  useEffect(() => {
    let live = true;
    backend.listDomainExpiry().then(
      (list: DomainExpiry[]) => {
        if (!live) return;
        setMap((m) => mergeExpiry(m, Array.isArray(list) ? list : []));
        setLoading(false);
      },
      () => live && setLoading(false),
    );
    const stop = backend.onDomainExpiry((e: DomainExpiry) => {
      if (live && e) setMap((m) => mergeExpiry(m, [e]));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const check = () =>
    runCheck(async () => {
      try {
        const list: DomainExpiry[] = (await backend.refreshDomainExpiry()) ?? [];
        setMap((m) => mergeExpiry(m, list));
        const o = expiryCheckOutcome(list);
        toast(o.msg, o.kind);
      } catch (e) {
        toast(errorText(e), 'bad');
      }
    });

  return (
    <ZoneListGate zones={zones}>
      {(list) => {
        const callout = expiryCallout(list, map);
        return (
          <div>
            <div class="row bv-cf-expiry-tools">
              <span class="mut" style={{ fontSize: '12.5px' }}>
                Registration expiry is checked against RDAP (public, registrar-independent) once a day.
              </span>
              <span class="spacer" />
              <button type="button" class="btn sm ghost" disabled={checking} onClick={check}>
                {checking ? <SpinnerIcon size={14} /> : <ClockIcon size={14} />}
                {checking ? ' Checking…' : ' Check expiry'}
              </button>
            </div>
            {callout && (
              <div class={`callout${callout.tone ? ` ${callout.tone}` : ''} bv-cf-expiry-callout`}>
                {callout.expired && (
                  <div>
                    <strong>{callout.expired.head}</strong>
                    {callout.expired.rest}
                  </div>
                )}
                {callout.due && (
                  <div style={callout.expired ? { marginTop: '6px' } : undefined}>
                    <strong>{callout.due.head}</strong>
                    {callout.due.rest}
                  </div>
                )}
              </div>
            )}
            <div class="bv-grid bv-cf-zones">
              {list.map((z) => (
                <ZoneCard key={z.id} zone={z} entry={map[z.id]} loading={loading} onOpen={() => onOpen(z.id)} />
              ))}
            </div>
          </div>
        );
      }}
    </ZoneListGate>
  );
}

function ZoneCard({ zone, entry, loading, onOpen }: { zone: CfZone; entry: DomainExpiry | undefined; loading: boolean; onOpen: () => void }) {
  const level = expiryLevel(entry);
  const badge = expiryBadge(entry);
  const line = expiryLine(entry, loading);
  const mark = level === 'crit' ? ' expiry-crit' : level === 'warn' ? ' expiry-warn' : '';
  return (
    <section
      class={`bv-card bv-cf-zone${mark}`}
      data-zone={zone.id}
      role="button"
      tabIndex={0}
      aria-label={`Open ${zone.name}`}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <div class="bv-card-pad">
        <div class="row bv-cf-zone-head" style={{ justifyContent: 'space-between' }}>
          <div class="row" style={{ minWidth: 0, gap: '8px' }}>
            <span class="bv-cf-cloud">
              <CloudIcon size={17} />
            </span>
            <strong class="bv-cf-zone-name">{zone.name}</strong>
            {badge && (
              <span class="pill bad bv-cf-expiry-badge" title={badge.title}>
                {badge.text}
              </span>
            )}
          </div>
          <Pill tone={zone.status === 'active' ? 'ok' : 'am'} dot>
            {zone.status}
          </Pill>
        </div>
        <div class="row bv-cf-pills">
          <Pill>{zone.plan}</Pill>
          <Pill tone={sslTone(zone.sslMode)}>SSL: {zone.sslMode}</Pill>
          {zone.wafEnabled ? <Pill tone="ok">WAF on</Pill> : <Pill>WAF off</Pill>}
          {zone.alwaysHttps ? <Pill tone="ok">Always-HTTPS</Pill> : <Pill>HTTPS optional</Pill>}
        </div>
        <div class="mut bv-cf-count">{recordCountText(zone.recordCount)}</div>
        <div class={`bv-cf-expiry-line ${line.tone}`} title={line.title}>
          {line.bold && <strong>{line.bold}</strong>}
          {line.text}
        </div>
      </div>
    </section>
  );
}
