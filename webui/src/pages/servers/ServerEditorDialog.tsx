// The add and edit dialog of the fleet page: identity, labels, access methods with credentials, jump
// host, metric source, database engine and the sandbox mark.
import { useState } from 'preact/hooks';
import { defaultPollSec, defaultSshPort } from '../../app/settings';
import { Callout, Field, Modal } from '../../components/ui';
import {
  buildServerInput,
  canSubmit,
  DATABASE_ENGINES,
  EDITOR_PROTOCOLS,
  initialForm,
  jumpCandidates,
  kindsFor,
  METRIC_SOURCES,
  OS_VALUES,
  protocolsWithoutCredential,
  providerOptions,
  type EditorForm,
} from './editor';
import type { Server } from './fleet';
import type { Credential } from '../../app/records';
export type { Credential } from '../../app/records';

const val = (e: Event) => (e.target as HTMLInputElement).value;

export function ServerEditorDialog(props: {
  credentials: Credential[];
  servers: Server[];
  server?: Server;
  onClose(): void;
  onSubmit(input: Record<string, unknown>): Promise<void> | void;
}) {
  const editing = props.server;
  const [f, setF] = useState<EditorForm>(() => initialForm(editing, defaultSshPort(), defaultPollSec()));
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<EditorForm>) => setF((old) => ({ ...old, ...patch }));
  const setRow = (p: (typeof EDITOR_PROTOCOLS)[number], patch: Partial<EditorForm['access']['ssh']>) =>
    setF((old) => ({ ...old, access: { ...old.access, [p]: { ...old.access[p], ...patch } } }));
  const others = (editing?.access ?? []).filter((a) => !(EDITOR_PROTOCOLS as readonly string[]).includes(a.protocol));
  const submit = async () => {
    if (!canSubmit(f) || busy) return;
    setBusy(true);
    try {
      await props.onSubmit(buildServerInput(f, editing));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      wide
      className="bv-editor-modal"
      title={editing ? `Edit server — ${editing.name}` : 'Add server'}
      onClose={props.onClose}
      foot={
        <>
          <button type="button" class="btn" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={!canSubmit(f) || busy} onClick={submit}>
            {editing ? 'Save changes' : 'Add server'}
          </button>
        </>
      }
    >
      <div class="bv-form-grid">
        <Field label="Name">
          <input class="inp" placeholder="web-02" value={f.name} onInput={(e) => set({ name: val(e) })} />
        </Field>
        <Field label="Host">
          <input class="inp mono" placeholder="203.0.113.40" value={f.host} onInput={(e) => set({ host: val(e) })} />
        </Field>
        <Field label="Group">
          <input class="inp" placeholder="Production" value={f.group} onInput={(e) => set({ group: val(e) })} />
        </Field>
        <Field label="OS">
          <select class="inp" value={f.os} onChange={(e) => set({ os: val(e) })}>
            {OS_VALUES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Tags (comma separated)">
          <input class="inp" placeholder="prod, nginx" value={f.tags} onInput={(e) => set({ tags: val(e) })} />
        </Field>
        <Field label="Cloud provider (optional)">
          <select class="inp" value={f.cloudProvider} onChange={(e) => set({ cloudProvider: val(e) })}>
            <option value="">Self-hosted / unspecified</option>
            {providerOptions(editing?.cloudProvider).map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Machine type (optional)" className="span2">
          <input class="inp" placeholder="Provider instance or VM type" value={f.instanceType} onInput={(e) => set({ instanceType: val(e) })} />
        </Field>
      </div>
      <p class="mut bv-note">Inventory details only. No cloud account or credentials are connected.</p>
      <div class="field">
        <span class="bv-lbl">Access</span>
        <div class="bv-access-rows">
          {EDITOR_PROTOCOLS.map((p) => {
            const r = f.access[p];
            const kinds = kindsFor(p);
            return (
              <div class="bv-access-row" key={p}>
                <label class="bv-check">
                  <input type="checkbox" checked={r.on} onChange={(e) => setRow(p, { on: (e.target as HTMLInputElement).checked })} />
                  {p.toUpperCase()}
                </label>
                {r.on && (
                  <>
                    <input class="inp sm bv-port" type="number" placeholder="port" aria-label={`${p.toUpperCase()} port`} value={r.port} onInput={(e) => setRow(p, { port: val(e) })} />
                    <select class="inp sm" aria-label={`${p.toUpperCase()} credential`} value={r.authId} onChange={(e) => setRow(p, { authId: val(e) })}>
                      <option value="">Bind authentication later</option>
                      {props.credentials
                        .filter((c) => kinds.includes(c.kind))
                        .map((c) => (
                          <option key={c.id} value={c.id}>
                            {c.name}
                          </option>
                        ))}
                    </select>
                  </>
                )}
              </div>
            );
          })}
          {(() => {
            const bare = protocolsWithoutCredential(f, props.credentials);
            return (
              bare.length > 0 && (
                <p class="mut bv-note bv-no-credential">
                  No {bare.map((p) => p.toUpperCase()).join(' or ')} credential is stored yet. Add one under Authentications (a password or an SSH key), then bind it
                  here or later in the server's Access card.
                </p>
              )
            );
          })()}
          {others.length > 0 && (
            <p class="mut bv-note">
              Also kept unchanged: {others.map((a) => `${a.protocol.toUpperCase()} on port ${a.port}`).join(', ')}. Edit these in the server's Access card.
            </p>
          )}
        </div>
      </div>
      <Field label="Reach via jump host (optional)">
        <select class="inp" value={f.jumpServerId} onChange={(e) => set({ jumpServerId: val(e) })}>
          <option value="">None — connect directly</option>
          {jumpCandidates(props.servers, editing?.id).map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
        <span class="bv-hint">
          SSH to this server first hops through the selected server (which needs its own SSH access + bound credential). Nested jump hosts aren't supported.
        </span>
      </Field>
      <div class="bv-form-grid">
        <Field label="Metric source">
          <select class="inp" value={f.metricSource} onChange={(e) => set({ metricSource: val(e) })}>
            {METRIC_SOURCES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Interval (s)">
          <input class="inp" type="number" min={5} value={f.pollIntervalSec} onInput={(e) => set({ pollIntervalSec: val(e) })} />
        </Field>
      </div>
      <Field label="Database engine (optional)">
        <select class="inp" value={f.dbEngine} onChange={(e) => set({ dbEngine: val(e) })}>
          <option value="">Not a database server</option>
          {DATABASE_ENGINES.map((d) => (
            <option key={d.key} value={d.key}>
              {d.label}
              {d.managed ? ' — managed/cloud' : ''}
            </option>
          ))}
        </select>
        <span class="bv-hint">
          Marks this as a DB server and adds the Database test (a ready per-engine query benchmark over SSH). Managed/cloud engines need an endpoint + credentials — coming in a later release.
        </span>
      </Field>
      <label class="bv-check">
        <input type="checkbox" checked={f.isSandbox} onChange={(e) => set({ isSandbox: (e.target as HTMLInputElement).checked })} />
        This is a disposable sandbox/test server
      </label>
      {f.isSandbox && <Callout tone="bad">Not a production server — commands may leave it completely unstable (that is the point).</Callout>}
    </Modal>
  );
}
