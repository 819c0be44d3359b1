// The credential vault: list, add, edit and delete credentials (secrets go to the core and are never
// shown back), and the pinned SSH host keys on a second tab.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { readoutsChanged } from '../../app/readouts';
import type { Authentication, KnownHost } from '../../app/records';
import { errorSentence, errorText } from '../../components/format';
import { KeyIcon, LockIcon, PlusIcon, TrashIcon } from '../../components/icons';
import { ListPage, listOf, useEditor, useLoad } from '../../components/lists';
import { Callout, confirmDialog, EmptyState, Field, Modal, SaveFoot, useToast } from '../../components/ui';
import { WorkspacePanel, WorkspaceTabs } from '../../components/WorkspaceTabs';
import { DamagedPinFile } from './DamagedPinFile';
import { AUTH_KINDS, emptyAuthForm, hintFieldFor, kindOf, looksLikePrivateKey, secretLabelFor, type AuthForm } from './kinds';
import { privateKeyInfo } from './keyInfo';
import './auth.css';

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
  const auths = useLoad(() => backend.listAuths().then(listOf<Authentication>));
  // Which stored secrets this installation cannot read; none known when the core cannot say.
  const unreadableIds = useLoad(() => backend.unreadableSecrets().then(listOf<string>, () => []));
  const unreadable = unreadableIds.data ?? [];
  const list = auths.data;
  const [editing, setEditing] = useState<Authentication | 'new' | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);

  const load = () => {
    auths.reload();
    unreadableIds.reload();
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
      readoutsChanged();
      toast.push(`Authentication "${a.name}" deleted.`, 'ok');
      load();
    } catch (e) {
      toast.push(errorSentence(e, 'Failed to delete authentication.'), 'bad');
    } finally {
      setDeleting((cur) => (cur === a.id ? null : cur));
    }
  };

  const n = unreadable.length;
  const addButton = (
    <button type="button" class="btn primary" onClick={() => setEditing('new')}>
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
              <strong>{n === 1 ? `${n} entry needs its secret re-entered.` : `${n} entries need its secret re-entered.`}</strong> This copy of Brevane cannot read what was stored in the system
              keyring before: the keyring was reset or replaced, or the secrets were stored by another installation. Nothing else was lost: your servers, tags and schedules are
              intact. Use <strong>Edit</strong> on each entry marked below and paste the secret again.
            </Callout>
          )}
          <ListPage
            load={auths}
            failure="Failed to load authentications"
            loadingText="Loading authentications…"
            loadingClass="bv-sub"
            emptyCard
            empty={<EmptyState title="No authentications yet" hint="Add an SSH key, password, or API token to start connecting servers and integrations." action={addButton} />}
            cols={['Name', 'Kind', 'Hint', 'Added', null]}
            row={(a) => {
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
                      <button type="button" class="btn sm ghost" title="Edit authentication" onClick={() => setEditing(a)}>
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
            }}
          />
        </div>
      </WorkspacePanel>
      <WorkspacePanel label="Known hosts" active={tab === 'hosts'}>
        <KnownHosts onCount={setHostCount} />
      </WorkspacePanel>
      {editing !== null && (
        <AuthEditor
          auth={editing === 'new' ? null : editing}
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

// The add/edit dialog: the secret goes to the vault and is never shown back, so an edit starts blank.
function AuthEditor({ auth, onClose, onSaved }: { auth: Authentication | null; onClose(): void; onSaved(): void }) {
  const toast = useToast();
  const ed = useEditor<AuthForm>(() => (auth ? { name: auth.name, kind: auth.kind, hint: auth.hint ?? '', secret: '' } : emptyAuthForm()), onClose);
  const form = ed.draft;
  const editId = auth?.id ?? null;
  const [reading, setReading] = useState(false);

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
      ed.set({ secret: text });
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
    const sent = await ed.save(
      async () => {
        if (editId) {
          await backend.updateAuth(editId, form);
          toast.push(`Authentication "${form.name}" updated.`, 'ok');
        } else {
          await backend.addAuth(form);
          toast.push(`Authentication "${form.name}" saved to vault.`, 'ok');
        }
      },
      (text) => toast.push(text, 'bad'),
    );
    if (sent) {
      readoutsChanged();
      onSaved();
    }
  };

  const sshLike = form.kind === 'ssh-key' || form.kind === 'password';
  const hintField = hintFieldFor(form.kind);
  return (
    <Modal
      title={editId ? 'Edit authentication' : 'Add authentication'}
      onClose={ed.close}
      foot={<SaveFoot saving={ed.saving} label={editId ? 'Save changes' : 'Save to vault'} onCancel={ed.close} onSave={save} />}
    >
      {/* Enter in a one-line field saves, as in a form; the key text area keeps its new lines. */}
      <div class="bv-auth-form" onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && e.target instanceof HTMLInputElement && !ed.saving && (e.preventDefault(), save())}>
        <Field label="Name">
          <input class="inp" placeholder="e.g. prod-fleet SSH key" value={form.name} onInput={(e) => ed.set({ name: (e.target as HTMLInputElement).value })} />
        </Field>
        <Field label="Kind">
          <select class="inp" value={form.kind} onChange={(e) => ed.set({ kind: (e.target as HTMLSelectElement).value })}>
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
          <input class="inp" placeholder={hintField.placeholder} value={form.hint} onInput={(e) => ed.set({ hint: (e.target as HTMLInputElement).value })} />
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
            <LoadedKey text={form.secret} onReplace={() => ed.set({ secret: '' })} />
          ) : form.kind === 'ssh-key' ? (
            <textarea
              class="inp bv-auth-secret mono"
              rows={4}
              aria-label={secretLabelFor(form.kind)}
              spellcheck={false}
              autocomplete="off"
              placeholder={editId ? 'Leave blank to keep the current secret' : '-----BEGIN OPENSSH PRIVATE KEY-----'}
              value={form.secret}
              onInput={(e) => ed.set({ secret: (e.target as HTMLTextAreaElement).value })}
            />
          ) : (
            <SecretInput
              label={secretLabelFor(form.kind)}
              placeholder={editId ? 'Leave blank to keep the current secret' : form.kind === 'password' ? 'The account password' : 'Paste the token / secret'}
              value={form.secret}
              onInput={(v) => ed.set({ secret: v })}
            />
          )}
          <span class="bv-hint">
            Stored encrypted in the vault; never shown again.
            {form.kind === 'ssh-key' ? ' The file is read once, here — the app does not keep a path to it.' : ''}
          </span>
        </div>
      </div>
    </Modal>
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
  const hosts = useLoad(() => backend.listKnownHosts().then(listOf<KnownHost>));
  const [removing, setRemoving] = useState<string | null>(null);
  useEffect(() => {
    if (hosts.data) onCount(hosts.data.length);
  }, [hosts.data]);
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
      hosts.reload();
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
      <ListPage
        load={hosts}
        failure="Failed to load known hosts"
        between={<DamagedPinFile error={hosts.error} onDone={hosts.reload} />}
        loadingText="Loading known hosts…"
        loadingClass="bv-sub"
        emptyCard
        empty={<EmptyState title="No pinned hosts yet" hint="A pin is recorded automatically the first time this app connects to a host over SSH." />}
        cols={['Host', 'Algorithm', 'Fingerprint', 'Added', null]}
        row={(k) => {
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
        }}
      />
    </div>
  );
}
