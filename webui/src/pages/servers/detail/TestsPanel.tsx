// The Tests tab: ping, CPU, RAM and disk load tests and a database benchmark, one row each, run on
// demand; the load tests ask first because they put real load on the server.
import { useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText } from '../../../components/format';
import { PlayIcon, SpinnerIcon } from '../../../components/icons';
import { Card, Modal, useToast } from '../../../components/ui';
import { DATABASE_ENGINES, engineLabel } from '../editor';
import type { Server } from '../fleet';
import { dbLine, loadLine, pingLine } from './diagnostics';

interface Row {
  key: string;
  label: string;
  confirm: boolean;
  run(): Promise<string>;
}

export function TestsPanel(p: { server: Server; allowPing: boolean; allowLoad: boolean; allowDatabaseEdit: boolean }) {
  const toast = useToast();
  const s = p.server;
  const [engine, setEngine] = useState<string>(String(s.dbEngine ?? ''));
  const [savingEngine, setSavingEngine] = useState(false);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [results, setResults] = useState<Record<string, { line?: string; at?: string; error?: string }>>({});
  const [asking, setAsking] = useState<Row | null>(null);

  const rows: Row[] = [];
  if (p.allowPing) rows.push({ key: 'ping', label: 'Ping', confirm: false, run: async () => pingLine(await backend.runPingTest(s.id)) });
  if (p.allowLoad) {
    rows.push({ key: 'cpu', label: 'CPU load', confirm: true, run: async () => loadLine(await backend.runLoadTest(s.id, 'cpu')) });
    rows.push({ key: 'ram', label: 'RAM load', confirm: true, run: async () => loadLine(await backend.runLoadTest(s.id, 'ram')) });
    rows.push({ key: 'disk', label: 'Disk write', confirm: true, run: async () => loadLine(await backend.runLoadTest(s.id, 'disk')) });
    if (engine) rows.push({ key: 'db', label: engineLabel(engine), confirm: true, run: async () => dbLine(await backend.runDbTest(s.id)) });
  }

  const mark = (key: string, on: boolean) =>
    setBusy((old) => {
      const next = new Set(old);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const start = async (row: Row) => {
    const name = row.key === 'db' ? 'Database' : row.label;
    mark(row.key, true);
    setResults((r) => ({ ...r, [row.key]: { ...r[row.key], error: undefined } }));
    try {
      const line = await row.run();
      setResults((r) => ({ ...r, [row.key]: { line, at: new Date().toLocaleTimeString() } }));
      toast.push(`${name} complete — ${s.name}.`, 'ok');
    } catch (e) {
      const msg = errorText(e);
      setResults((r) => ({ ...r, [row.key]: { error: msg } }));
      toast.push(`${name} failed: ${msg}`, 'bad');
    } finally {
      mark(row.key, false);
    }
  };

  const chooseEngine = async (next: string) => {
    const before = engine;
    setEngine(next);
    setSavingEngine(true);
    try {
      await backend.updateServer(s.id, { dbEngine: next || null });
      toast.push(next ? `Marked as ${engineLabel(next)}.` : 'Database mark cleared.', 'ok');
    } catch (e) {
      setEngine(before);
      toast.push(errorText(e), 'bad');
    } finally {
      setSavingEngine(false);
    }
  };
  const managed = DATABASE_ENGINES.find((e) => e.key === engine)?.managed ?? false;

  return (
    <Card title="Tests" sub="Diagnostics — Ping runs locally; the rest generate real load over SSH.">
      <div class="bv-tests">
        {rows.map((row) => {
          const r = results[row.key];
          const running = busy.has(row.key);
          return (
            <div class="bv-test-row" key={row.key}>
              <div class="row">
                <strong class="bv-test-label">{row.label}</strong>
                {running && <SpinnerIcon size={14} />}
                <span class="spacer" />
                <button type="button" class="btn sm" disabled={running} onClick={() => (row.confirm ? setAsking(row) : start(row))}>
                  {running ? (
                    'Running…'
                  ) : (
                    <>
                      <PlayIcon size={12} /> Run
                    </>
                  )}
                </button>
              </div>
              {r?.error ? (
                <div class="callout bad" role="alert">
                  {r.error}
                </div>
              ) : r?.line ? (
                <p class="mono bv-test-result">
                  {r.line} · {r.at}
                </p>
              ) : null}
            </div>
          );
        })}
        {p.allowDatabaseEdit && (
          <label class="field bv-test-engine">
            <span class="bv-lbl">Database engine</span>
            <select class="inp sm" disabled={savingEngine} value={engine} onChange={(e) => chooseEngine((e.target as HTMLSelectElement).value)}>
              <option value="">Not a database server</option>
              {DATABASE_ENGINES.map((e) => (
                <option key={e.key} value={e.key}>
                  {e.managed ? `${e.label} — managed/cloud` : e.label}
                </option>
              ))}
            </select>
            {managed && <span class="mut bv-test-note">Managed/cloud DBs need an endpoint + credentials — the live test for these is coming in a later release.</span>}
          </label>
        )}
      </div>
      {asking && (
        <Modal
          title="Run test"
          onClose={() => setAsking(null)}
          foot={
            <>
              <button type="button" class="btn" onClick={() => setAsking(null)}>
                Cancel
              </button>
              <button
                type="button"
                class="btn primary"
                onClick={() => {
                  const row = asking;
                  setAsking(null);
                  start(row);
                }}
              >
                Run {asking.label}
              </button>
            </>
          }
        >
          <div class="callout bad">
            This generates real load on <strong>{s.name}</strong>. Run on production servers deliberately.
          </div>
        </Modal>
      )}
    </Card>
  );
}
