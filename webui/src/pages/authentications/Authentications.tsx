// The credential vault: list, add, edit and delete credentials (secrets go to the core and are never
// shown back), and the pinned SSH host keys on a second tab.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorSentence, errorText } from '../../components/format';
import { KeyIcon, LockIcon, PlusIcon, TrashIcon } from '../../components/icons';
import { Callout, confirmDialog, EmptyState, Field, Modal, useToast } from '../../components/ui';
import { WorkspacePanel, WorkspaceTabs } from '../../components/WorkspaceTabs';
import { DamagedPinFile } from './DamagedPinFile';
import { AUTH_KINDS, emptyAuthForm, hintFieldFor, kindOf, looksLikePrivateKey, secretLabelFor, type AuthForm } from './kinds';
import { privateKeyInfo } from './keyInfo';
import './auth.css';

interface Authentication {
  id: string;
  name: string;
  kind: string;
  hint?: string;
  addedAt?: string;
}
interface KnownHost {
  host: string;
  port: number;
  algorithm: string;
  fingerprint: string;
  addedAt?: string;
}

const localDate = (iso?: string, withTime = false) => {
  if (!iso) return '—';
  const d = new Date(iso);
  if (!Number.isFinite(d.getTime())) return '—';
  return withTime ? d.toLocaleString() : d.toLocaleDateString();
};

export default function AuthenticationsPage(_props: Record<string, unknown>) {
  const toast = useToast();
  const [tab, setTab] = useState('credentials');
  const [hostCount, setHostCount] = useState<number | undefined>(undefined);
  const [list, setList] = useState<Authentication[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [unreadable, setUnreadable] = useState<string[]>([]);
  const [dialog, setDialog] = useState(false);
  const [editId, setEditId] = useState<string | null>(null);
  const [form, setForm] = useState<AuthForm>(emptyAuthForm);
  const [saving, setSaving] = useState(false);
  const [reading, setReading] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);

  const load = () => {
    setError(null);
    backend.listAuths().then(
      (l: Authentication[]) => setList(Array.isArray(l) ? l : []),
      (e: unknown) => setError(errorText(e)),
    );
    backend.unreadableSecrets().then(
      (ids: string[]) => setUnreadable(Array.isArray(ids) ? ids : []),
      () => setUnreadable([]),
    );
  };
  useEffect(load, []);

  const openNew = () => {
    setEditId(null);
    setForm(emptyAuthForm());
    setDialog(true);
  };
  const openEdit = (a: Authentication) => {
    setEditId(a.id);
    setForm({ name: a.name, kind: a.kind, hint: a.hint ?? '', secret: '' });
    setDialog(true);
  };
  const close = () => {
    if (saving) return;
    setDialog(false);
    setEditId(null);
    setForm(emptyAuthForm());
  };

  const browse = async () => {
    setReading(true);
    try {
      const path = await backend.pickOpenPath({ title: 'Choose a private key', start: 'ssh' });
      if (!path) return;
      if (path.endsWith('.pub')) {
        toast.push('That is the public half. Pick the file without .pub — the private key.', 'bad');
        return;
      }
      const text = String(await backend.readPickedTextFile(path));
      if (!looksLikePrivateKey(text)) {
        toast.push('That file does not look like a private key.', 'bad');
        return;
      }
      setForm((f) => ({ ...f, secret: text }));
      toast.push('Key loaded — save it to the vault.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setReading(false);
    }
  };

  const save = async () => {
    if (form.name.trim() === '') {
      toast.push('Name is required.', 'warn');
      return;
    }
    if (!editId && form.secret.trim() === '') {
      toast.push('A secret (key / password / token) is required.', 'warn');
      return;
    }
    setSaving(true);
    try {
      if (editId) {
        await backend.updateAuth(editId, form);
        toast.push(`Authentication "${form.name}" updated.`, 'ok');
      } else {
        await backend.addAuth(form);
        toast.push(`Authentication "${form.name}" saved to vault.`, 'ok');
      }
      setDialog(false);
      setEditId(null);
      setForm(emptyAuthForm());
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setSaving(false);
    }
  };

  const remove = async (a: Authentication) => {
    const ok = await confirmDialog({
      message: `Delete authentication "${a.name}"? Anything still referencing it will lose access.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!ok) return;
    setDeleting(a.id);
    try {
      await backend.removeAuth(a.id);
      toast.push(`Authentication "${a.name}" deleted.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorSentence(e, 'Failed to delete authentication.'), 'bad');
    } finally {
      setDeleting((cur) => (cur === a.id ? null : cur));
    }
  };

  const n = unreadable.length;
  const sshLike = form.kind === 'ssh-key' || form.kind === 'password';
  const hintField = hintFieldFor(form.kind);
  const addButton = (
    <button type="button" class="btn primary" onClick={openNew}>
      <PlusIcon size={15} /> Add authentication
    </button>
  );

  return (
    <div class="bv-page bv-auth-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Authentications</h1>
          <p class="bv-sub">The credential vault — reused across servers and integrations.</p>
        </div>
        <div class="bv-head-actions">{addButton}</div>
      </div>
      <WorkspaceTabs
        label="Authentications"
        active={tab}
        onChange={setTab}
        tabs={[
          {
            id: 'credentials',
            label: 'Credentials',
            badge: n > 0 ? `${n} need attention` : list ? String(list.length) : undefined,
            tone: n > 0 ? 'warn' : undefined,
            info: 'Credentials are stored in the local vault; servers reference them.',
          },
          {
            id: 'hosts',
            label: 'Known hosts',
            badge: hostCount !== undefined ? String(hostCount) : undefined,
            info: 'Pinned SSH identities. Unpin only after verifying a legitimate host key change.',
          },
        ]}
      />
      <WorkspacePanel label="Credentials" active={tab === 'credentials'}>
        <div class="bv-stack bv-auth-panel">
          <Callout tone="cy">
            Credentials entered here are stored encrypted in the vault and never shown again. Servers reference them for SSH / VNC / RDP access, and integrations (like Cloudflare) reference them
            for API calls — enter each secret once, reuse it everywhere.
          </Callout>
          {n > 0 && (
            <Callout>
              <strong>{n === 1 ? `${n} entry needs its secret re-entered.` : `${n} entries need its secret re-entered.`}</strong> This copy of Brevane cannot read what a previous install stored — the App
              Store and direct-download versions keep their secrets in separate places, and macOS does not hand them over between the two. Nothing else was lost: your servers, tags and schedules are
              intact. Use <strong>Edit</strong> on each entry marked below and paste the secret again.
            </Callout>
          )}
          {error !== null && <Callout tone="bad">Failed to load authentications: {error}</Callout>}
          {list === undefined && error === null && <p class="bv-sub">Loading authentications…</p>}
          {list !== undefined && list.length === 0 && (
            <div class="bv-card">
              <EmptyState title="No authentications yet" hint="Add an SSH key, password, or API token to start connecting servers and integrations." action={addButton} />
            </div>
          )}
          {list !== undefined && list.length > 0 && (
            <div class="bv-tw">
              <table class="bv-tbl">
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Kind</th>
                    <th>Hint</th>
                    <th>Added</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {list.map((a) => {
                    const k = kindOf(a.kind);
                    const needs = unreadable.includes(a.id);
                    return (
                      <tr key={a.id} class={needs ? 'bv-auth-needs' : undefined}>
                        <td>
                          <span class="row bv-auth-name">
                            <KeyIcon size={14} /> {a.name}
                            {needs && <span class="pill am">secret unreadable</span>}
                          </span>
                        </td>
                        <td>
                          <span class={`pill ${k.tone}`}>
                            <span class="dot" />
                            {k.label}
                          </span>
                        </td>
                        <td class="mut">{a.hint ? a.hint : '—'}</td>
                        <td class="mut mono tnum">{localDate(a.addedAt)}</td>
                        <td style={{ textAlign: 'right' }}>
                          <div class="row" style={{ justifyContent: 'flex-end' }}>
                            <button type="button" class="btn sm ghost" title="Edit authentication" onClick={() => openEdit(a)}>
                              Edit
                            </button>
                            <button type="button" class="btn sm danger" title="Delete authentication" disabled={deleting === a.id} onClick={() => remove(a)}>
                              <TrashIcon size={13} />
                              {deleting === a.id ? ' Deleting…' : ' Delete'}
                            </button>
                          </div>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
        </div>
      </WorkspacePanel>
      <WorkspacePanel label="Known hosts" active={tab === 'hosts'}>
        <KnownHosts onCount={setHostCount} />
      </WorkspacePanel>
      {dialog && (
        <Modal
          title={editId ? 'Edit authentication' : 'Add authentication'}
          onClose={close}
          foot={
            <>
              <button type="button" class="btn ghost" disabled={saving} onClick={close}>
                Cancel
              </button>
              <button type="button" class="btn primary" disabled={saving} onClick={save}>
                {saving ? 'Saving…' : editId ? 'Save changes' : 'Save to vault'}
              </button>
            </>
          }
        >
          <div class="bv-auth-form">
            <Field label="Name">
              <input class="inp" placeholder="e.g. prod-fleet SSH key" value={form.name} onInput={(e) => setForm({ ...form, name: (e.target as HTMLInputElement).value })} />
            </Field>
            <Field label="Kind">
              <select class="inp" value={form.kind} onChange={(e) => setForm({ ...form, kind: (e.target as HTMLSelectElement).value })}>
                {AUTH_KINDS.map((k) => (
                  <option key={k.kind} value={k.kind}>
                    {k.label}
                  </option>
                ))}
              </select>
            </Field>
            {sshLike && (
              <p class="bv-hint">
                Choose <strong>Password</strong> to log in with a username + password, or <strong>SSH key</strong> to paste a private key.
              </p>
            )}
            <Field label={hintField.label}>
              <input class="inp" placeholder={hintField.placeholder} value={form.hint} onInput={(e) => setForm({ ...form, hint: (e.target as HTMLInputElement).value })} />
            </Field>
            <div class="field">
              <span class="bv-lbl">
                {secretLabelFor(form.kind)}
                {editId ? ' (leave blank to keep)' : ''}
              </span>
              {form.kind === 'ssh-key' && (
                <div class="row bv-auth-browse">
                  <button type="button" class="btn sm" disabled={reading} onClick={browse}>
                    {reading ? 'Reading…' : 'Browse…'}
                  </button>
                  <span class="bv-hint">
                    Pick the key file — usually <span class="mono">~/.ssh/id_ed25519</span>, the one<em> without</em> <span class="mono">.pub</span>.
                  </span>
                </div>
              )}
              {form.kind === 'ssh-key' && looksLikePrivateKey(form.secret) ? (
                <LoadedKey text={form.secret} onReplace={() => setForm({ ...form, secret: '' })} />
              ) : form.kind === 'ssh-key' ? (
                <textarea
                  class="inp bv-auth-secret mono"
                  rows={4}
                  aria-label={secretLabelFor(form.kind)}
                  spellcheck={false}
                  autocomplete="off"
                  placeholder={editId ? 'Leave blank to keep the current secret' : '-----BEGIN OPENSSH PRIVATE KEY-----'}
                  value={form.secret}
                  onInput={(e) => setForm({ ...form, secret: (e.target as HTMLTextAreaElement).value })}
                />
              ) : (
                <SecretInput
                  label={secretLabelFor(form.kind)}
                  placeholder={editId ? 'Leave blank to keep the current secret' : form.kind === 'password' ? 'The account password' : 'Paste the token / secret'}
                  value={form.secret}
                  onInput={(v) => setForm({ ...form, secret: v })}
                />
              )}
              <span class="bv-hint">
                Stored encrypted in the vault; never shown again.
                {form.kind === 'ssh-key' ? ' The file is read once, here — the app does not keep a path to it.' : ''}
              </span>
            </div>
          </div>
        </Modal>
      )}
    </div>
  );
}

// A secret typed into one line: masked, with a toggle to check what was typed.
function SecretInput({ label, placeholder, value, onInput }: { label: string; placeholder: string; value: string; onInput(v: string): void }) {
  const [shown, setShown] = useState(false);
  return (
    <div class="row bv-auth-secret-row">
      <input
        class="inp bv-auth-secret"
        type={shown ? 'text' : 'password'}
        aria-label={label}
        autocomplete="new-password"
        spellcheck={false}
        placeholder={placeholder}
        value={value}
        onInput={(e) => onInput((e.target as HTMLInputElement).value)}
      />
      <button type="button" class="btn sm" aria-pressed={shown} aria-label={shown ? `Hide ${label.toLowerCase()}` : `Show ${label.toLowerCase()}`} onClick={() => setShown(!shown)}>
        {shown ? 'Hide' : 'Show'}
      </button>
    </div>
  );
}

// A private key once loaded or pasted: its type and fingerprint, never its text.
function LoadedKey({ text, onReplace }: { text: string; onReplace(): void }) {
  const info = privateKeyInfo(text);
  return (
    <div class="row bv-auth-key" role="status" aria-label="Loaded private key">
      <KeyIcon size={14} />
      <span class="bv-auth-key-text">
        <strong>{info ? `${info.type} private key` : 'Private key'}</strong>
        {info?.encrypted ? ' · passphrase-protected' : ''}
        <span class="mono bv-auth-fingerprint">{info?.fingerprint ?? 'No fingerprint can be read from this key format.'}</span>
      </span>
      <button type="button" class="btn sm" onClick={onReplace}>
        Replace
      </button>
    </div>
  );
}

function KnownHosts({ onCount }: { onCount(n: number): void }) {
  const toast = useToast();
  const [list, setList] = useState<KnownHost[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const load = () => {
    setError(null);
    backend.listKnownHosts().then(
      (l: KnownHost[]) => {
        const v = Array.isArray(l) ? l : [];
        setList(v);
        onCount(v.length);
      },
      (e: unknown) => setError(errorText(e)),
    );
  };
  useEffect(load, []);
  const unpin = async (k: KnownHost) => {
    const ok = await confirmDialog({
      title: 'Unpin host key',
      message: `Unpin ${k.host}:${k.port}? The next SSH connection to this host will trust whatever key it presents (trust-on-first-use again). Only do this after a legitimate reinstall of that host.`,
      confirmLabel: 'Unpin',
      danger: true,
    });
    if (!ok) return;
    const key = `${k.host}:${k.port}`;
    setRemoving(key);
    try {
      await backend.removeKnownHost(k.host, k.port);
      toast.push(`Unpinned ${key}.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setRemoving(null);
    }
  };
  return (
    <div class="bv-stack bv-auth-hosts">
      <div>
        <h2 class="bv-auth-h2">Known hosts</h2>
        <p class="bv-sub">
          Trust-on-first-use SSH host key pins. Every server, jump hop, and PVE/metrics connection pins the remote key on first contact; a later mismatch fails the connection instead of silently
          trusting it — unpin here only after a legitimate reinstall of the host.
        </p>
      </div>
      {error !== null && <Callout tone="bad">Failed to load known hosts: {error}</Callout>}
      <DamagedPinFile error={error} onDone={load} />
      {list === undefined && error === null && <p class="bv-sub">Loading known hosts…</p>}
      {list !== undefined && list.length === 0 && (
        <div class="bv-card">
          <EmptyState title="No pinned hosts yet" hint="A pin is recorded automatically the first time this app connects to a host over SSH." />
        </div>
      )}
      {list !== undefined && list.length > 0 && (
        <div class="bv-tw">
          <table class="bv-tbl">
            <thead>
              <tr>
                <th>Host</th>
                <th>Algorithm</th>
                <th>Fingerprint</th>
                <th>Added</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {list.map((k) => {
                const key = `${k.host}:${k.port}`;
                return (
                  <tr key={key}>
                    <td>
                      <span class="row mono">
                        <LockIcon size={14} /> {key}
                      </span>
                    </td>
                    <td class="mono mut">{k.algorithm}</td>
                    <td class="mono bv-auth-fingerprint">{k.fingerprint}</td>
                    <td class="mono mut tnum">{localDate(k.addedAt, true)}</td>
                    <td style={{ textAlign: 'right' }}>
                      <button
                        type="button"
                        class="btn sm danger"
                        title="Unpin — the next connection will trust whatever key it presents"
                        disabled={removing === key}
                        onClick={() => unpin(k)}
                      >
                        <TrashIcon size={13} />
                        {removing === key ? ' Unpinning…' : ' Unpin'}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
