// The Scheduler section: the stored schedules with their next and last runs, the editor, and the run
// history of one schedule. The jobs run in the core; this page edits the records and shows their state.
import { useEffect, useRef, useState } from 'preact/hooks';
import '../../components/styles/ops.css';
import { backend } from '../../app/client';
import type { CfZone, Server } from '../../app/records';
import { ClockIcon, PlayIcon, PlusIcon } from '../../components/icons';
import { errorText } from '../../components/format';
import { ListPage, listOf, savedText, useEditor, useLoad } from '../../components/lists';
import { Callout, DotPill, EditDelete, EmptyState, Field, Modal, SaveFoot, Switch, confirmDialog, useOpenRows, useToast } from '../../components/ui';
import {
  BATCH_OPS, SSL_MODES, WEEKDAYS, actionText, buildInput, cadenceText, countdown, draftOf, localDateTime, runDuration, runTone, targetsText,
  toggleId, type Draft, type Schedule, type ScheduleRun,
} from './schedule';

const GRACE_NOTE = 'Schedules run only while the app is open.';

// One shared one-second clock for the countdown cells: only they redraw each second, not the table.
const clockListeners = new Set<(t: number) => void>();
let clockTimer: ReturnType<typeof setInterval> | undefined;
function useSecondClock(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    clockListeners.add(setNow);
    if (!clockTimer) clockTimer = setInterval(() => clockListeners.forEach((f) => f(Date.now())), 1000);
    return () => {
      clockListeners.delete(setNow);
      if (clockListeners.size === 0 && clockTimer) {
        clearInterval(clockTimer);
        clockTimer = undefined;
      }
    };
  }, []);
  return now;
}

function NextRun({ schedule }: { schedule: Schedule }) {
  const now = useSecondClock();
  return <td class="mono tnum bv-next-run">{countdown(schedule, now)}</td>;
}

export default function SchedulerPage() {
  const toast = useToast();
  const schedules = useLoad(() => backend.listSchedules().then(listOf<Schedule>));
  const list = schedules.data;
  const load = schedules.reload;
  const [editing, setEditing] = useState<Schedule | 'new' | null>(null);
  const [history, setHistory] = useState<Schedule | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const stop = backend.onScheduleRun(() => load());
    return () => {
      live.current = false;
      stop();
    };
  }, []);

  const toggle = async (s: Schedule) => {
    try {
      await backend.updateSchedule(s.id, { enabled: !s.enabled });
      toast.push(`${s.name} ${s.enabled ? 'disabled' : 'enabled'}.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const runNow = async (s: Schedule) => {
    setRunning(s.id);
    try {
      const run: ScheduleRun = await backend.runScheduleNow(s.id);
      toast.push(`${s.name}: ${run?.message ?? ''}`, run?.ok ? 'ok' : 'bad');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setRunning(null);
    }
  };
  const remove = async (s: Schedule) => {
    const yes = await confirmDialog({ danger: true, message: `Delete schedule "${s.name}"? Its run history is removed too.`, confirmLabel: 'Delete' });
    if (!yes) return;
    try {
      await backend.removeSchedule(s.id);
      toast.push(`Deleted ${s.name}.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };

  const n = list?.length ?? 0;
  const newButton = (
    <button type="button" class="btn primary" onClick={() => setEditing('new')}>
      <PlusIcon size={15} /> New schedule
    </button>
  );
  return (
    <div class="bv-page bv-scheduler-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Scheduler</h1>
          <p class="bv-sub">
            {list === undefined ? 'Loading…' : `${n} schedule${n === 1 ? '' : 's'}`} · {GRACE_NOTE}
          </p>
        </div>
        <div class="bv-head-actions">{newButton}</div>
      </div>
      <div class="bv-stack">
        <Callout tone="cy">
          <div class="row">
            <ClockIcon size={15} />
            <span>
              <strong>{GRACE_NOTE}</strong> A run that comes due while the app is closed is recorded as <em>missed</em> (never executed late beyond a 5-minute grace).
            </span>
          </div>
        </Callout>
        <ListPage
          load={schedules}
          emptyCard
          empty={<EmptyState title="No schedules yet" hint="Add one to run a server script or a Cloudflare action on a cadence." action={newButton} />}
          tableClass="bv-schedule-table"
          cols={['Name', 'Targets', 'Cadence', 'Next run', 'Last run', 'Enabled', null]}
          row={(s) => {
            const cf = s.kind === 'cloudflare';
            const last = s.lastRun ? runTone(s.lastRun) : null;
            return (
              <tr key={s.id} data-schedule={s.id}>
                <td>
                  <div class="row">
                    <strong>{s.name}</strong>
                    {cf ? <span class="pill cy">Cloudflare</span> : <span class="pill">Server command</span>}
                  </div>
                  {cf && <div class="mut mono bv-small">{actionText(s)}</div>}
                </td>
                <td class="mut mono">{targetsText(s)}</td>
                <td class="mut mono">{cadenceText(s.cadence)}</td>
                <NextRun schedule={s} />
                <td>
                  {last ? (
                    <div class="row">
                      <DotPill tone={last[0]}>{last[1]}</DotPill>
                      <span class="mut mono bv-small">{localDateTime(s.lastRun!.at)}</span>
                    </div>
                  ) : (
                    <DotPill>never ran</DotPill>
                  )}
                </td>
                <td>
                  <Switch on={s.enabled} onLabel="Disable schedule" offLabel="Enable schedule" onToggle={() => toggle(s)} />
                </td>
                <td>
                  <div class="row bv-row-actions">
                    <button type="button" class="btn sm" disabled={running === s.id} onClick={() => runNow(s)}>
                      <PlayIcon size={12} /> {running === s.id ? 'Running…' : 'Run now'}
                    </button>
                    <button type="button" class="btn sm ghost" onClick={() => setHistory(s)}>
                      History
                    </button>
                    <EditDelete name={s.name} onEdit={() => setEditing(s)} onDelete={() => remove(s)} />
                  </div>
                </td>
              </tr>
            );
          }}
        />
      </div>
      {editing !== null && (
        <ScheduleEditor
          schedule={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            load();
          }}
        />
      )}
      {history && <RunHistoryDialog schedule={history} onClose={() => setHistory(null)} />}
    </div>
  );
}

function Chips<T extends { id: string }>({ items, ticked, label, onToggle }: { items: T[]; ticked: string[]; label: (t: T) => preact.ComponentChildren; onToggle(id: string): void }) {
  return (
    <div class="row wrap bv-pick-chips">
      {items.map((it) => (
        <label key={it.id} class="bv-check bv-pick-chip">
          <input type="checkbox" checked={ticked.includes(it.id)} onChange={() => onToggle(it.id)} />
          {label(it)}
        </label>
      ))}
    </div>
  );
}

export function ScheduleEditor({ schedule, onClose, onSaved }: { schedule: Schedule | null; onClose(): void; onSaved(): void }) {
  const toast = useToast();
  const ed = useEditor<Draft>(() => draftOf(schedule), onClose);
  const { draft: d, set, close } = ed;
  const servers = useLoad(() => backend.listServers().then(listOf<Server>, () => [])).data ?? [];
  const zones = useLoad(() => backend.listZones().then(listOf<CfZone>));
  const save = async () => {
    const built = buildInput(d, schedule ? schedule.enabled : true, Date.now());
    if (built.error) {
      ed.setError(built.error);
      return;
    }
    const input = built.input;
    const sent = await ed.save(async () => {
      if (schedule) await backend.updateSchedule(schedule.id, input);
      else await backend.addSchedule(input);
      toast.push(savedText(schedule !== null, input.name), 'ok');
    });
    if (sent) onSaved();
  };
  const server = d.kind === 'server-command';
  return (
    <Modal
      wide
      title={schedule ? `Edit schedule — ${schedule.name}` : 'New schedule'}
      onClose={close}
      foot={<SaveFoot saving={ed.saving} label={schedule ? 'Save changes' : 'Add schedule'} onCancel={close} onSave={save} />}
    >
      <div class="bv-stack bv-schedule-editor">
        {ed.error && <Callout tone="bad">{ed.error}</Callout>}
        <Field label="Name">
          <input class="inp" placeholder="e.g. Nightly log rotate" value={d.name} onInput={(e) => set({ name: e.currentTarget.value })} />
        </Field>
        <div class="field">
          <span class="bv-lbl">What runs</span>
          <div class="row">
            <button type="button" class={`btn sm ${server ? 'primary' : 'ghost'}`} onClick={() => set({ kind: 'server-command' })}>
              Server command
            </button>
            <button type="button" class={`btn sm ${!server ? 'primary' : 'ghost'}`} onClick={() => set({ kind: 'cloudflare' })}>
              Cloudflare action
            </button>
          </div>
        </div>
        {server ? (
          <>
            <div class="field">
              <span class="bv-lbl">Target servers ({d.serverIds.length} selected)</span>
              {servers.length === 0 ? (
                <p class="mut">No servers yet — add one on the Servers page first.</p>
              ) : (
                <Chips
                  items={servers}
                  ticked={d.serverIds}
                  onToggle={(id) => set({ serverIds: toggleId(d.serverIds, id) })}
                  label={(s) => (
                    <>
                      <span>{s.name}</span> <span class="mut mono bv-small">{s.host}</span>
                    </>
                  )}
                />
              )}
            </div>
            <Field label="Shell script">
              <textarea class="inp mono" rows={7} placeholder={'#!/bin/sh\napt-get update && apt-get -y upgrade'} value={d.script} onInput={(e) => set({ script: e.currentTarget.value })} />
            </Field>
          </>
        ) : (
          <>
            <div class="row wrap">
              <Field label="Action">
                <select class="inp" value={d.action} onChange={(e) => set({ action: e.currentTarget.value })}>
                  {BATCH_OPS.map(([op, label]) => (
                    <option key={op} value={op}>
                      {label}
                    </option>
                  ))}
                  <option value="set-ssl">Set SSL mode</option>
                </select>
              </Field>
              {d.action === 'set-ssl' && (
                <Field label="SSL mode">
                  <select class="inp" value={d.sslMode} onChange={(e) => set({ sslMode: e.currentTarget.value })}>
                    {SSL_MODES.map(([v, label]) => (
                      <option key={v} value={v}>
                        {label}
                      </option>
                    ))}
                  </select>
                </Field>
              )}
            </div>
            <div class="field">
              <span class="bv-lbl">Target zones ({d.zoneIds.length} selected)</span>
              {zones.error !== null ? (
                <Callout tone="bad">{zones.error}</Callout>
              ) : zones.data === undefined ? (
                <p class="mut">Loading zones…</p>
              ) : zones.data.length === 0 ? (
                <p class="mut">No zones — connect a Cloudflare account with a token first.</p>
              ) : (
                <Chips items={zones.data} ticked={d.zoneIds} onToggle={(id) => set({ zoneIds: toggleId(d.zoneIds, id) })} label={(z) => <span>{z.name}</span>} />
              )}
            </div>
          </>
        )}
        <div class="field">
          <span class="bv-lbl">Cadence</span>
          <div class="row wrap">
            <Field label="Repeat">
              <select class="inp" value={d.repeat} onChange={(e) => set({ repeat: e.currentTarget.value })}>
                <option value="once">Once</option>
                <option value="interval">Interval</option>
                <option value="daily">Daily</option>
                <option value="weekly">Weekly</option>
              </select>
            </Field>
            {d.repeat === 'once' && (
              <Field label="Run at">
                <input class="inp" type="datetime-local" value={d.runAt} onInput={(e) => set({ runAt: e.currentTarget.value })} />
              </Field>
            )}
            {d.repeat === 'interval' && (
              <Field label={`Every ${d.everyMin} minutes`}>
                <input class="inp" type="number" min={1} value={d.everyMin} onInput={(e) => set({ everyMin: e.currentTarget.value })} />
              </Field>
            )}
            {d.repeat === 'weekly' && (
              <Field label="Weekday">
                <select class="inp" value={d.weekday} onChange={(e) => set({ weekday: e.currentTarget.value })}>
                  {WEEKDAYS.map((w, i) => (
                    <option key={w} value={String(i)}>
                      {w}
                    </option>
                  ))}
                </select>
              </Field>
            )}
            {(d.repeat === 'daily' || d.repeat === 'weekly') && (
              <Field label="Time (24h)">
                <input class="inp" type="time" value={d.time} onInput={(e) => set({ time: e.currentTarget.value })} />
              </Field>
            )}
          </div>
          <p class="mut bv-small">Daily/weekly times are local. Schedules run only while the app is open — a run missed by more than 5 minutes is skipped and recorded as missed.</p>
        </div>
      </div>
    </Modal>
  );
}

export function RunHistoryDialog({ schedule, onClose }: { schedule: Schedule; onClose(): void }) {
  const history = useLoad(() => backend.listScheduleRuns(schedule.id).then(listOf<ScheduleRun>), [schedule.id]);
  const [open, flip] = useOpenRows();
  useEffect(
    () =>
      backend.onScheduleRun((run: ScheduleRun) => {
        if (run?.scheduleId === schedule.id) history.reload();
      }),
    [schedule.id],
  );
  return (
    <Modal
      wide
      title={`Run history — ${schedule.name}`}
      onClose={onClose}
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          Close
        </button>
      }
    >
      <ListPage
        load={history}
        loadingText="Loading…"
        empty={<EmptyState title="No runs yet" hint="Use Run now, or wait for the next scheduled run (the app must stay open)." />}
        tableClass="bv-run-table"
        cols={[null, 'Started', 'Duration', 'Status', 'Message']}
        row={(r) => {
          const has = (r.results ?? []).length > 0;
          const isOpen = open.has(r.id);
          const [tone, text] = runTone(r);
          const rows = [
            <tr key={r.id} data-run={r.id} style={{ cursor: has ? 'pointer' : undefined }} onClick={() => has && flip(r.id)}>
              <td class="mut">{has ? (isOpen ? '▾' : '▸') : ''}</td>
              <td class="mono tnum">{localDateTime(r.startedAt)}</td>
              <td class="mono tnum">{runDuration(r)}</td>
              <td>
                <DotPill tone={tone}>{text}</DotPill>
              </td>
              <td class="mut">{r.message}</td>
            </tr>,
          ];
          if (has && isOpen)
            rows.push(
              <tr key={`${r.id}-results`} class="bv-run-results">
                <td />
                <td colSpan={4}>
                  <table class="bv-tbl">
                    <thead>
                      <tr>
                        <th>Target</th>
                        <th>Status</th>
                        <th>Detail</th>
                      </tr>
                    </thead>
                    <tbody>
                      {(r.results ?? []).map((t, i) => (
                        <tr key={i}>
                          <td class="mono">{t.target}</td>
                          <td>{t.ok ? <span class="pill ok">ok</span> : <span class="pill bad">failed</span>}</td>
                          <td class="mut mono bv-small">{t.detail}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </td>
              </tr>,
            );
          return rows;
        }}
      />
    </Modal>
  );
}
