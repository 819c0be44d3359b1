// The two filter controls above the fleet: the toolbar (search, group, source, layout, tags) and the
// metric conditions over live readouts.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { modalOpen } from '../../components/ui';
import {
  distinctGroups,
  distinctProviders,
  distinctSources,
  METRIC_KEYS,
  newRule,
  OPERATORS,
  sourceLabel,
  tagCounts,
  toolbarFilterActive,
  UNSPECIFIED,
  type FleetFilter,
  type LogicFilter,
  type LogicRule,
  type MetricKey,
  type Operator,
  type Server,
} from './fleet';

export type ViewMode = 'cards' | 'list';

export interface FleetToolbarProps {
  servers: Server[];
  filter: FleetFilter;
  onQuery(v: string): void;
  onGroup(v: string): void;
  onSource(v: string): void;
  onToggleTag(tag: string): void;
  onClear(): void;
  view: ViewMode;
  onView(v: ViewMode): void;
}

export function FleetToolbar(p: FleetToolbarProps) {
  const search = useRef<HTMLInputElement>(null);
  // Read once per fleet, not per keystroke in the search.
  const groups = useMemo(() => distinctGroups(p.servers), [p.servers]);
  const sources = useMemo(() => distinctSources(p.servers), [p.servers]);
  const tags = useMemo(() => tagCounts(p.servers), [p.servers]);
  const active = toolbarFilterActive(p.filter);
  // Command-F / Control-F goes to the fleet search instead of the browser's own search.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.key.toLowerCase() !== 'f') return;
      if (modalOpen() || !search.current) return;
      e.preventDefault();
      search.current.focus();
      search.current.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const clear = (
    <button type="button" class="btn sm ghost bv-fleet-clear" onClick={() => p.onClear()}>
      Clear filters
    </button>
  );
  return (
    <section class="fleet-toolbar" aria-label="Filter servers">
      <div class="fleet-toolbar-row">
        <div class="bv-fleet-search">
          <span class="glyph" aria-hidden="true">
            ⌕
          </span>
          <input
            ref={search}
            class="inp"
            placeholder="Search servers, hosts, tags…"
            aria-label="Search servers"
            value={p.filter.query}
            onInput={(e) => p.onQuery((e.target as HTMLInputElement).value)}
          />
          {p.filter.query !== '' && (
            <button type="button" class="bv-fleet-search-clear" aria-label="Clear search" onClick={() => p.onQuery('')}>
              ×
            </button>
          )}
        </div>
        <label class="bv-fleet-select">
          <span class="bv-lbl">Environment / group</span>
          <select class="inp" aria-label="Filter by group" value={p.filter.group} onChange={(e) => p.onGroup((e.target as HTMLSelectElement).value)}>
            <option value="">All groups</option>
            {groups.map((g) => (
              <option key={g} value={g}>
                {g}
              </option>
            ))}
          </select>
        </label>
        <label class="bv-fleet-select">
          <span class="bv-lbl">Source</span>
          <select class="inp" aria-label="Filter by source" value={p.filter.source} onChange={(e) => p.onSource((e.target as HTMLSelectElement).value)}>
            <option value="">All sources</option>
            {sources.map((s) => (
              <option key={s} value={s}>
                {sourceLabel(s)}
              </option>
            ))}
          </select>
        </label>
        <div class="bv-fleet-layout" role="group" aria-label="Server layout">
          {(
            [
              ['cards', '▦', 'Card view'],
              ['list', '☷', 'List view'],
            ] as const
          ).map(([mode, glyph, name]) => (
            <button
              key={mode}
              type="button"
              class={p.view === mode ? 'selected' : ''}
              aria-pressed={p.view === mode}
              aria-label={name}
              title={name}
              onClick={() => p.onView(mode)}
            >
              {glyph}
            </button>
          ))}
        </div>
      </div>
      {tags.length > 0 ? (
        <div class="fleet-toolbar-tags">
          <span class="bv-lbl">Tags</span>
          {tags.map(([t, n]) => {
            const on = p.filter.selectedTags.has(t);
            return (
              <button key={t} type="button" class={`bv-fleet-tag${on ? ' active' : ''}`} aria-pressed={on} onClick={() => p.onToggleTag(t)}>
                {t} <span class="n">{n}</span>
              </button>
            );
          })}
          {active && clear}
        </div>
      ) : (
        active && <div class="fleet-toolbar-tags">{clear}</div>
      )}
    </section>
  );
}

export function FleetLogicFilters({ servers, filter, onChange }: { servers: Server[]; filter: LogicFilter; onChange(f: LogicFilter): void }) {
  const providers = useMemo(() => distinctProviders(servers), [servers]);
  const setRule = (id: string, patch: Partial<LogicRule>) => onChange({ ...filter, rules: filter.rules.map((r) => (r.id === id ? { ...r, ...patch } : r)) });
  return (
    <section class={`fleet-logic${filter.rules.length === 0 ? ' empty' : ''}`} aria-label="Advanced server filters">
      <div class="fleet-logic-head">
        <strong>Logic filters</strong>
        <span class="mut">All conditions must match</span>
        <span class="spacer" />
        <label class="row" for="fleet-logic-provider">
          <span class="bv-lbl">Cloud provider</span>
        </label>
        <select id="fleet-logic-provider" class="inp sm" value={filter.cloudProvider} onChange={(e) => onChange({ ...filter, cloudProvider: (e.target as HTMLSelectElement).value })}>
          <option value="">Any provider</option>
          <option value={UNSPECIFIED}>Unspecified</option>
          {providers.map((x) => (
            <option key={x} value={x}>
              {x}
            </option>
          ))}
        </select>
      </div>
      {filter.rules.map((r, i) => {
        const meta = METRIC_KEYS.find((k) => k.key === r.field) ?? METRIC_KEYS[1];
        return (
          <div class="fleet-logic-rule" key={r.id}>
            <span class="fleet-logic-join">{i === 0 ? 'Where' : 'And'}</span>
            <label>
              <span class="sr-only">Metric</span>
              <select class="inp sm" value={r.field} onChange={(e) => setRule(r.id, { field: (e.target as HTMLSelectElement).value as MetricKey })}>
                {METRIC_KEYS.map((k) => (
                  <option key={k.key} value={k.key}>
                    {k.label}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span class="sr-only">Operator</span>
              <select class="inp sm" value={r.operator} onChange={(e) => setRule(r.id, { operator: (e.target as HTMLSelectElement).value as Operator })}>
                {OPERATORS.map((o) => (
                  <option key={o} value={o}>
                    {o}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span class="sr-only">Value in {meta.unit}</span>
              <input
                class="inp sm fleet-logic-value"
                type="number"
                min={0}
                step="any"
                aria-label={`${meta.label} value`}
                value={Number.isNaN(r.value) ? '' : r.value}
                onInput={(e) => {
                  const text = (e.target as HTMLInputElement).value;
                  const n = text === '' ? NaN : Number(text);
                  setRule(r.id, { value: Number.isNaN(n) ? NaN : Math.max(0, n) });
                }}
              />
            </label>
            <span class="mut">{meta.unit}</span>
            <button type="button" class="btn sm ghost" aria-label={`Remove ${meta.label} condition`} onClick={() => onChange({ ...filter, rules: filter.rules.filter((x) => x.id !== r.id) })}>
              ×
            </button>
          </div>
        );
      })}
      <div class="row">
        <button type="button" class="btn sm" onClick={() => onChange({ ...filter, rules: [...filter.rules, newRule()] })}>
          Add condition
        </button>
        {filter.rules.length > 0 && (
          <button type="button" class="btn sm ghost" onClick={() => onChange({ ...filter, rules: [] })}>
            Clear conditions
          </button>
        )}
      </div>
    </section>
  );
}
