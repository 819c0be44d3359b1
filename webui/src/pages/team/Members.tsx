// The local accounts of this installation, and who of them may reach which servers with what.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText, localDate } from '../../components/format';
import { DialogFoot, TableHead, refuse, useAction, useMounted } from '../../components/forms';
import { ListPage, listOf, useLoad } from '../../components/lists';
import { CopyIcon, PlusIcon, TrashIcon, UserIcon, WarningIcon } from '../../components/icons';
import { Callout, Card, confirmDialog, EmptyState, Field, Modal, useToast } from '../../components/ui';
import {
  FEATURES,
  inviteText,
  plural,
  roleLabel,
  toggled,
  userName,
  withLevel,
  type BrevaneStatus,
  type InviteHandout,
  type Level,
  type User,
  type UserAccess,
} from './team';

export function MembersTab() {
  const toast = useToast();
  const userList = useLoad(() => backend.listUsers().then(listOf<User>));
  const users = userList.data;
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);

  const remove = async (u: User) => {
    const ok = await confirmDialog({ message: `Remove user "${u.username}"?`, danger: true });
    if (!ok) return;
    setRemoving(u.id);
    try {
      await backend.removeUser(u.id);
      toast.push(`Removed ${u.username}.`, 'ok');
      userList.reload();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setRemoving(null);
    }
  };

  const addButton = (
    <button type="button" class="btn sm primary" onClick={() => setAdding(true)}>
      <PlusIcon size={14} /> Add user
    </button>
  );
  return (
    <div class="bv-stack bv-members-tab">
      <div class="row">
        <span class="mut">{users === undefined ? 'Loading…' : plural(users.length, 'user')}</span>
        <span class="spacer" />
        {addButton}
      </div>
      <ListPage
        load={userList}
        empty={<EmptyState title="No users yet" hint="Add the first user — they become admin automatically." action={addButton} />}
        frame="card"
        tableClass="bv-users-tbl"
        cols={['Username', 'Role', 'Added', '']}
        row={(u) => (
          <tr key={u.id} data-user={u.username}>
            <td>
              <span class="row bv-user-cell">
                <UserIcon size={14} /> {u.username}
              </span>
            </td>
            <td>
              <span class={`pill${u.role === 'admin' ? ' cy' : ''}`}>
                <span class="dot" /> {roleLabel(u.role)}
              </span>
            </td>
            <td class="mono mut tnum">{localDate(u.addedAt)}</td>
            <td class="bv-cell-actions">
              <button type="button" class="btn sm danger" disabled={removing === u.id} onClick={() => remove(u)}>
                <TrashIcon size={13} /> {removing === u.id ? 'Removing…' : 'Remove'}
              </button>
            </td>
          </tr>
        )}
      />
      {adding && (
        <AddUserDialog
          first={!users || users.length === 0}
          onClose={() => setAdding(false)}
          onAdded={() => {
            setAdding(false);
            userList.reload();
          }}
        />
      )}
    </div>
  );
}

function AddUserDialog({ first, onClose, onAdded }: { first: boolean; onClose: () => void; onAdded: () => void }) {
  const toast = useToast();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [role, setRole] = useState('member');
  const action = useAction();
  const { busy, error } = action;
  const close = () => {
    if (!busy) onClose();
  };
  const add = () => {
    return action.run(async () => {
      if (username.trim() === '' || password.trim() === '') return refuse('Username and password are required.');
      const u: User = await backend.addUser({ username: username.trim(), password, role });
      toast.push(`Added ${u.username} (${roleLabel(u.role)}).`, 'ok');
      onAdded();
    });
  };
  return (
    <Modal title="Add user" onClose={close} foot={<DialogFoot onCancel={close} cancelDisabled={busy} onConfirm={add} label="Add user" busyLabel="Adding…" busy={busy} />}>
      <div class="bv-stack">
        {error !== null && <Callout tone="bad">{error}</Callout>}
        {first && (
          <Callout tone="cy">
            This is the first user — it becomes <b>admin</b> automatically, regardless of the role picked below.
          </Callout>
        )}
        <Field label="Username">
          <input class="inp" type="text" placeholder="jane" value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
        </Field>
        <Field label="Password">
          <input
            class="inp"
            type="password"
            placeholder="stored in the OS keychain"
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </Field>
        <Field label="Role">
          <select class="inp" value={role} onChange={(e) => setRole(e.currentTarget.value)}>
            <option value="member">Member</option>
            <option value="admin">Admin</option>
          </select>
        </Field>
      </div>
    </Modal>
  );
}

interface ServerRef {
  id: string;
  name: string;
  host: string;
}

export function AccessGrantsCard({ status, users, servers, onChanged }: { status: BrevaneStatus; users: User[]; servers: ServerRef[]; onChanged: () => void }) {
  const toast = useToast();
  const [editing, setEditing] = useState<User | null>(null);
  const [handout, setHandout] = useState<InviteHandout | null>(null);
  const teammates = users.filter((u) => u.role !== 'admin');
  const grantOf = (id: string) => status.access.find((g) => g.userId === id);
  const invite = async (u: User) => {
    try {
      const h: InviteHandout = await backend.issueInvite(u.id);
      setHandout(h);
      onChanged();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  return (
    <Card title="Who can reach what" sub="A teammate sees the servers you grant and nothing else." className="bv-grants-card">
      {teammates.length === 0 ? (
        <EmptyState title="No teammates yet" hint="Add a user under Members first, then grant them servers here." />
      ) : (
        <table class="bv-tbl">
          <TableHead cols={['User', 'Servers', 'Can', '']} />
          <tbody>
            {teammates.map((u) => {
              const g = grantOf(u.id);
              const count = g?.serverIds?.length ?? 0;
              const features = g?.features ?? [];
              return (
                <tr key={u.id} data-user={u.username}>
                  <td>{userName(u)}</td>
                  <td class="mut">{count === 0 ? 'none' : `${count} of ${servers.length}`}</td>
                  <td>
                    {g?.level === 'write' ? <span class="pill am">read + write</span> : <span class="pill">read only</span>}
                    <div class="mut bv-small">{features.length ? features.join(', ') : 'no features granted'}</div>
                  </td>
                  <td class="bv-cell-actions">
                    <button type="button" class="btn sm ghost" onClick={() => setEditing(u)}>
                      Grant
                    </button>
                    <button type="button" class="btn sm" disabled={count === 0} onClick={() => invite(u)}>
                      Invite
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {editing && (
        <AccessEditorDialog
          user={editing}
          grant={grantOf(editing.id)}
          servers={servers}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            onChanged();
            toast.push('Access updated.', 'ok');
          }}
        />
      )}
      {handout && <InviteDialog handout={handout} onClose={() => setHandout(null)} />}
    </Card>
  );
}

export function AccessEditorDialog({
  user,
  grant,
  servers,
  onClose,
  onSaved,
}: {
  user: User;
  grant: UserAccess | undefined;
  servers: ServerRef[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const [serverIds, setServerIds] = useState<string[]>(grant?.serverIds ?? []);
  const [level, setLevelState] = useState<Level>(grant?.level === 'write' ? 'write' : 'read');
  const [features, setFeatures] = useState<string[]>(grant?.features ?? []);
  const action = useAction();
  const { busy, error } = action;
  const setLevel = (l: Level) => {
    setLevelState(l);
    setFeatures((f) => withLevel(f, l));
  };
  const save = () =>
    action.run(async () => {
      await backend.setUserAccess(user.id, serverIds, level, features);
      onSaved();
    });
  return (
    <Modal
      wide
      title={`What ${userName(user)} can reach`}
      onClose={onClose}
      className="bv-access-editor"
      foot={<DialogFoot onCancel={onClose} onConfirm={save} label="Save" busyLabel="Saving…" busy={busy} />}
    >
      <div class="bv-stack">
        <div class="field" role="group" aria-label="Level">
          <span class="bv-lbl">Level</span>
          <div class="row">
            <button type="button" class={`btn sm ${level === 'read' ? 'primary' : 'ghost'}`} aria-pressed={level === 'read'} onClick={() => setLevel('read')}>
              Read only
            </button>
            <button type="button" class={`btn sm ${level === 'write' ? 'primary' : 'ghost'}`} aria-pressed={level === 'write'} onClick={() => setLevel('write')}>
              Read + write
            </button>
          </div>
        </div>
        <div class="field" role="group" aria-label="Features">
          <span class="bv-lbl">Features</span>
          {FEATURES.map((f) => {
            const locked = f.needsWrite && level === 'read';
            return (
              <label key={f.key} class={`bv-check-row${locked ? ' locked' : ''}`}>
                <input
                  type="checkbox"
                  name={f.key}
                  checked={features.includes(f.key)}
                  disabled={locked}
                  onChange={(e) => setFeatures((list) => toggled(list, f.key as string, e.currentTarget.checked))}
                />
                <span>{f.label}</span>
                {f.needsWrite && <span class="mut bv-small">write access</span>}
                {f.key === 'files' && level === 'read' && <span class="mut bv-small">read-only, host-proxied</span>}
              </label>
            );
          })}
        </div>
        <p class="mut bv-small">
          A new member has no feature access until you choose it. Read access never receives server credentials. Files can be proxied
          read-only by the Brevane; patch scans need write access because they use the host's connection credentials.
        </p>
        <div class="field" role="group" aria-label="Servers">
          <span class="bv-lbl">Servers ({serverIds.length} selected)</span>
          <div class="bv-server-picks">
            {servers.length === 0 ? (
              <p class="mut">No servers on this installation yet.</p>
            ) : (
              servers.map((srv) => (
                <label key={srv.id} class="bv-check-row">
                  <input
                    type="checkbox"
                    checked={serverIds.includes(srv.id)}
                    onChange={(e) => setServerIds((list) => toggled(list, srv.id, e.currentTarget.checked))}
                  />
                  <span>{srv.name}</span>
                  <span class="mut mono bv-small">{srv.host}</span>
                </label>
              ))
            )}
          </div>
        </div>
        <p class="mut bv-small row">
          <WarningIcon size={14} />
          <span>
            Credentials are sent only to write members with terminal, file transfer, remote command, or patch access. A recipient can use a
            credential outside Brevane. Read-only Files access uses the Brevane's connection and allows no upload.
          </span>
        </p>
        {error !== null && <p class="bv-err">{error}</p>}
      </div>
    </Modal>
  );
}

function InviteDialog({ handout, onClose }: { handout: InviteHandout; onClose: () => void }) {
  const toast = useToast();
  const text = inviteText(handout);
  const copyAll = () => {
    navigator.clipboard?.writeText(text).then(
      () => toast.push('Copied.', 'ok'),
      () => undefined,
    );
  };
  return (
    <Modal
      wide
      title="Invite a teammate"
      onClose={onClose}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Done
          </button>
          <button type="button" class="btn primary" onClick={copyAll}>
            <CopyIcon size={14} /> Copy all four
          </button>
        </>
      }
    >
      <div class="bv-stack">
        <p class="mut">
          Send these to your teammate however you normally talk to them. They paste them into the Member app once. The code works <b>once</b>{' '}
          and expires {localDate(handout.expiresAt)}.
        </p>
        <pre class="bv-invite-text">{text}</pre>
        <p class="mut">
          The fingerprint is what stops someone else answering in our place, and the code is what stops a stranger enrolling. Neither is much
          use without the other.
        </p>
      </div>
    </Modal>
  );
}
