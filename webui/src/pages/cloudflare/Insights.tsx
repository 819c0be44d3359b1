// Read-only views of one zone: traffic over the last day, week or month, and its WAF rulesets and
// edge certificates with the ones that run out soon.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { ListPage, listOf, useLoad } from '../../components/lists';
import { ChartIcon, LockIcon, ShieldIcon, WarningIcon } from '../../components/icons';
import { Card, EmptyState, FieldGroup } from '../../components/ui';
import {
  RANGES,
  cachedShare,
  certificateDaysLeft,
  chartPaths,
  formatBytes,
  formatCount,
  formatDate,
  formatDateTime,
  shortDataNotice,
  type AnalyticsPoint,
  type CfZone,
} from './cf';
import { ErrorBox, Pill, StatCard, ZoneListGate, ZonePicker, useChosenZone } from './parts';
import type { ZoneAnalytics, WafRuleset, CertificateInfo } from '../../app/records';

export function AnalyticsTab({ zones }: { zones: CfZone[] | undefined }) {
  const [zoneId, setZoneId] = useChosenZone(zones);
  const [hours, setHours] = useState(24);
  const [data, setData] = useState<ZoneAnalytics | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const key = `${zoneId}:${hours}`;
  const current = useRef(key);
  current.current = key;

  useEffect(() => {
    setData(undefined);
    setError(null);
    if (!zoneId) return;
    const k = key;
    backend.zoneAnalytics(zoneId, hours).then(
      (a: ZoneAnalytics) => current.current === k && setData(a),
      (e: unknown) => current.current === k && setError(errorText(e)),
    );
  }, [key]);

  const label = RANGES.find(([h]) => h === hours)?.[1] ?? `${hours}h`;
  const notice = data ? shortDataNotice(data.series, hours, label) : null;
  return (
    <ZoneListGate zones={zones}>
      {(list) => (
        <div class="bv-stack">
          <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
            <ZonePicker zones={list} value={zoneId} onChange={setZoneId} />
            <FieldGroup label="Range">
              <div class="row" style={{ gap: '6px' }}>
                {RANGES.map(([h, l]) => (
                  <button key={h} type="button" class={`btn sm ${h === hours ? 'primary' : 'ghost'}`} aria-pressed={h === hours} onClick={() => setHours(h)}>
                    {l}
                  </button>
                ))}
              </div>
            </FieldGroup>
          </div>
          <ErrorBox error={error} />
          {notice && <div class="callout bv-cf-short">{notice}</div>}
          {!data ? (
            error === null && <p class="mut">Loading analytics…</p>
          ) : (
            <>
              <div class="bv-cf-stats">
                <StatCard label="Requests" value={formatCount(data.requests)} sub={`${formatCount(data.pageViews)} page views`} />
                <StatCard
                  label="Cached"
                  tone="cy"
                  value={`${cachedShare(Number(data.requests), Number(data.cachedRequests))}%`}
                  sub={`${formatCount(data.cachedRequests)} requests · ${formatBytes(data.cachedBytes)}`}
                />
                <StatCard label="Bandwidth" value={formatBytes(data.bytes)} sub="served through the edge" />
                <StatCard label="Threats" tone={Number(data.threats) > 0 ? 'am' : undefined} value={formatCount(data.threats)} sub="blocked or challenged" />
              </div>
              <Card
                title={
                  <span class="row" style={{ gap: '7px' }}>
                    <ChartIcon size={16} /> Requests over time
                  </span>
                }
                sub={`${label} · ${(data.series ?? []).length} buckets`}
              >
                <RequestsChart series={data.series ?? []} />
              </Card>
            </>
          )}
        </div>
      )}
    </ZoneListGate>
  );
}

function RequestsChart({ series }: { series: AnalyticsPoint[] }) {
  if (series.length === 0) return <p class="mut">No data in this range.</p>;
  const p = chartPaths(series);
  return (
    <div>
      <svg class="bv-cf-chart" viewBox="0 0 1000 150" preserveAspectRatio="none" role="img" aria-label={`Requests over time, peak ${p.peakRequests} requests`}>
        <defs>
          <linearGradient id="bv-cf-area" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stop-color="var(--cy)" stop-opacity="0.32" />
            <stop offset="100%" stop-color="var(--cy)" stop-opacity="0.02" />
          </linearGradient>
        </defs>
        {[37.5, 75, 112.5].map((y) => (
          <line key={y} x1="0" x2="1000" y1={y} y2={y} stroke="var(--line)" stroke-width="1" vector-effect="non-scaling-stroke" />
        ))}
        <path d={p.area} fill="url(#bv-cf-area)" stroke="none" />
        <path class="bv-cf-req" d={p.line} fill="none" stroke="var(--cy)" stroke-width="2" stroke-linejoin="round" vector-effect="non-scaling-stroke" />
        <path class="bv-cf-thr" d={p.threats} fill="none" stroke="var(--bad)" stroke-width="1.5" stroke-dasharray="4 3" vector-effect="non-scaling-stroke" />
      </svg>
      <div class="row" style={{ marginTop: '10px', flexWrap: 'wrap' }}>
        <Pill tone="cy" dot>
          requests · peak {formatCount(p.peakRequests)}
        </Pill>
        <Pill tone="bad" dot>
          threats · peak {formatCount(p.peakThreats)}
        </Pill>
        <span class="spacer" />
        <span class="mut mono" style={{ fontSize: '11.5px' }}>
          {formatDateTime(series[0].ts)} → {formatDateTime(series[series.length - 1].ts)}
        </span>
      </div>
    </div>
  );
}

function ExpiryPill({ ts }: { ts: string }) {
  const d = certificateDaysLeft(ts);
  if (Number.isNaN(d)) return <Pill>{String(ts)}</Pill>;
  if (d < 0)
    return (
      <Pill tone="bad">
        <WarningIcon size={12} /> expired {Math.abs(d)}d ago
      </Pill>
    );
  if (d <= 30)
    return (
      <Pill tone="am">
        <WarningIcon size={12} /> {d}d left
      </Pill>
    );
  return <Pill tone="ok">{d}d left</Pill>;
}

// The heading of one of the security lists; the one below another keeps some room from it.
function ListTitle({ icon, below, children }: { icon: ComponentChildren; below?: boolean; children: ComponentChildren }) {
  return (
    <h2 class="bv-cf-h2 row" style={below ? { gap: '7px', marginTop: '8px' } : { gap: '7px' }}>
      <span class="bv-cf-icon">{icon}</span>
      {children}
    </h2>
  );
}

export function SecurityTab({ zones }: { zones: CfZone[] | undefined }) {
  const [zoneId, setZoneId] = useChosenZone(zones);
  // Both lists of the chosen zone in one load: one failure stands for both. No zone, nothing to ask.
  const security = useLoad(
    () =>
      zoneId
        ? Promise.all([backend.listWafRulesets(zoneId), backend.listCertificates(zoneId)]).then(([r, c]) => ({
            rulesets: listOf<WafRuleset>(r),
            certs: listOf<CertificateInfo>(c),
          }))
        : Promise.resolve(undefined),
    [zoneId],
  );
  const { error } = security;
  const rulesets = { ...security, data: security.data?.rulesets };
  const certs = { ...security, data: security.data?.certs };

  const soon = (certs.data ?? []).filter((c) => {
    const d = certificateDaysLeft(c.expiresOn);
    return !Number.isNaN(d) && d <= 30;
  });
  const failed = error !== null;
  return (
    <ZoneListGate zones={zones}>
      {(list) => (
        <div class="bv-stack">
          <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
            <ZonePicker zones={list} value={zoneId} onChange={setZoneId} />
            <span style={{ paddingBottom: '6px' }}>
              <Pill>
                <LockIcon size={12} /> read-only in this release
              </Pill>
            </span>
          </div>
          <ErrorBox error={error} />
          {soon.length > 0 && (
            <div class="callout bv-cf-cert-notice">
              <strong>{soon.length === 1 ? '1 certificate' : `${soon.length} certificates`}</strong>
              {soon.length === 1 ? ' expires' : ' expire'} within 30 days: {soon.map((c) => (c.hosts ?? [])[0] ?? c.id).join(', ')}.
            </div>
          )}
          <ListTitle icon={<ShieldIcon size={16} />}>WAF rulesets</ListTitle>
          {!failed && (
            <ListPage
              load={rulesets}
              loadingText="Loading rulesets…"
              empty={<EmptyState title="No WAF rulesets" hint="This zone has no rulesets deployed." />}
              tableClass="bv-cf-rulesets"
              cols={['Ruleset', 'Phase', 'Kind', 'Rules', 'Last updated']}
              row={(r) => (
                <tr key={r.id}>
                  <td>{r.name}</td>
                  <td class="mono mut">{r.phase}</td>
                  <td>
                    <Pill tone={r.kind === 'managed' ? 'cy' : undefined}>{r.kind}</Pill>
                  </td>
                  <td class="tnum">{r.rules}</td>
                  <td class="mut tnum">{formatDate(r.lastUpdated)}</td>
                </tr>
              )}
            />
          )}
          <ListTitle icon={<LockIcon size={16} />} below>
            Certificates
          </ListTitle>
          {!failed && (
            <ListPage
              load={certs}
              loadingText="Loading certificates…"
              empty={<EmptyState title="No certificates" hint="Cloudflare has no certificates for this zone." />}
              tableClass="bv-cf-certs"
              cols={['Hosts', 'Issuer', 'Type', 'Status', 'Expires']}
              row={(c) => (
                <tr key={c.id} data-cert={c.id}>
                  <td class="mono">{(c.hosts ?? []).join(', ')}</td>
                  <td class="mut">{c.issuer}</td>
                  <td>
                    <Pill>{c.type}</Pill>
                  </td>
                  <td>
                    <Pill tone={c.status === 'active' ? 'ok' : 'am'} dot>
                      {c.status}
                    </Pill>
                  </td>
                  <td>
                    <span class="row" style={{ gap: '8px' }}>
                      <span class="mut tnum">{formatDate(c.expiresOn)}</span>
                      <ExpiryPill ts={c.expiresOn} />
                    </span>
                  </td>
                </tr>
              )}
            />
          )}
        </div>
      )}
    </ZoneListGate>
  );
}
