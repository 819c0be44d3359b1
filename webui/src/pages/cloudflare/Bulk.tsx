// The two tabs that act on many zones at once: five fixed batch changes, and cache purges (whole, or
// by URL, prefix or cache tag). The core answers one result per zone.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { BoltIcon, LockIcon } from '../../components/icons';
import { Card, Field, Modal } from '../../components/ui';
import { BATCH_OPS, PURGE_MODES, batchOutcome, plural, purgeItems, purgeOutcome, sslTone, type BatchResult, type CfZone } from './cf';
import { ErrorPill, Pill, ZoneListGate, ZoneTicks, useOnce, type Toast } from './parts';

function ResultTable({ rows }: { rows: { zoneId: string; zoneName: string; pill: ComponentChildren; message: string }[] }) {
  return (
    <div class="bv-tw" style={{ marginTop: '18px' }}>
      <table class="bv-tbl bv-cf-results">
        <thead>
          <tr>
            <th>Domain</th>
            <th>Result</th>
            <th>Message</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={`${r.zoneId}-${i}`} data-zone={r.zoneId}>
              <td>{r.zoneName}</td>
              <td>{r.pill}</td>
              <td class="mut">{r.message}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const namesInOrder = (zones: CfZone[], ids: string[]) => zones.filter((z) => ids.includes(z.id)).map((z) => z.name);

export function BatchTab({ zones, toast, onDone }: { zones: CfZone[] | undefined; toast: Toast; onDone: () => void }) {
  const [ticked, setTicked] = useState<string[]>([]);
  const [op, setOp] = useState('ssl-full');
  const [results, setResults] = useState<BatchResult[] | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [running, run] = useOnce();
  const chosen = BATCH_OPS.find((o) => o.op === op) ?? BATCH_OPS[0];

  const execute = () =>
    run(async () => {
      setConfirm(false);
      if (ticked.length === 0) {
        toast('Select at least one domain.', 'warn');
        return;
      }
      setResults(null);
      try {
        const answer: BatchResult[] = (await backend.batchOperation(chosen.op, ticked)) ?? [];
        setResults(answer);
        const o = batchOutcome(chosen.label, answer);
        toast(o.msg, o.kind);
        onDone();
      } catch (e) {
        toast(errorText(e), 'bad');
      }
    });
  const start = () => {
    if (ticked.length === 0) {
      toast('Select at least one domain.', 'warn');
      return;
    }
    if (chosen.warning) setConfirm(true);
    else execute();
  };

  return (
    <ZoneListGate zones={zones} hint="Connect a Cloudflare account to run batch operations.">
      {(list) => (
        <div>
          <Card title="Run an operation across selected domains" sub="Choose an operation, pick target domains, then run.">
            <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap', marginBottom: '14px' }}>
              <Field label="Operation">
                <select class="inp" style={{ minWidth: '200px' }} value={op} onChange={(e) => setOp(e.currentTarget.value)}>
                  {BATCH_OPS.map((o) => (
                    <option key={o.op} value={o.op}>
                      {o.label}
                    </option>
                  ))}
                </select>
              </Field>
              <button type="button" class="btn primary" disabled={running} onClick={start}>
                {running ? 'Running…' : `Run on ${plural(ticked.length, 'domain')}`}
              </button>
            </div>
            <ZoneTicks
              zones={list}
              ticked={ticked}
              onChange={setTicked}
              right={(z) => (
                <>
                  <Pill tone={sslTone(z.sslMode)}>SSL: {z.sslMode}</Pill>
                  {z.wafEnabled ? <Pill tone="ok">WAF on</Pill> : <Pill>WAF off</Pill>}
                  {z.alwaysHttps ? <Pill tone="ok">HTTPS always</Pill> : <Pill>HTTPS optional</Pill>}
                </>
              )}
            />
          </Card>
          {results && results.length > 0 && (
            <ResultTable
              rows={results.map((r) => ({
                zoneId: r.zoneId,
                zoneName: r.zoneName,
                message: r.message,
                pill:
                  r.ok && r.skipped ? (
                    <Pill tone="am">
                      <LockIcon size={12} /> skipped
                    </Pill>
                  ) : r.ok ? (
                    <Pill tone="ok">ok</Pill>
                  ) : (
                    <ErrorPill />
                  ),
              }))}
            />
          )}
          {confirm && (
            <Modal
              title={`Run "${chosen.label}" on ${plural(ticked.length, 'domain')}?`}
              onClose={() => setConfirm(false)}
              foot={
                <>
                  <button type="button" class="btn ghost" onClick={() => setConfirm(false)}>
                    Cancel
                  </button>
                  <button type="button" class="btn danger" onClick={execute}>
                    Run on {ticked.length}
                  </button>
                </>
              }
            >
              <div class="callout bad">{chosen.warning}</div>
              <div class="bv-lbl" style={{ marginTop: '12px' }}>
                Affected domains
              </div>
              <div class="mono bv-cf-affected" style={{ maxHeight: '180px' }}>
                {namesInOrder(list, ticked).map((n) => (
                  <div key={n}>{n}</div>
                ))}
              </div>
            </Modal>
          )}
        </div>
      )}
    </ZoneListGate>
  );
}

export function CacheTab({ zones, toast }: { zones: CfZone[] | undefined; toast: Toast }) {
  const [ticked, setTicked] = useState<string[]>([]);
  const [kind, setKind] = useState('everything');
  const [text, setText] = useState('');
  const [results, setResults] = useState<{ zoneId: string; zoneName: string; ok: boolean; message: string }[] | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [running, run] = useOnce();
  const mode = PURGE_MODES.find((m) => m.kind === kind) ?? PURGE_MODES[0];
  const items = purgeItems(text);

  const execute = () =>
    run(async () => {
      setConfirm(false);
      setResults(null);
      const scope = kind === 'everything' ? { kind } : { kind, values: items };
      try {
        const answer = (await backend.purgeCache(ticked, scope)) ?? [];
        setResults(answer);
        const o = purgeOutcome(answer);
        toast(o.msg, o.kind);
      } catch (e) {
        toast(errorText(e), 'bad');
      }
    });
  const start = () => {
    if (ticked.length === 0) {
      toast('Select at least one domain.', 'warn');
      return;
    }
    if (kind !== 'everything' && items.length === 0) {
      toast(`Add at least one ${mode.missing} to purge.`, 'warn');
      return;
    }
    if (kind === 'everything') setConfirm(true);
    else execute();
  };

  return (
    <ZoneListGate zones={zones}>
      {(list) => (
        <div>
          <Card title="Purge cache" sub="Pick the domains, choose what to drop, then purge.">
            <div class="row" style={{ alignItems: 'flex-end', flexWrap: 'wrap' }}>
              <Field label="Purge mode">
                <select
                  class="inp"
                  style={{ minWidth: '190px' }}
                  value={kind}
                  onChange={(e) => {
                    setKind(e.currentTarget.value);
                    setResults(null);
                  }}
                >
                  {PURGE_MODES.map((m) => (
                    <option key={m.kind} value={m.kind}>
                      {m.label}
                    </option>
                  ))}
                </select>
              </Field>
              <button type="button" class="btn primary" disabled={running} onClick={start}>
                <BoltIcon size={14} />
                {running ? 'Purging…' : `Purge ${plural(ticked.length, 'domain')}`}
              </button>
            </div>
            <p class="mut" style={{ fontSize: '12.5px', margin: '10px 0 14px' }}>
              {mode.hint}
            </p>
            {kind !== 'everything' && (
              <div style={{ marginBottom: '14px' }}>
                <Field label={`${mode.label} to purge`}>
                  <textarea class="inp" rows={5} placeholder={mode.placeholder} value={text} onInput={(e) => setText(e.currentTarget.value)} />
                </Field>
                <div class="mut" style={{ fontSize: '12.5px', marginTop: '5px' }}>
                  {plural(items.length, 'item')} · Cloudflare accepts up to 30 per request.
                </div>
              </div>
            )}
            <ZoneTicks
              zones={list}
              ticked={ticked}
              onChange={setTicked}
              right={(z) => (
                <>
                  <Pill>{z.plan}</Pill>
                  <Pill tone={z.status === 'active' ? 'ok' : 'am'} dot>
                    {z.status}
                  </Pill>
                </>
              )}
            />
          </Card>
          {results && results.length > 0 && (
            <ResultTable
              rows={results.map((r) => ({
                zoneId: r.zoneId,
                zoneName: r.zoneName,
                message: r.message,
                pill: r.ok ? (
                  <Pill tone="ok">purged</Pill>
                ) : (
                  <ErrorPill />
                ),
              }))}
            />
          )}
          {confirm && (
            <Modal
              title="Purge everything?"
              onClose={() => setConfirm(false)}
              foot={
                <>
                  <button type="button" class="btn ghost" onClick={() => setConfirm(false)}>
                    Cancel
                  </button>
                  <button type="button" class="btn danger" disabled={running} onClick={execute}>
                    Purge everything
                  </button>
                </>
              }
            >
              <div class="callout bad">
                This drops <strong>every cached asset</strong> on {plural(ticked.length, 'domain')}. Your origins will serve every request until the cache refills.
              </div>
              <div class="bv-lbl" style={{ marginTop: '12px' }}>
                Domains affected
              </div>
              <ul class="mono bv-cf-affected" style={{ maxHeight: '190px', fontSize: '13px' }}>
                {namesInOrder(list, ticked).map((n) => (
                  <li key={n}>{n}</li>
                ))}
              </ul>
            </Modal>
          )}
        </div>
      )}
    </ZoneListGate>
  );
}

