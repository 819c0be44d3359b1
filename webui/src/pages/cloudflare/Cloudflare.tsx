// The Cloudflare section: the account's zones ("domains") and one tab per area of work. Every tab
// reads the one zone list loaded here; a click on a zone card opens its detail view.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { useToast } from '../../components/ui';
import { WorkspaceTabs } from '../../components/WorkspaceTabs';
import type { CfZone } from './cf';
import { DomainsTab } from './Domains';
import { ZoneDetail } from './ZoneDetail';
import { BatchTab, CacheTab } from './Bulk';
import { FirewallTab, SettingsTab } from './SettingsFirewall';
import { AnalyticsTab, SecurityTab } from './Insights';
import './cloudflare.css';

export const CF_TABS: [string, string][] = [
  ['domains', 'Domains'],
  ['batch', 'Batch operations'],
  ['cache', 'Cache'],
  ['settings', 'Settings'],
  ['firewall', 'Firewall'],
  ['analytics', 'Analytics'],
  ['security', 'Security'],
];

export default function CloudflarePage(_props: Record<string, unknown>) {
  const { push } = useToast();
  const [tab, setTab] = useState('domains');
  const [zones, setZones] = useState<CfZone[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const live = useRef(true);

  const load = () => {
    setLoading(true);
    backend.listZones().then(
      (list: CfZone[]) => {
        if (!live.current) return;
        setZones(Array.isArray(list) ? list : []);
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (!live.current) return;
        setError(errorText(e));
        setZones((old) => old ?? []);
        setLoading(false);
      },
    );
  };
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, []);

  // Local changes made in the detail view (SSL mode, record counts) without asking the core again.
  const mergeOpen = (patch: Partial<CfZone>) =>
    setZones((list) => list?.map((z) => (z.id === openId ? { ...z, ...patch } : z)));

  const open = openId ? zones?.find((z) => z.id === openId) : undefined;
  const unavailable = error !== null && (zones === undefined || zones.length === 0);

  let content;
  if (unavailable) content = <p class="mut">Domain information is unavailable. Retry the connection above.</p>;
  else if (open)
    content = <ZoneDetail zone={open} onBack={() => setOpenId(null)} onZoneChange={mergeOpen} allZones={zones ?? []} toast={push} />;
  else if (tab === 'domains') content = <DomainsTab zones={zones} toast={push} onOpen={setOpenId} />;
  else if (tab === 'batch') content = <BatchTab zones={zones} toast={push} onDone={load} />;
  else if (tab === 'cache') content = <CacheTab zones={zones} toast={push} />;
  else if (tab === 'settings') content = <SettingsTab zones={zones} toast={push} onZoneChange={load} />;
  else if (tab === 'firewall') content = <FirewallTab zones={zones} toast={push} />;
  else if (tab === 'analytics') content = <AnalyticsTab zones={zones} />;
  else content = <SecurityTab zones={zones} />;

  return (
    <div class="bv-page bv-cf-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Cloudflare</h1>
          <p class="bv-sub">Domains, DNS, cache, settings, firewall, analytics and certificates.</p>
        </div>
      </div>
      <div class="bv-stack">
        {!open && (
          <WorkspaceTabs
            label="Cloudflare"
            active={tab}
            onChange={setTab}
            tabs={CF_TABS.map(([id, label]) => ({
              id,
              label,
              badge: id === 'domains' && zones !== undefined ? String(zones.length) : undefined,
              info: `${label} for your Cloudflare account. Provider operations use the configured account.`,
            }))}
          />
        )}
        {error !== null && (
          <div class="callout bad row bv-cf-error" role="alert">
            <span>{error}</span>
            <span class="spacer" />
            <button type="button" class="btn sm ghost" disabled={loading} onClick={load}>
              {loading ? 'Retrying…' : 'Retry'}
            </button>
          </div>
        )}
        <div>{content}</div>
      </div>
    </div>
  );
}
