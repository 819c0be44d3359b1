// One script run over SSH on many servers at once: the batch dialog of the page head, the run-script
// dialog of the selection bar, and the results table both open. While a run goes, the dialog lists
// each target as running (with its time so far) or finished, and the run can be cancelled.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorSentence } from '../../components/format';
import { backend } from '../../app/client';
import { WarningIcon } from '../../components/icons';
import { Field, Modal, useToast } from '../../components/ui';
import { dryRunScript } from './detail/diagnostics';
import { runningLabel, startBulkRun, type BulkResult, type BulkRunHandle, type BulkRunView } from './bulkRun';
import type { Server } from './fleet';

export type { BulkResult } from './bulkRun';

const PLACEHOLDER = '#!/bin/sh\napt-get update && apt-get -y upgrade';
const servers = (n: number) => `${n} server${n === 1 ? '' : 's'}`;
const sshReady = (s: Server) => (s.access ?? []).some((a) => a.protocol === 'ssh' && !!a.authId);

export function okTally(results: BulkResult[]): { text: string; tone: 'ok' | 'warn' } {
  const ok = results.filter((r) => r.ok).length;
  return { text: `${ok}/${results.length} ok.`, tone: ok === results.length ? 'ok' : 'warn' };
}

// The run in progress of one dialog: its view, redrawn each second for the elapsed times.
function useBulkRun() {
  const [view, setView] = useState<BulkRunView | null>(null);
  const handle = useRef<BulkRunHandle | null>(null);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!view) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [view !== null]);
  const run = async (targets: Server[], script: string): Promise<{ results: BulkResult[]; cancelled: boolean }> => {
    const h = startBulkRun(backend, targets.map((t) => ({ id: t.id, name: t.name })), script, setView);
    handle.current = h;
    setView(h.view());
    try {
      const results = await h.done;
      return { results, cancelled: h.view().cancelling };
    } finally {
      handle.current = null;
      setView(null);
    }
  };
  return { view, run, cancel: () => handle.current?.cancel() };
}

function BulkProgress({ view }: { view: BulkRunView }) {
  const now = Date.now();
  return (
    <div class="bv-bulk-list bv-bulk-progress" aria-live="polite">
      {view.entries.map((e, i) => (
        <div key={`${e.serverId}-${i}`} class="bv-bulk-row">
          <strong>{e.serverName}</strong>
          <span class="spacer" />
          {e.result ? (
            <span class={`pill ${e.result.ok ? 'ok' : 'bad'}`}>{e.result.ok ? 'ok' : 'failed'}</span>
          ) : (
            <span class="mono mut tnum">{runningLabel(now - view.startedAt)}</span>
          )}
        </div>
      ))}
    </div>
  );
}

function CancelRunButton({ view, onCancel }: { view: BulkRunView; onCancel(): void }) {
  return (
    <button type="button" class="btn danger" disabled={view.cancelling} onClick={onCancel}>
      {view.cancelling ? 'Cancelling…' : 'Cancel run'}
    </button>
  );
}

export function BatchDialog({ list, onClose, onResults }: { list: Server[]; onClose(): void; onResults(r: BulkResult[], dry: boolean): void }) {
  const toast = useToast();
  const [script, setScript] = useState('');
  const [targets, setTargets] = useState<Set<string>>(new Set());
  const [running, setRunning] = useState<'run' | 'dry' | null>(null);
  const bulk = useBulkRun();
  const blocked = running !== null || script.trim() === '' || targets.size === 0;
  const run = async (dry: boolean) => {
    if (script.trim() === '' || targets.size === 0) return;
    setRunning(dry ? 'dry' : 'run');
    const label = dry ? 'Dry run' : 'Batch run';
    try {
      const chosen = list.filter((s) => targets.has(s.id));
      const { results, cancelled } = await bulk.run(chosen, dry ? dryRunScript(script) : script);
      const tally = okTally(results);
      toast.push(`${label} ${cancelled ? 'cancelled' : 'complete'}: ${tally.text}`, cancelled ? 'warn' : tally.tone);
      onResults(results, dry);
    } catch (e) {
      const why = errorSentence(e, '');
      toast.push(why ? `${label} failed: ${why}` : `${label} failed.`, 'bad');
    } finally {
      setRunning(null);
    }
  };
  const toggle = (id: string) =>
    setTargets((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <Modal
      title="Batch operations"
      wide
      onClose={onClose}
      foot={
        <>
          {bulk.view ? (
            <CancelRunButton view={bulk.view} onCancel={bulk.cancel} />
          ) : (
            <button type="button" class="btn" onClick={onClose}>
              Cancel
            </button>
          )}
          <button type="button" class="btn" disabled={blocked} title="Syntax-check the script on each target without running anything" onClick={() => run(true)}>
            {running === 'dry' ? 'Working…' : 'Dry run'}
          </button>
          <button type="button" class="btn primary" disabled={blocked} onClick={() => run(false)}>
            {running === 'run' ? 'Running…' : `Run on ${servers(targets.size)}`}
          </button>
        </>
      }
    >
      <Field label="Command / shell script">
        <textarea class="inp mono" rows={8} placeholder={PLACEHOLDER} value={script} onInput={(e) => setScript((e.target as HTMLTextAreaElement).value)} />
      </Field>
      {bulk.view && <BulkProgress view={bulk.view} />}
      <div class="row bv-bulk-caption" hidden={!!bulk.view}>
        <span class="bv-lbl">Target servers — {targets.size} selected</span>
        <span class="spacer" />
        <button type="button" class="btn sm ghost" onClick={() => setTargets(new Set(list.map((s) => s.id)))}>
          All
        </button>
        <button type="button" class="btn sm ghost" onClick={() => setTargets(new Set())}>
          None
        </button>
      </div>
      <div class="bv-bulk-list" hidden={!!bulk.view}>
        {list.map((s) => (
          <label key={s.id} class={`bv-bulk-row${targets.has(s.id) ? ' on' : ''}`}>
            <input type="checkbox" checked={targets.has(s.id)} onChange={() => toggle(s.id)} />
            <strong>{s.name}</strong>
            <span class="mono mut">{s.host}</span>
            {!sshReady(s) && (
              <span class="pill bad">
                <WarningIcon size={11} /> no SSH credential
              </span>
            )}
          </label>
        ))}
      </div>
      <p class="mut bv-bulk-note">
        <strong>Dry run</strong> checks the script's syntax on each target with <code>sh -n</code> and runs nothing. <strong>Run</strong> executes it
        over SSH on the selected servers.
      </p>
    </Modal>
  );
}

export function RunScriptDialog({ targets, onClose, onResults }: { targets: Server[]; onClose(): void; onResults(r: BulkResult[]): void }) {
  const toast = useToast();
  const [script, setScript] = useState('');
  const [running, setRunning] = useState(false);
  const bulk = useBulkRun();
  const run = async () => {
    if (script.trim() === '') return;
    setRunning(true);
    try {
      const { results, cancelled } = await bulk.run(targets, script);
      const tally = okTally(results);
      toast.push(`Bulk run ${cancelled ? 'cancelled' : 'complete'}: ${tally.text}`, cancelled ? 'warn' : tally.tone);
      onResults(results);
    } catch (e) {
      const why = errorSentence(e, '');
      toast.push(why ? `Bulk run failed: ${why}` : 'Bulk run failed.', 'bad');
    } finally {
      setRunning(false);
    }
  };
  return (
    <Modal
      title={`Run script on ${servers(targets.length)}`}
      wide
      onClose={onClose}
      foot={
        <>
          {bulk.view ? (
            <CancelRunButton view={bulk.view} onCancel={bulk.cancel} />
          ) : (
            <button type="button" class="btn" onClick={onClose}>
              Cancel
            </button>
          )}
          <button type="button" class="btn primary" disabled={running || script.trim() === ''} onClick={run}>
            {running ? 'Running…' : 'Run'}
          </button>
        </>
      }
    >
      <Field label="Shell script">
        <textarea class="inp mono" rows={12} placeholder={PLACEHOLDER} value={script} onInput={(e) => setScript((e.target as HTMLTextAreaElement).value)} />
      </Field>
      {bulk.view ? <BulkProgress view={bulk.view} /> : <p class="mut">Targets: {targets.map((s) => s.name).join(', ')}</p>}
    </Modal>
  );
}

export function ResultsDialog({ results, dry, onClose }: { results: BulkResult[]; dry: boolean; onClose(): void }) {
  return (
    <Modal
      title={dry ? 'Dry run results (nothing executed)' : 'Batch run results'}
      wide
      onClose={onClose}
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          Close
        </button>
      }
    >
      <div class="bv-tw">
        <table class="bv-tbl bv-bulk-results">
          <thead>
            <tr>
              <th>Server</th>
              <th>Status</th>
              <th>Exit</th>
              <th>ms</th>
              <th>Output</th>
            </tr>
          </thead>
          <tbody>
            {results.map((r, i) => (
              <tr key={`${r.serverId}-${i}`}>
                <td>{r.serverName}</td>
                <td>
                  <span class={`pill ${r.ok ? 'ok' : 'bad'}`}>{r.ok ? 'ok' : 'failed'}</span>
                </td>
                <td class="mono tnum">{r.exitCode ?? '—'}</td>
                <td class="mono tnum">{r.ms}</td>
                <td class="mono bv-prewrap">{r.output}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Modal>
  );
}
