// One zone: its SSL mode and security badges, its DNS records with add, edit, delete, copy and move
// to other zones, and the zone as a BIND file out and in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { refuse, useAction } from '../../components/forms';
import { useLoad } from '../../components/lists';
import { CopyIcon, DownloadIcon, PlusIcon, TrashIcon, UploadIcon } from '../../components/icons';
import { Card, EmptyState, Field, Modal } from '../../components/ui';
import {
  ADD_FORM,
  ADD_TTLS,
  ADD_TYPES,
  SSL_MODES,
  adjustedCount,
  buildAddInput,
  buildEditedRecord,
  editFormFor,
  editTtlOptions,
  formatCount,
  importOutcome,
  importPlaceholder,
  isEnterprise,
  isProxiable,
  isStructuredRecord,
  plural,
  recordCountText,
  showsPriority,
  toggleTick,
  transferOutcome,
  ttlText,
  type AddForm,
  type CfZone,
  type DnsRecord,
  type EditForm,
  type ImportResult,
  type MoveResult,
} from './cf';
import { ErrorBox, Pill, type Toast } from './parts';

export interface ZoneDetailProps {
  zone: CfZone;
  onBack: () => void;
  onZoneChange: (patch: Partial<CfZone>) => void;
  allZones: CfZone[];
  toast: Toast;
}

export function ZoneDetail({ zone, onBack, onZoneChange, allZones, toast }: ZoneDetailProps) {
  const [records, setRecords] = useState<DnsRecord[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<DnsRecord | null>(null);
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [sslBusy, setSslBusy] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; rec: DnsRecord } | null>(null);
  const [transfer, setTransfer] = useState<{ rec: DnsRecord; mode: 'copy' | 'cut' } | null>(null);
  const zoneId = useRef(zone.id);
  zoneId.current = zone.id;
  const count = useRef(zone.recordCount);
  count.current = zone.recordCount;

  const reload = (initial = false) => {
    const id = zone.id;
    if (initial) setRecords(undefined);
    return backend.listRecords(id).then(
      (list: DnsRecord[]) => {
        if (zoneId.current !== id) return;
        setRecords(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: unknown) => {
        if (zoneId.current === id) setError(errorText(e));
      },
    );
  };
  useEffect(() => {
    reload(true);
  }, [zone.id]);

  // The context menu closes on any click or scroll outside it.
  const menuBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (!(e.target instanceof Node && menuBox.current?.contains(e.target))) setMenu(null);
    };
    window.addEventListener('click', close, true);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('click', close, true);
      window.removeEventListener('scroll', close, true);
    };
  }, [menu]);

  const changeSsl = async (mode: string) => {
    if (sslBusy) return;
    setSslBusy(true);
    try {
      await backend.setSslMode(zone.id, mode);
      onZoneChange({ sslMode: mode });
      toast(`SSL mode set to ${mode} for ${zone.name}.`, 'ok');
    } catch (e) {
      toast(errorText(e), 'bad');
    } finally {
      setSslBusy(false);
    }
  };

  const remove = async (rec: DnsRecord) => {
    try {
      await backend.deleteRecord(rec.id);
      toast(`Deleted ${rec.type} ${rec.name}.`, 'ok');
      onZoneChange({ recordCount: adjustedCount(count.current, -1) });
      reload();
    } catch (e) {
      toast(errorText(e), 'bad');
    }
  };

  return (
    <div class="bv-cf-detail" data-zone={zone.id}>
      <div>
        <button type="button" class="btn sm ghost" onClick={onBack}>
          ← Back
        </button>
      </div>
      <Card title="Cloudflare settings" sub={zone.name}>
        <div class="row" style={{ flexWrap: 'wrap', alignItems: 'flex-end' }}>
          <Field label="SSL mode">
            <select class="inp" style={{ minWidth: '160px' }} value={zone.sslMode} disabled={sslBusy} onChange={(e) => changeSsl(e.currentTarget.value)}>
              {SSL_MODES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </Field>
          <div class="row" style={{ flexWrap: 'wrap', gap: '7px', paddingBottom: '6px' }}>
            {zone.wafEnabled ? <Pill tone="ok">WAF: on</Pill> : <Pill>WAF: off</Pill>}
            {zone.alwaysHttps ? <Pill tone="ok">Always-HTTPS: on</Pill> : <Pill>Always-HTTPS: off</Pill>}
            <Pill>{zone.plan} plan</Pill>
          </div>
        </div>
      </Card>
      <div class="row">
        <h2 class="bv-cf-h2">DNS records</h2>
        <span class="spacer" />
        <button type="button" class="btn sm ghost" onClick={() => setExporting(true)}>
          <DownloadIcon size={14} /> Export BIND
        </button>
        <button type="button" class="btn sm ghost" onClick={() => setImporting(true)}>
          <UploadIcon size={14} /> Import BIND
        </button>
        <button type="button" class="btn sm primary" onClick={() => setAdding(true)}>
          <PlusIcon size={14} /> Add record
        </button>
      </div>
      <ErrorBox error={error} />
      {records === undefined ? (
        <p class="mut">Loading records…</p>
      ) : records.length === 0 ? (
        <EmptyState title="No DNS records" hint="Add the first record for this domain." />
      ) : (
        <RecordTable records={records} onEdit={setEditing} onMenu={(x, y, rec) => setMenu({ x, y, rec })} />
      )}
      {menu && (
        <div ref={menuBox} class="bv-ctx" role="menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }} onClick={(e) => e.stopPropagation()}>
          {(
            [
              ['Edit record…', null, () => setEditing(menu.rec)],
              [' Copy to domain(s)…', <CopyIcon size={14} />, () => setTransfer({ rec: menu.rec, mode: 'copy' })],
              [' Cut & move to domain(s)…', <CopyIcon size={14} />, () => setTransfer({ rec: menu.rec, mode: 'cut' })],
            ] as const
          ).map(([label, icon, act]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              class="bv-ctx-item"
              onClick={() => {
                setMenu(null);
                act();
              }}
            >
              {icon}
              {label}
            </button>
          ))}
          <div class="sep" />
          <button
            type="button"
            role="menuitem"
            class="bv-ctx-item danger"
            onClick={() => {
              const rec = menu.rec;
              setMenu(null);
              remove(rec);
            }}
          >
            <TrashIcon size={14} /> Delete
          </button>
        </div>
      )}
      {editing && (
        <EditDialog
          rec={editing}
          enterprise={isEnterprise(zone)}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            reload();
            toast('DNS record updated.', 'ok');
          }}
        />
      )}
      {adding && (
        <AddDialog
          zoneId={zone.id}
          onClose={() => setAdding(false)}
          onAdded={() => {
            setAdding(false);
            reload();
            onZoneChange({ recordCount: adjustedCount(count.current, 1) });
            toast('Record added.', 'ok');
          }}
        />
      )}
      {transfer && (
        <TransferDialog
          rec={transfer.rec}
          mode={transfer.mode}
          candidates={allZones.filter((z) => z.id !== zone.id)}
          onClose={() => setTransfer(null)}
          onDone={(results) => {
            const mode = transfer.mode;
            setTransfer(null);
            const o = transferOutcome(results, mode);
            toast(o.msg, o.kind);
            reload();
            if (mode === 'cut') onZoneChange({ recordCount: adjustedCount(count.current, -1) });
          }}
        />
      )}
      {exporting && <ExportDialog zone={zone} toast={toast} onClose={() => setExporting(false)} />}
      {importing && (
        <ImportDialog
          zone={zone}
          toast={toast}
          onClose={() => setImporting(false)}
          onImported={(added) => {
            reload();
            onZoneChange({ recordCount: adjustedCount(count.current, added) });
          }}
        />
      )}
    </div>
  );
}

// Large zones are shown a page at a time, so a zone with thousands of records opens at once.
export const RECORD_PAGE = 250;

function RecordTable({ records, onEdit, onMenu }: { records: DnsRecord[]; onEdit: (r: DnsRecord) => void; onMenu: (x: number, y: number, r: DnsRecord) => void }) {
  const [page, setPage] = useState(0);
  const pages = Math.max(1, Math.ceil(records.length / RECORD_PAGE));
  const at = Math.min(page, pages - 1);
  const shown = records.length > RECORD_PAGE ? records.slice(at * RECORD_PAGE, (at + 1) * RECORD_PAGE) : records;
  return (
    <>
    <div class="bv-tw">
      <table class="bv-tbl bv-cf-records">
        <thead>
          <tr>
            <th>Type</th>
            <th>Name</th>
            <th>Content</th>
            <th>Proxy</th>
            <th>TTL</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((r) => (
            <tr
              key={r.id}
              data-record={r.id}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                onMenu(e.clientX, e.clientY, r);
              }}
            >
              <td class="mono">{r.type}</td>
              <td class="mono">{r.name}</td>
              <td class="mono mut bv-cf-content">
                {r.content}
                {r.priority !== undefined && r.priority !== null ? ` (prio ${r.priority})` : ''}
              </td>
              <td>{r.proxied ? <Pill tone="cy">proxied</Pill> : <Pill>DNS only</Pill>}</td>
              <td class="tnum">{ttlText(Number(r.ttl))}</td>
              <td>
                <button type="button" class="btn sm ghost" aria-label={`Edit ${r.type} ${r.name}`} onClick={() => onEdit(r)}>
                  Edit
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
    {pages > 1 && (
      <div class="bv-pager row">
        <span class="mut tnum" style={{ fontSize: '12.5px' }}>
          {formatCount(at * RECORD_PAGE + 1)}–{formatCount(at * RECORD_PAGE + shown.length)} of {formatCount(records.length)} records
        </span>
        <span class="spacer" />
        <button type="button" class="btn sm" disabled={at === 0} onClick={() => setPage(at - 1)}>
          Previous
        </button>
        <button type="button" class="btn sm" disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>
          Next
        </button>
      </div>
    )}
    </>
  );
}

function ProxySelect({ value, onChange }: { value: boolean; onChange: (v: boolean) => void }) {
  return (
    <Field label="Proxy status">
      <select class="inp" value={value ? 'on' : 'off'} onChange={(e) => onChange(e.currentTarget.value === 'on')}>
        <option value="on">Proxied</option>
        <option value="off">DNS only</option>
      </select>
    </Field>
  );
}

function EditDialog({ rec, enterprise, onClose, onSaved }: { rec: DnsRecord; enterprise: boolean; onClose: () => void; onSaved: () => void }) {
  const [form, setForm] = useState<EditForm>(() => editFormFor(rec));
  const { busy: saving, error, run } = useAction();
  const structured = isStructuredRecord(rec);
  const proxiable = isProxiable(rec.type);
  const set = (patch: Partial<EditForm>) => setForm((f) => ({ ...f, ...patch }));
  const autoOnly = proxiable && form.proxied;
  const save = () =>
    run(async () => {
      const built = buildEditedRecord(rec, form, enterprise);
      if ('error' in built) return refuse(built.error);
      await backend.updateRecord(built.record);
      onSaved();
    });
  return (
    <Modal
      title={`Edit ${rec.type} record`}
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={saving} onClick={save}>
            {saving ? 'Saving…' : 'Save changes'}
          </button>
        </>
      }
    >
      <ErrorBox error={error} />
      <Field label="Type">
        <div class="mono">{rec.type}</div>
      </Field>
      <Field label="Name">
        <input class="inp mono" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </Field>
      {!structured && (
        <Field label="Content">
          <input class="inp mono" value={form.content} onInput={(e) => set({ content: e.currentTarget.value })} />
        </Field>
      )}
      {showsPriority(rec) && (
        <Field label="Priority">
          <input class="inp" type="number" min={0} max={65535} value={form.priority} onInput={(e) => set({ priority: e.currentTarget.value })} />
        </Field>
      )}
      {structured && (
        <Field label="Structured data (JSON)">
          <textarea class="inp" rows={5} value={form.dataText} onInput={(e) => set({ dataText: e.currentTarget.value })} />
        </Field>
      )}
      <div class="bv-pair">
        <Field label="TTL">
          <select class="inp" value={String(autoOnly ? 1 : form.ttl)} disabled={autoOnly} onChange={(e) => set({ ttl: Number(e.currentTarget.value) })}>
            {editTtlOptions(Number(rec.ttl), enterprise).map(([v, l]) => (
              <option key={v} value={String(v)}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        {proxiable && <ProxySelect value={form.proxied} onChange={(v) => set({ proxied: v })} />}
      </div>
    </Modal>
  );
}

function AddDialog({ zoneId, onClose, onAdded }: { zoneId: string; onClose: () => void; onAdded: () => void }) {
  const [form, setForm] = useState<AddForm>(ADD_FORM);
  const { busy: adding, error, run } = useAction();
  const set = (patch: Partial<AddForm>) => setForm((f) => ({ ...f, ...patch }));
  const add = () =>
    run(async () => {
      const built = buildAddInput(zoneId, form);
      if ('error' in built) return refuse(built.error);
      await backend.addRecord(built.input);
      onAdded();
    });
  return (
    <Modal
      title="Add DNS record"
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={adding} onClick={add}>
            {adding ? 'Adding…' : 'Add record'}
          </button>
        </>
      }
    >
      <ErrorBox error={error} />
      <Field label="Type">
        <select class="inp" value={form.type} onChange={(e) => set({ type: e.currentTarget.value })}>
          {ADD_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Name">
        <input class="inp mono" placeholder="www.example.com" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </Field>
      <Field label="Content">
        <input class="inp mono" placeholder="203.0.113.10" value={form.content} onInput={(e) => set({ content: e.currentTarget.value })} />
      </Field>
      {(form.type === 'MX' || form.type === 'SRV') && (
        <Field label="Priority">
          <input class="inp" type="number" min={0} max={65535} value={form.priority} onInput={(e) => set({ priority: e.currentTarget.value })} />
        </Field>
      )}
      <div class="bv-pair">
        <Field label="TTL">
          <select class="inp" value={String(form.ttl)} onChange={(e) => set({ ttl: Number(e.currentTarget.value) })}>
            {ADD_TTLS.map(([v, l]) => (
              <option key={v} value={String(v)}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <ProxySelect value={form.proxied} onChange={(v) => set({ proxied: v })} />
      </div>
    </Modal>
  );
}

function TransferDialog({ rec, mode, candidates, onClose, onDone }: { rec: DnsRecord; mode: 'copy' | 'cut'; candidates: CfZone[]; onClose: () => void; onDone: (r: MoveResult[]) => void }) {
  const [ticked, setTicked] = useState<string[]>([]);
  const { busy: working, error, run } = useAction();
  const go = () =>
    run(async () => {
      if (ticked.length === 0) return refuse('Select at least one target domain.');
      const results: MoveResult[] = (await backend.transferRecord(rec.id, ticked, mode)) ?? [];
      onDone(results);
    });
  return (
    <Modal
      title={`${mode === 'cut' ? 'Cut & move' : 'Copy'} ${rec.type} ${rec.name}`}
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={working} onClick={go}>
            {working ? 'Working…' : mode === 'cut' ? 'Move' : 'Copy'}
          </button>
        </>
      }
    >
      <ErrorBox error={error} />
      <p class="mut" style={{ fontSize: '13px' }}>
        Select target domain(s). The record name will be adapted to each target automatically.
      </p>
      {candidates.length === 0 ? (
        <EmptyState title="No other domains" hint="Add another domain to copy or move records into it." />
      ) : (
        <div class="bv-cf-tick-list" style={{ maxHeight: '280px' }}>
          {candidates.map((z) => (
            <label key={z.id} class="bv-cf-tick-row">
              <input type="checkbox" checked={ticked.includes(z.id)} onChange={() => setTicked((t) => toggleTick(t, z.id))} />
              <span class="bv-cf-tick-name">{z.name}</span>
              <span class="spacer" />
              <span class="mut" style={{ fontSize: '12.5px' }}>
                {recordCountText(z.recordCount)}
              </span>
            </label>
          ))}
        </div>
      )}
    </Modal>
  );
}

function ExportDialog({ zone, toast, onClose }: { zone: CfZone; toast: Toast; onClose: () => void }) {
  const exported = useLoad(
    () => backend.exportDns(zone.id).then((r: { bind: string; records: number }) => ({ bind: String(r?.bind ?? ''), records: Number(r?.records ?? 0) })),
    [zone.id],
  );
  const result = exported.data ?? null;
  const error = exported.error;
  const copyText = async () => {
    try {
      await navigator.clipboard.writeText(result?.bind ?? '');
      toast('BIND zone file copied to the clipboard.', 'ok');
    } catch (e) {
      toast(errorText(e), 'bad');
    }
  };
  return (
    <Modal
      wide
      title={`Export DNS — ${zone.name}`}
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Close
          </button>
          <button type="button" class="btn primary" disabled={!result} onClick={copyText}>
            Copy zone file
          </button>
        </>
      }
    >
      <ErrorBox error={error} />
      {!result && !error ? (
        <p class="mut">Exporting…</p>
      ) : (
        <>
          {result && (
            <p class="mut" style={{ fontSize: '13px' }}>
              {plural(result.records, 'record')} in standard BIND format, exactly as Cloudflare returns it.
            </p>
          )}
          <textarea class="inp bv-cf-bind" rows={14} readOnly value={result?.bind ?? ''} aria-label="BIND zone file" />
        </>
      )}
    </Modal>
  );
}

function ImportDialog({ zone, toast, onClose, onImported }: { zone: CfZone; toast: Toast; onClose: () => void; onImported: (added: number) => void }) {
  const [text, setText] = useState('');
  const [proxied, setProxied] = useState(false);
  const [skipped, setSkipped] = useState<string[] | null>(null);
  const { busy: running, error, run } = useAction();
  const go = () =>
    run(async () => {
      if (text.trim() === '') return;
      setSkipped(null);
      const r: ImportResult = await backend.importDns(zone.id, text, proxied);
      const added = Number(r?.added ?? 0);
      const result = { added, failed: Number(r?.failed ?? 0), errors: Array.isArray(r?.errors) ? r.errors : [] };
      onImported(added);
      const o = importOutcome(result, zone.name);
      toast(o.msg, o.kind);
      if (result.failed > 0) setSkipped(result.errors);
      else onClose();
    });
  return (
    <Modal
      wide
      title={`Import DNS — ${zone.name}`}
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={running || text.trim() === ''} onClick={go}>
            {running ? 'Importing…' : 'Import records'}
          </button>
        </>
      }
    >
      <ErrorBox error={error} />
      <p class="mut" style={{ fontSize: '13px' }}>
        Paste a BIND zone file. Records outside {zone.name} and unsupported types are reported instead of imported; existing records are never replaced.
      </p>
      <textarea class="inp bv-cf-bind" rows={12} placeholder={importPlaceholder(zone.name)} value={text} aria-label="BIND zone file" onInput={(e) => setText(e.currentTarget.value)} />
      <label class="bv-check">
        <input type="checkbox" checked={proxied} onChange={(e) => setProxied(e.currentTarget.checked)} />
        Proxy imported A / AAAA / CNAME records through Cloudflare
      </label>
      {skipped && (
        <div class="callout bv-cf-skipped">
          <strong>{plural(skipped.length, 'line skipped', 'lines skipped')}</strong>
          <ul class="mono">
            {skipped.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
        </div>
      )}
    </Modal>
  );
}
