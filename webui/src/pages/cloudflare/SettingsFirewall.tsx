// Zone settings (the fourteen the core manages, changed one at a time) and IP access rules of the
// account or of one zone.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { ListPage, listOf, useLoad } from '../../components/lists';
import { PlusIcon, ShieldIcon, SpinnerIcon, TrashIcon } from '../../components/icons';
import { Card, EmptyState, Field, FieldGroup, Modal } from '../../components/ui';
import { ACCESS_ACTIONS, SETTING_HINTS, accessAction, accessEffect, formatDate, plural, settingDisplay, type CfZone } from './cf';
import { ErrorBox, Pill, ZoneListGate, ZonePicker, useChosenZone, useOnce, type Toast } from './parts';
import type { ZoneSetting, AccessRule } from '../../app/records';

export function SettingsTab({ zones, toast, onZoneChange }: { zones: CfZone[] | undefined; toast: Toast; onZoneChange: () => void }) {
  const [zoneId, setZoneId] = useChosenZone(zones);
  const [settings, setSettings] = useState<ZoneSetting[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [inFlight, setInFlight] = useState<Set<string>>(new Set());
  const current = useRef(zoneId);
  current.current = zoneId;

  useEffect(() => {
    setSettings(undefined);
    setError(null);
    setInFlight(new Set());
    if (!zoneId) return;
    const id = zoneId;
    backend.listZoneSettings(id).then(
      (list: ZoneSetting[]) => current.current === id && setSettings(Array.isArray(list) ? list : []),
      (e: unknown) => current.current === id && setError(errorText(e)),
    );
  }, [zoneId]);

  const mark = (id: string, on: boolean) =>
    setInFlight((s) => {
      const n = new Set(s);
      if (on) n.add(id);
      else n.delete(id);
      return n;
    });

  const change = async (s: ZoneSetting, value: string) => {
    if (value === s.value || inFlight.has(s.id)) return;
    const zid = zoneId;
    const old = s.value;
    setSettings((list) => list?.map((x) => (x.id === s.id ? { ...x, value } : x)));
    mark(s.id, true);
    try {
      const answer: ZoneSetting = await backend.setZoneSetting(zid, s.id, value);
      if (current.current === zid && answer) setSettings((list) => list?.map((x) => (x.id === answer.id ? answer : x)));
      toast(`${s.label} → ${settingDisplay(s.id, value)}.`, 'ok');
      if (s.id === 'always_use_https') onZoneChange();
    } catch (e) {
      if (current.current === zid) setSettings((list) => list?.map((x) => (x.id === s.id ? { ...x, value: old } : x)));
      toast(errorText(e), 'bad');
    } finally {
      if (current.current === zid) mark(s.id, false);
    }
  };

  return (
    <ZoneListGate zones={zones}>
      {(list) => {
        const zone = list.find((z) => z.id === zoneId);
        return (
          <div class="bv-stack">
            <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
              <ZonePicker zones={list} value={zoneId} onChange={setZoneId} />
              {zone && (
                <div class="row" style={{ gap: '7px', paddingBottom: '6px' }}>
                  <Pill>{zone.plan}</Pill>
                  <Pill tone={zone.status === 'active' ? 'ok' : 'am'} dot>
                    {zone.status}
                  </Pill>
                </div>
              )}
            </div>
            {zone && zone.status !== 'active' && (
              <div class="callout">
                {zone.name} is <strong>{zone.status}</strong> — Cloudflare serves these settings read-only until the zone is active.
              </div>
            )}
            <ErrorBox error={error} />
            {settings === undefined ? (
              error === null && <p class="mut">Loading settings…</p>
            ) : settings.length === 0 ? (
              <EmptyState title="No settings" hint="Cloudflare returned no settings for this zone." />
            ) : (
              <Card>
                {settings.map((s) => (
                  <SettingRow key={s.id} s={s} busy={inFlight.has(s.id)} onChange={(v) => change(s, v)} />
                ))}
              </Card>
            )}
          </div>
        );
      }}
    </ZoneListGate>
  );
}

function SettingRow({ s, busy, onChange }: { s: ZoneSetting; busy: boolean; onChange: (v: string) => void }) {
  const locked = !s.editable || busy;
  const options = s.options && s.options.length ? s.options : [s.value];
  return (
    <div class="bv-set-row" data-setting={s.id}>
      <div>
        <div class="bv-set-row-label bv-set-label">{s.label}</div>
        <div class="bv-set-row-hint bv-set-hint">{SETTING_HINTS[s.id] ?? s.id}</div>
      </div>
      <div class="row" style={{ gap: '8px', flex: '0 0 auto' }}>
        {busy && (
          <span class="bv-cf-busy" aria-label="Saving">
            <SpinnerIcon size={15} />
          </span>
        )}
        {!s.editable && <Pill tone="am">read-only</Pill>}
        {s.kind === 'toggle' ? (
          <button
            type="button"
            role="switch"
            aria-checked={s.value === 'on'}
            aria-label={`${s.label}: ${s.value}`}
            class={`bv-toggle${s.value === 'on' ? ' on' : ''}${!s.editable ? ' locked' : ''}`}
            disabled={locked}
            onClick={() => onChange(s.value === 'on' ? 'off' : 'on')}
          />
        ) : (
          <select class="inp bv-set-input" aria-label={s.label} value={s.value} disabled={locked} onChange={(e) => onChange(e.currentTarget.value)}>
            {options.map((o) => (
              <option key={o} value={o}>
                {settingDisplay(s.id, o)}
              </option>
            ))}
          </select>
        )}
      </div>
    </div>
  );
}

export function FirewallTab({ zones, toast }: { zones: CfZone[] | undefined; toast: Toast }) {
  const [scope, setScope] = useState<'account' | 'zone'>('account');
  const [zoneId, setZoneId] = useChosenZone(zones);
  const [form, setForm] = useState({ mode: 'block', value: '', notes: '' });
  const [pending, setPending] = useState<{ rule: AccessRule; zoneArg: string | undefined } | null>(null);
  const [askAdd, setAskAdd] = useState(false);
  const [adding, runAdd] = useOnce();
  const [deleting, runDelete] = useOnce();
  const zoneArg = scope === 'zone' ? zoneId || undefined : undefined;
  const key = `${scope}:${zoneArg ?? ''}`;

  const zone = zones?.find((z) => z.id === zoneId);
  const scopeText = scope === 'account' ? 'the whole account' : (zone?.name ?? 'this domain');

  // A domain scope without a chosen domain has nothing to ask for yet.
  const rules = useLoad(
    () => (scope === 'zone' && !zoneArg ? Promise.resolve(undefined) : backend.listAccessRules(zoneArg).then(listOf<AccessRule>)),
    [key],
  );
  useEffect(() => setPending(null), [key]);

  const startAdd = () => {
    if (form.value.trim() === '') {
      toast('Enter an IP, IP range, ASN or country code.', 'warn');
      return;
    }
    if (scope === 'zone' && form.mode === 'whitelist') add();
    else setAskAdd(true);
  };
  const add = () =>
    runAdd(async () => {
      setAskAdd(false);
      if (form.value.trim() === '') {
        toast('Enter an IP, IP range, ASN or country code.', 'warn');
        return;
      }
      try {
        const rule: AccessRule = await backend.addAccessRule({ mode: form.mode, value: form.value.trim(), notes: form.notes.trim() }, zoneArg);
        toast(`${accessAction(rule?.mode ?? form.mode).label} rule added for ${rule?.value ?? form.value.trim()}.`, 'ok');
        setForm((f) => ({ ...f, value: '', notes: '' }));
        rules.reload();
      } catch (e) {
        toast(errorText(e), 'bad');
      }
    });
  const remove = () =>
    runDelete(async () => {
      if (!pending) return;
      try {
        await backend.removeAccessRule(pending.rule.id, pending.zoneArg);
        toast(`Access rule for ${pending.rule.value} deleted.`, 'ok');
        setPending(null);
        rules.reload();
      } catch (e) {
        toast(errorText(e), 'bad');
      }
    });

  const action = accessAction(form.mode);
  const whitelist = form.mode === 'whitelist';
  return (
    <div class="bv-stack">
      <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
        <FieldGroup label="Scope">
          <div class="row" style={{ gap: '6px' }}>
            <button type="button" class={`btn sm ${scope === 'account' ? 'primary' : 'ghost'}`} aria-pressed={scope === 'account'} onClick={() => setScope('account')}>
              Account
            </button>
            <button type="button" class={`btn sm ${scope === 'zone' ? 'primary' : 'ghost'}`} aria-pressed={scope === 'zone'} onClick={() => setScope('zone')}>
              This domain
            </button>
          </div>
        </FieldGroup>
        {scope === 'zone' && zones && zones.length > 0 && <ZonePicker zones={zones} value={zoneId} onChange={setZoneId} />}
      </div>
      <div class="callout cy row" style={{ gap: '9px' }}>
        <ShieldIcon size={16} />
        <span>
          {scope === 'account'
            ? 'Account rules apply to every domain in this Cloudflare account.'
            : `Domain rules apply to ${scopeText} only, on top of the account rules.`}
        </span>
      </div>
      <Card title="Add an access rule" sub="An IP (203.0.113.4), an IP range (/16 or /24), an ASN (AS13335) or a 2-letter country code.">
        <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
          <Field label="Action">
            <select class="inp" style={{ minWidth: '190px' }} value={form.mode} onChange={(e) => setForm((f) => ({ ...f, mode: e.currentTarget.value }))}>
              {ACCESS_ACTIONS.map((a) => (
                <option key={a.mode} value={a.mode}>
                  {a.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Value">
            <input class="inp mono" style={{ minWidth: '190px' }} placeholder="203.0.113.4" value={form.value} onInput={(e) => setForm((f) => ({ ...f, value: e.currentTarget.value }))} />
          </Field>
          <Field label="Notes">
            <input class="inp" style={{ minWidth: '220px' }} placeholder="Why this rule exists" value={form.notes} onInput={(e) => setForm((f) => ({ ...f, notes: e.currentTarget.value }))} />
          </Field>
          <button type="button" class="btn primary" disabled={adding || (scope === 'zone' && !zoneArg)} onClick={startAdd}>
            <PlusIcon size={14} />
            {adding ? ' Adding…' : ' Add rule'}
          </button>
        </div>
      </Card>
      <ListPage
        load={rules}
        loadingText="Loading access rules…"
        empty={<EmptyState title="No access rules" hint={`Nothing is blocked, challenged or allowed for ${scopeText} yet.`} />}
        tableClass="bv-cf-rules"
        cols={['Action', 'Target', 'Value', 'Notes', 'Added', { label: '', width: '44px' }]}
        row={(r) => {
          const a = accessAction(r.mode);
          return (
            <tr key={r.id} data-rule={r.id}>
              <td>
                <Pill tone={a.tone}>{a.label}</Pill>
              </td>
              <td class="mono mut">{r.target}</td>
              <td class="mono">{r.value}</td>
              <td class={r.notes ? 'mut' : 'dim'}>{r.notes ? r.notes : '—'}</td>
              <td class="mut tnum">{formatDate(r.addedOn)}</td>
              <td>
                <button type="button" class="btn sm ghost icon bv-cf-danger" aria-label={`Delete rule for ${r.value}`} onClick={() => setPending({ rule: r, zoneArg })}>
                  <TrashIcon size={14} />
                </button>
              </td>
            </tr>
          );
        }}
      />
      {askAdd && (
        <Modal
          title={`Add ${action.label} rule?`}
          onClose={() => setAskAdd(false)}
          foot={
            <>
              <button type="button" class="btn ghost" onClick={() => setAskAdd(false)}>
                Cancel
              </button>
              <button type="button" class={`btn ${whitelist ? 'primary' : 'danger'}`} disabled={adding} onClick={add}>
                {adding ? 'Adding…' : 'Add rule'}
              </button>
            </>
          }
        >
          <div class={`callout ${whitelist ? 'cy' : 'bad'}`}>
            <strong class="mono">{form.value.trim()}</strong> will be <strong>{accessEffect(form.mode)}</strong> on <strong>{scopeText}</strong>
            {scope === 'account' && zones ? ` — that is all ${plural(zones.length, 'domain')} in this Cloudflare account` : ''}.
            {form.mode === 'block' ? ' Real visitors matching it will get a 403.' : ''}
          </div>
          {form.notes.trim() !== '' && <p class="mut">Notes: {form.notes.trim()}</p>}
        </Modal>
      )}
      {pending && (
        <Modal
          title="Delete access rule?"
          onClose={() => setPending(null)}
          foot={
            <>
              <button type="button" class="btn ghost" onClick={() => setPending(null)}>
                Cancel
              </button>
              <button type="button" class="btn danger" disabled={deleting} onClick={remove}>
                {deleting ? 'Deleting…' : 'Delete rule'}
              </button>
            </>
          }
        >
          <div class="callout bad">
            This deletes the <strong>{accessAction(pending.rule.mode).label}</strong> rule for <strong class="mono">{pending.rule.value}</strong> ({pending.rule.target}) from{' '}
            <strong>{scopeText}</strong>.
            {pending.rule.mode === 'block' ? ' Traffic from it will no longer be blocked.' : pending.rule.mode === 'whitelist' ? ' Traffic from it will be subject to the normal security checks again.' : ''}
          </div>
          {pending.rule.notes ? <p class="mut">Notes: {pending.rule.notes}</p> : null}
        </Modal>
      )}
    </div>
  );
}
