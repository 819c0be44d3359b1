// The Patches tab: package updates of one server, their scan and apply, the auto-scan interval, a
// weekly apply schedule and the apply history.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText } from '../../../components/format';
import { WarningIcon } from '../../../components/icons';
import { Card, useToast } from '../../../components/ui';
import type { PatchStatus, Server } from '../fleet';
import { applyScript, autoScanHours, patchScanView, plural, securityOnlySupported } from './diagnostics';
import type { ApplyResult } from '../../../app/records';

const when = (iso?: string) => (iso ? new Date(iso).toLocaleString() : '');

export function PatchesPanel(p: { server: Server; status?: PatchStatus; onServerChanged(): void; allowApply: boolean; adminMode: boolean }) {
  const toast = useToast();
  const s = p.server;
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState<string | null>(null);
  const [securityView, setSecurityView] = useState(false);
  const [dryRun, setDryRun] = useState(true);
  const [securityOnly, setSecurityOnly] = useState(false);
  const [applying, setApplying] = useState(false);
  const [result, setResult] = useState<ApplyResult | null>(null);
  const [history, setHistory] = useState<ApplyResult[] | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const interval = Number(s.patchIntervalHours ?? 0);
  const [autoScan, setAutoScan] = useState(interval > 0 ? String(interval) : '');
  const [saving, setSaving] = useState(false);
  const [registering, setRegistering] = useState(false);

  const loadHistory = () =>
    backend.listPatchHistory(s.id).then(
      (list: ApplyResult[]) => setHistory(Array.isArray(list) ? list : []),
      () => setHistory([]),
    );
  useEffect(() => {
    loadHistory();
  }, [s.id]);

  const st = p.status;
  const { valid, updates, failure, warning } = patchScanView(st, scanError);
  const pm = valid ? (st!.pm ?? '') : '';
  const security = updates.filter((u) => u.security).length;
  const shown = securityView ? updates.filter((u) => u.security) : updates;
  const script = applyScript(pm);
  const canSecurity = securityOnlySupported(pm);

  const scan = async () => {
    setScanError(null);
    setScanning(true);
    try {
      const answer: PatchStatus = await backend.scanPatches(s.id);
      if (answer?.error) setScanError(answer.error);
      else toast.push(`Scan complete — ${plural((answer?.updates ?? []).length, 'update')}.`, 'ok');
    } catch (e) {
      setScanError(errorText(e));
    } finally {
      setScanning(false);
    }
  };
  const apply = async () => {
    setResult(null);
    setApplying(true);
    try {
      const r: ApplyResult = await backend.applyPatches(s.id, { securityOnly: canSecurity && securityOnly, dryRun });
      setResult(r);
      if (r?.ok) toast.push(`${dryRun ? 'Dry run' : 'Apply'} finished on ${s.name}.`, 'ok');
      else toast.push('Apply failed — see output.', 'bad');
      loadHistory();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setApplying(false);
    }
  };
  const saveAutoScan = async () => {
    const hours = autoScanHours(autoScan);
    setSaving(true);
    try {
      await backend.updateServer(s.id, { patchIntervalHours: hours });
      toast.push(hours > 0 ? `Auto-scan every ${hours}h.` : 'Auto-scan off.', 'ok');
      p.onServerChanged();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setSaving(false);
    }
  };
  const schedule = async () => {
    if (!script) return;
    const name = `Weekly patch apply — ${s.name}`;
    setRegistering(true);
    try {
      await backend.addSchedule({
        name,
        kind: 'server-command',
        enabled: false,
        serverIds: [s.id],
        script,
        cadence: { kind: 'weekly', weekday: 0, time: '04:00' },
      });
      toast.push(`Schedule "${name}" added (disabled) — enable it in Scheduler.`, 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setRegistering(false);
    }
  };
  const toggleRow = (id: string) =>
    setOpen((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <Card
      title="Patches"
      sub={st?.scannedAt ? `last scanned ${when(st.scannedAt)}` : 'not scanned yet'}
      actions={
        <>
          {p.adminMode && (
            <button
              type="button"
              class="btn sm"
              disabled={registering || !script}
              title={script ? 'Add a disabled weekly apply schedule (Sunday 04:00)' : 'No package manager detected yet — scan first'}
              onClick={schedule}
            >
              {registering ? 'Registering…' : 'Schedule apply…'}
            </button>
          )}
          <button type="button" class="btn sm primary" disabled={scanning} onClick={scan}>
            {scanning ? 'Scanning…' : 'Scan now'}
          </button>
        </>
      }
    >
      <div class="bv-patch-body">
        <div class="row wrap bv-patch-pills">
          <span class="pill mono">{st ? (valid ? pm || 'unknown' : 'unknown') : '—'}</span>
          {st?.rebootRequired && (
            <span class="pill am">
              <WarningIcon size={12} /> reboot required
            </span>
          )}
          {valid && updates.length === 0 && <span class="pill ok">up to date</span>}
          {updates.length > 0 && (
            <span class={`pill ${security > 0 ? 'bad' : 'am'}`}>
              ! {plural(updates.length, 'update')} ({security} security)
            </span>
          )}
        </div>
        {failure && (
          <div class="callout bad" role="alert">
            Scan failed: {failure}
          </div>
        )}
        {warning && (
          <div class="callout" role="status">
            <WarningIcon size={12} /> {warning}
          </div>
        )}
        {!st && !failure && <p class="mut">No scan yet — use Scan now, or set an auto-scan interval below.</p>}
        {updates.length > 0 && (
          <>
            <div class="row bv-patch-caption">
              <span class="mut">
                {shown.length} of {updates.length} shown
              </span>
              <span class="spacer" />
              <label class="bv-check">
                <input type="checkbox" checked={securityView} onChange={(e) => setSecurityView((e.target as HTMLInputElement).checked)} />
                Security only
              </label>
            </div>
            <div class="bv-tw">
              <table class="bv-tbl">
                <thead>
                  <tr>
                    <th>Package</th>
                    <th>Current</th>
                    <th>Candidate</th>
                    <th>Security</th>
                  </tr>
                </thead>
                <tbody>
                  {shown.map((u, i) => (
                    <tr key={`${u.name}-${i}`}>
                      <td class="mono">{u.name}</td>
                      <td class="mono mut">{u.current ?? ''}</td>
                      <td class="mono">{u.candidate ?? ''}</td>
                      <td>{u.security ? <span class="pill bad">security</span> : '—'}</td>
                    </tr>
                  ))}
                  {shown.length === 0 && (
                    <tr>
                      <td colSpan={4} class="mut">
                        No security updates.
                      </td>
                    </tr>
                  )}
                </tbody>
              </table>
            </div>
          </>
        )}
        {valid && p.allowApply && (
          <div class="row wrap bv-patch-apply">
            <label class="bv-check">
              <input type="checkbox" checked={dryRun} onChange={(e) => setDryRun((e.target as HTMLInputElement).checked)} />
              Dry run
            </label>
            <label class="bv-check" title={canSecurity ? undefined : `Security-only apply is not supported by ${pm}`}>
              <input
                type="checkbox"
                disabled={!canSecurity}
                checked={canSecurity && securityOnly}
                onChange={(e) => setSecurityOnly((e.target as HTMLInputElement).checked)}
              />
              Security only
            </label>
            <span class="spacer" />
            <button
              type="button"
              class="btn primary sm"
              disabled={applying || updates.length === 0}
              title={updates.length === 0 ? 'Nothing to apply' : undefined}
              onClick={apply}
            >
              {applying ? 'Applying…' : dryRun ? 'Apply (dry run)' : 'Apply'}
            </button>
          </div>
        )}
        {result && (
          <div class="bv-patch-result">
            <div class="row">
              <strong>{result.dryRun ? 'Dry-run output' : 'Apply output'}</strong>
              <span class={`pill ${result.ok ? 'ok' : 'bad'}`}>{result.ok ? 'ok' : 'failed'}</span>
              {result.exitCode !== undefined && result.exitCode !== null && <span class="mut mono">exit {result.exitCode}</span>}
              <span class="spacer" />
              <button type="button" class="btn sm ghost" onClick={() => setResult(null)}>
                Hide
              </button>
            </div>
            <pre class="bv-output">{result.output ?? ''}</pre>
          </div>
        )}
        {p.adminMode && (
          <div class="row wrap bv-patch-auto">
            <span>Auto-scan every</span>
            <input
              class="inp sm bv-patch-hours"
              type="number"
              min={0}
              placeholder="0"
              aria-label="Auto-scan interval in hours"
              value={autoScan}
              onInput={(e) => setAutoScan((e.target as HTMLInputElement).value)}
            />
            <span class="mut">hours (0 or empty = off)</span>
            <button type="button" class="btn sm" disabled={saving} onClick={saveAutoScan}>
              {saving ? 'Saving…' : 'Save'}
            </button>
          </div>
        )}
        <div class="bv-patch-history">
          <strong>Apply history</strong>
          {history === null ? (
            <p class="mut">Loading…</p>
          ) : history.length === 0 ? (
            <p class="mut">No applies yet for this server.</p>
          ) : (
            <div class="bv-tw">
              <table class="bv-tbl">
                <thead>
                  <tr>
                    <th aria-label="Open" />
                    <th>Started</th>
                    <th>Status</th>
                    <th>Mode</th>
                  </tr>
                </thead>
                <tbody>
                  {history.map((r, i) => {
                    const id = r.id ?? String(i);
                    const isOpen = open.has(id);
                    return [
                      <tr key={id} class="bv-click-row" onClick={() => toggleRow(id)}>
                        <td class="mono">{isOpen ? '▾' : '▸'}</td>
                        <td class="tnum">{when(r.startedAt)}</td>
                        <td>
                          <span class={`pill ${r.ok ? 'ok' : 'bad'}`}>{r.ok ? 'ok' : 'failed'}</span>
                        </td>
                        <td>
                          <div class="row wrap bv-mode-pills">
                            {r.dryRun && <span class="pill">dry run</span>}
                            {r.securityOnly && <span class="pill">security only</span>}
                            {!r.dryRun && !r.securityOnly && <span class="pill">full</span>}
                            {r.exitCode !== undefined && r.exitCode !== null && <span class="mut mono">exit {r.exitCode}</span>}
                          </div>
                        </td>
                      </tr>,
                      isOpen && (
                        <tr key={`${id}-out`}>
                          <td />
                          <td colSpan={3}>
                            <pre class="bv-output short">{r.output ?? ''}</pre>
                          </td>
                        </tr>
                      ),
                    ];
                  })}
                </tbody>
              </table>
            </div>
          )}
        </div>
      </div>
    </Card>
  );
}
