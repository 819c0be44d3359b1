// The Logs section: the local event log (filters, paging, export, retention and purge) and the alert
// mail rules. The log files, the export writers and mail delivery live in the core.
import { useEffect, useRef, useState } from 'preact/hooks';
import '../../components/styles/ops.css';
import { backend } from '../../app/client';
import { PlusIcon } from '../../components/icons';
import { errorText } from '../../components/format';
import { useMounted } from '../../components/forms';
import { ListPage, listOf, savedText, useEditor, useLoad } from '../../components/lists';
import { WorkspaceTabs } from '../../components/WorkspaceTabs';
import { Callout, DotPill, EditDelete, EmptyState, Field, FieldGroup, Modal, SaveFoot, Switch, confirmDialog, useOpenRows, useToast } from '../../components/ui';
import {
  EXPORT_FORMATS, PAGE_SIZE, SEVERITIES, appendEvents, categoryLabel, deviceUsers, eventFilter, exportName, plural,
  retentionMonths, ruleInput, type FilterState, type RuleDraft,
} from './logs';
import { CATEGORIES, isNoLogServerRefusal, severityTone } from '../../components/logEvents';
import type { AppEvent, MailRule } from '../../app/records';

const when = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isFinite(t) ? new Date(t).toLocaleString() : iso;
};

// Toggle buttons over categories; the chosen ones keep the order in which they were switched on.
function CategoryButtons({ list, chosen, onChange }: { list: [string, string][]; chosen: string[]; onChange(next: string[]): void }) {
  return (
    <div class="row wrap bv-filter-cats">
      {list.map(([c, label]) => {
        const on = chosen.includes(c);
        return (
          <button key={c} type="button" class={`btn sm ${on ? 'primary' : 'ghost'}`} aria-pressed={on} onClick={() => onChange(on ? chosen.filter((x) => x !== c) : [...chosen, c])}>
            {label}
          </button>
        );
      })}
    </div>
  );
}

export default function LogsPage({
  onNavigateIntegrations,
  onNavigateServers,
}: {
  onNavigateIntegrations?: () => void;
  onNavigateServers?: () => void;
}) {
  const [tab, setTab] = useState('events');
  const [eventCount, setEventCount] = useState<number | undefined>(undefined);
  const [ruleCount, setRuleCount] = useState<number | undefined>(undefined);
  return (
    <div class="bv-page bv-logs-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Logs</h1>
          <p class="bv-sub">Local activity log and email alert rules.</p>
        </div>
      </div>
      <div class="bv-stack">
        <WorkspaceTabs
          label="Logs"
          active={tab}
          onChange={setTab}
          tabs={[
            { id: 'events', label: 'Events', badge: eventCount, info: 'Local activity updates automatically; filters apply to the event count.' },
            { id: 'rules', label: 'Alert rules', badge: ruleCount, info: 'Email rules and delivery settings; events remain local.' },
          ]}
        />
        {tab === 'events' ? <EventsTab onTotal={setEventCount} onNavigateServers={onNavigateServers} /> : <AlertRulesTab onCount={setRuleCount} onNavigateIntegrations={onNavigateIntegrations} />}
      </div>
    </div>
  );
}

export function EventsTab({ onTotal, onNavigateServers }: { onTotal(n: number): void; onNavigateServers?: () => void }) {
  const toast = useToast();
  const [filter, setFilter] = useState<FilterState>({ categories: [], minSeverity: 'info', search: '', user: '' });
  const [typed, setTyped] = useState('');
  const [users, setUsers] = useState<{ id: string; name: string }[]>([]);
  const [events, setEvents] = useState<AppEvent[]>([]);
  const [total, setTotal] = useState(0);
  const [loaded, setLoaded] = useState(0);
  const [loading, setLoading] = useState(true);
  const [more, setMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [noServer, setNoServer] = useState(false);
  const [retention, setRetention] = useState(6);
  const [retentionText, setRetentionText] = useState('6');
  const [savingRetention, setSavingRetention] = useState(false);
  const [exporting, setExporting] = useState<string | null>(null);
  const [purging, setPurging] = useState<'ask' | 'run' | null>(null);
  const [open, flip] = useOpenRows();
  const live = useRef(true);
  const request = useRef(0);
  const gotRetention = useRef(false);
  const polling = useRef(false);

  useEffect(() => {
    live.current = true;
    Promise.all([backend.brevaneStatus(), backend.listUsers()]).then(
      ([status, list]) => live.current && setUsers(deviceUsers(status?.devices ?? [], Array.isArray(list) ? list : [])),
      () => live.current && setUsers([]),
    );
    return () => {
      live.current = false;
    };
  }, []);

  // The search text settles 300 ms after the last keystroke.
  useEffect(() => {
    const t = setTimeout(() => setFilter((f) => (f.search === typed.trim() ? f : { ...f, search: typed.trim() })), 300);
    return () => clearTimeout(t);
  }, [typed]);

  const first = () => {
    const mine = ++request.current;
    setError(null);
    setNoServer(false);
    setLoading(true);
    backend.listLogEvents(eventFilter(filter, 0)).then(
      (page: any) => {
        if (!live.current || mine !== request.current) return;
        const list: AppEvent[] = page?.events ?? [];
        setEvents(list);
        setTotal(page?.total ?? 0);
        onTotal(page?.total ?? 0);
        setLoaded(list.length);
        if (!gotRetention.current && typeof page?.retentionMonths === 'number') {
          gotRetention.current = true;
          setRetention(page.retentionMonths);
          setRetentionText(String(page.retentionMonths));
        }
        setLoading(false);
      },
      (e: unknown) => {
        if (!live.current || mine !== request.current) return;
        const text = errorText(e);
        // Without a server there is no log to read yet: that is where a new installation starts,
        // not a failure.
        if (isNoLogServerRefusal(text)) {
          setEvents([]);
          setTotal(0);
          onTotal(0);
          setLoaded(0);
          setNoServer(true);
        } else setError(text);
        setLoading(false);
      },
    );
  };
  useEffect(first, [filter]);

  // Every 15 s while the window is visible: the total always, the list only on the first page.
  useEffect(() => {
    const t = setInterval(() => {
      if (document.hidden || polling.current) return;
      polling.current = true;
      const mine = request.current;
      backend
        .listLogEvents(eventFilter(filter, 0))
        .then(
          (page: any) => {
            if (!live.current || mine !== request.current) return;
            setTotal(page?.total ?? 0);
            onTotal(page?.total ?? 0);
            if (loaded <= PAGE_SIZE) {
              const list: AppEvent[] = page?.events ?? [];
              setEvents(list);
              setLoaded(list.length);
            }
          },
          () => undefined,
        )
        .finally(() => (polling.current = false));
    }, 15000);
    return () => clearInterval(t);
  }, [filter, loaded]);

  const loadMore = () => {
    const mine = request.current;
    setMore(true);
    backend.listLogEvents(eventFilter(filter, loaded)).then(
      (page: any) => {
        if (!live.current || mine !== request.current) return;
        const got: AppEvent[] = page?.events ?? [];
        setEvents((shown) => appendEvents(shown, got));
        setTotal(page?.total ?? 0);
        onTotal(page?.total ?? 0);
        setLoaded((n) => n + got.length);
        setMore(false);
      },
      (e: unknown) => {
        if (!live.current) return;
        setError(errorText(e));
        setMore(false);
      },
    );
  };

  const saveRetention = async () => {
    const months = retentionMonths(retentionText);
    if (months === null) {
      toast.push('Retention must be between 1 and 24 months.', 'bad');
      return;
    }
    setSavingRetention(true);
    try {
      await backend.setLogRetention(months);
      setRetention(months);
      toast.push(`Retention set to ${plural(months, 'month')}.`, 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setSavingRetention(false);
    }
  };

  const doExport = async (format: string) => {
    setExporting(format);
    try {
      const upper = format.toUpperCase();
      const path = await backend.pickSavePath({ title: 'Export the event log', defaultName: exportName(format, new Date()), filters: [{ name: upper, extensions: [format] }] });
      if (!path) return;
      const written = await backend.exportLogEvents(eventFilter(filter, 0), format, path);
      toast.push(`Exported to ${written}`, 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setExporting(null);
    }
  };

  const purge = async () => {
    setPurging('run');
    try {
      const n = Number(await backend.purgeLogEvents()) || 0;
      toast.push(`Purged ${plural(n, 'file')}.`, 'ok');
      setPurging(null);
      first();
    } catch (e) {
      toast.push(errorText(e), 'bad');
      if (live.current) setPurging('ask');
    }
  };


  return (
    <div class="bv-stack bv-events-tab">
      <Callout tone="cy">
        <div>Events are stored only on this machine.</div>
        <div class="mut">Log backup to Google Drive — planned.</div>
      </Callout>
      <div class="bv-card">
        <div class="bv-card-pad">
          <CategoryButtons list={CATEGORIES} chosen={filter.categories} onChange={(categories) => setFilter((f) => ({ ...f, categories }))} />
          <div class="row wrap bv-filter-row">
            {users.length > 0 && (
              <Field label="Who">
                <select class="inp" value={filter.user} onChange={(e) => setFilter((f) => ({ ...f, user: e.currentTarget.value }))}>
                  <option value="">Everyone</option>
                  <option value="local">This machine</option>
                  {users.map((u) => (
                    <option key={u.id} value={u.id}>
                      {u.name}
                    </option>
                  ))}
                </select>
              </Field>
            )}
            <Field label="Min severity">
              <select class="inp" value={filter.minSeverity} onChange={(e) => setFilter((f) => ({ ...f, minSeverity: e.currentTarget.value }))}>
                {SEVERITIES.map((s) => (
                  <option key={s} value={s}>
                    {s}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Search">
              <input class="inp" placeholder="Search title & body…" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
            </Field>
          </div>
          <div class="row wrap bv-retention-row">
            <Field label="Retention (months)">
              <input class="inp" type="number" min={1} max={24} value={retentionText} onInput={(e) => setRetentionText(e.currentTarget.value)} />
            </Field>
            <button type="button" class="btn sm" disabled={savingRetention} onClick={saveRetention}>
              {savingRetention ? 'Saving…' : 'Save'}
            </button>
            <span class="spacer" />
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f}
                type="button"
                class="btn ghost sm"
                disabled={exporting !== null}
                title={`Export everything matching the current filter as ${f.toUpperCase()}`}
                onClick={() => doExport(f)}
              >
                {exporting === f ? 'Exporting…' : `Export ${f.toUpperCase()}`}
              </button>
            ))}
            <button type="button" class="btn sm danger" onClick={() => setPurging('ask')}>
              Purge old logs
            </button>
          </div>
        </div>
      </div>
      {error !== null && <Callout tone="bad">{error}</Callout>}
      <p class="mut bv-event-count">
        {loading ? 'Loading…' : `${events.length} of ${total} events`} · retention {plural(retention, 'month')}
      </p>
      {!loading && noServer ? (
        <div class="bv-card">
          <EmptyState
            title="No servers yet"
            hint="The event log covers the servers you can reach. Add a server, and its connections, scans and alerts are logged here."
            action={
              onNavigateServers && (
                <button type="button" class="btn sm" onClick={() => onNavigateServers()}>
                  Go to Servers
                </button>
              )
            }
          />
        </div>
      ) : !loading && events.length === 0 ? (
        <div class="bv-card">
          <EmptyState title="No events" hint="Nothing matches these filters yet." />
        </div>
      ) : (
        events.length > 0 && (
          <div class="bv-tw">
            <table class="bv-tbl bv-event-table">
              <thead>
                <tr>
                  <th />
                  <th>Time</th>
                  <th>Category</th>
                  <th>Severity</th>
                  <th>Title</th>
                </tr>
              </thead>
              <tbody>
                {events.flatMap((e) => {
                  const isOpen = open.has(e.id);
                  const rows = [
                    <tr key={e.id} data-event={e.id} style={{ cursor: 'pointer' }} onClick={() => flip(e.id)}>
                      <td class="mut">{isOpen ? '▾' : '▸'}</td>
                      <td class="mono tnum bv-nowrap">{when(e.ts)}</td>
                      <td>
                        <span class="pill">{categoryLabel(e.category)}</span>
                      </td>
                      <td>
                        <DotPill tone={severityTone(e.severity)}>{e.severity}</DotPill>
                      </td>
                      <td>{e.title}</td>
                    </tr>,
                  ];
                  if (isOpen)
                    rows.push(
                      <tr key={`${e.id}-detail`} class="bv-event-detail">
                        <td />
                        <td colSpan={4}>
                          <p class="bv-event-body">{e.body}</p>
                          {e.meta && Object.keys(e.meta).length > 0 && <pre class="bv-event-meta">{JSON.stringify(e.meta, null, 2)}</pre>}
                        </td>
                      </tr>,
                    );
                  return rows;
                })}
              </tbody>
            </table>
          </div>
        )
      )}
      {!loading && events.length < total && (
        <div class="bv-load-more">
          <button type="button" class="btn ghost" disabled={more} onClick={loadMore}>
            {more ? 'Loading…' : 'Load more'}
          </button>
        </div>
      )}
      {purging !== null && (
        <Modal
          title="Purge old logs"
          onClose={() => purging !== 'run' && setPurging(null)}
          foot={
            <>
              <button type="button" class="btn ghost" disabled={purging === 'run'} onClick={() => setPurging(null)}>
                Cancel
              </button>
              <button type="button" class="btn danger" disabled={purging === 'run'} onClick={purge}>
                {purging === 'run' ? 'Purging…' : 'Purge'}
              </button>
            </>
          }
        >
          <p>Delete log files older than the {retention}-month retention window? This cannot be undone.</p>
        </Modal>
      )}
    </div>
  );
}

export function AlertRulesTab({ onCount, onNavigateIntegrations }: { onCount(n: number): void; onNavigateIntegrations?: () => void }) {
  const toast = useToast();
  const rules = useLoad(() => backend.listMailRules().then(listOf<MailRule>));
  const load = rules.reload;
  // Alert mail goes out only through a connected Mail integration.
  const mail = useLoad(() =>
    backend.listIntegrations().then(
      (l) => (l ?? []).some((i) => i.kind === 'mail' && i.status === 'connected'),
      () => false,
    ),
  ).data;
  const [testing, setTesting] = useState<string | null>(null);
  const [editing, setEditing] = useState<MailRule | 'new' | null>(null);
  const live = useMounted();
  useEffect(() => {
    if (rules.data) onCount(rules.data.length);
  }, [rules.data]);
  const toggle = async (r: MailRule) => {
    try {
      await backend.updateMailRule(r.id, { enabled: !r.enabled });
      toast.push(`${r.name} ${r.enabled ? 'disabled' : 'enabled'}.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const remove = async (r: MailRule) => {
    if (!(await confirmDialog({ danger: true, message: `Delete alert rule "${r.name}"?`, confirmLabel: 'Delete' }))) return;
    try {
      await backend.removeMailRule(r.id);
      toast.push(`Deleted ${r.name}.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const test = async (r: MailRule) => {
    setTesting(r.id);
    try {
      toast.push(String(await backend.testMailRule(r.id)), 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setTesting(null);
    }
  };
  const newRule = (
    <button type="button" class="btn sm primary" onClick={() => setEditing('new')}>
      <PlusIcon size={13} /> New rule
    </button>
  );
  return (
    <div class="bv-stack bv-rules-tab">
      {mail === false && (
        <Callout tone="bad">
          <div class="row">
            <span>Connect the Mail integration to deliver alerts.</span>
            <button type="button" class="btn sm ghost" onClick={() => onNavigateIntegrations?.()}>
              Go to Integrations →
            </button>
          </div>
        </Callout>
      )}
      <div class="row">
        <span class="spacer" />
        {newRule}
      </div>
      <ListPage
        load={rules}
        emptyCard
        empty={
          <EmptyState
            title="No alert rules yet"
            hint="Add one to email your team when matching events happen."
            action={
              <button type="button" class="btn primary" onClick={() => setEditing('new')}>
                <PlusIcon size={15} /> New rule
              </button>
            }
          />
        }
        tableClass="bv-rule-table"
        cols={['Name', 'Categories', 'Min severity', 'Recipients', 'Throttle', 'Enabled', null]}
        row={(r) => (
          <tr key={r.id} data-rule={r.id}>
            <td>
              <strong>{r.name}</strong>
            </td>
            <td class="mut">{(r.categories ?? []).length === 0 ? 'all' : r.categories.map((c) => categoryLabel(c) || c).join(', ')}</td>
            <td class="mut mono">{r.minSeverity}</td>
            <td class="mut">
              <div class="bv-recipients">{(r.recipients ?? []).length > 0 ? r.recipients.join(', ') : 'Default recipients'}</div>
            </td>
            <td class="mut mono">{r.throttleMin}m</td>
            <td>
              <Switch on={r.enabled} onLabel="Disable rule" offLabel="Enable rule" onToggle={() => toggle(r)} />
            </td>
            <td>
              <div class="row bv-row-actions">
                <button
                  type="button"
                  class="btn sm"
                  disabled={testing === r.id || mail !== true}
                  title={mail !== true ? 'Connect the Mail integration first' : undefined}
                  onClick={() => test(r)}
                >
                  {testing === r.id ? 'Sending…' : 'Send test'}
                </button>
                <EditDelete name={r.name} onEdit={() => setEditing(r)} onDelete={() => remove(r)} />
              </div>
            </td>
          </tr>
        )}
      />
      {editing !== null && (
        <MailRuleEditor
          rule={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            load();
          }}
        />
      )}
    </div>
  );
}

export function MailRuleEditor({ rule, onClose, onSaved }: { rule: MailRule | null; onClose(): void; onSaved(): void }) {
  const toast = useToast();
  const ed = useEditor<RuleDraft>(
    () => ({
      name: rule?.name ?? '',
      categories: [...(rule?.categories ?? [])],
      minSeverity: rule?.minSeverity ?? 'warn',
      recipients: (rule?.recipients ?? []).join(', '),
      throttle: rule ? String(rule.throttleMin) : '15',
    }),
    onClose,
  );
  const { draft: d, set, close } = ed;
  const save = async () => {
    const built = ruleInput(d, rule ? rule.enabled : true);
    if (built.error) {
      ed.setError(built.error);
      return;
    }
    const input = built.input;
    const sent = await ed.save(async () => {
      if (rule) await backend.updateMailRule(rule.id, input);
      else await backend.addMailRule(input);
      toast.push(savedText(rule !== null, input.name), 'ok');
    });
    if (sent) onSaved();
  };
  const n = d.categories.length;
  return (
    <Modal
      wide
      title={rule ? `Edit rule — ${rule.name}` : 'New alert rule'}
      onClose={close}
      foot={<SaveFoot saving={ed.saving} label={rule ? 'Save changes' : 'Add rule'} onCancel={close} onSave={save} />}
    >
      <div class="bv-stack">
        {ed.error && <Callout tone="bad">{ed.error}</Callout>}
        <Field label="Name">
          <input class="inp" placeholder="e.g. Critical alerts" value={d.name} onInput={(e) => set({ name: e.currentTarget.value })} />
        </Field>
        <FieldGroup label={n === 0 ? 'Categories (all)' : `Categories (${n} selected)`}>
          <CategoryButtons list={CATEGORIES.filter(([c]) => c !== 'mail')} chosen={d.categories} onChange={(categories) => set({ categories })} />
          <p class="mut bv-small">Mail events can’t trigger rules — a failing alert mail must never cause more alert mail.</p>
          <p class="mut bv-small">None selected = every category.</p>
        </FieldGroup>
        <Field label="Minimum severity">
          <select class="inp" value={d.minSeverity} onChange={(e) => set({ minSeverity: e.currentTarget.value })}>
            {SEVERITIES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Recipients">
          <textarea class="inp" rows={2} placeholder="oncall@example.com, ops@example.com" value={d.recipients} onInput={(e) => set({ recipients: e.currentTarget.value })} />
          <span class="mut bv-small">Comma or space separated. Left empty, the mail integration's default recipients get the alerts.</span>
        </Field>
        <Field label="Throttle (minutes)">
          <input class="inp" type="number" min={1} style={{ width: '140px' }} value={d.throttle} onInput={(e) => set({ throttle: e.currentTarget.value })} />
          <span class="mut bv-small">Suppress repeat mail for this rule within the window.</span>
        </Field>
      </div>
    </Modal>
  );
}
