// The "Server" tab: this installation as a team host (listener, grants, devices, team files), or,
// once it has joined another team, that membership (sync, leave).
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText, localDate } from '../../components/format';
import { DialogFoot, TableHead, useAction, useMounted } from '../../components/forms';
import { ShieldIcon, TrashIcon } from '../../components/icons';
import { Card, confirmDialog, EmptyState, Field, Modal, useToast } from '../../components/ui';
import { AccessGrantsCard } from './Members';
import { digitsOnly, fullTime, parseInvite, portOrDefault, userName, type BrevaneStatus, type User } from './team';
import type { Enrollment } from '../../app/records';

interface ServerRef {
  id: string;
  name: string;
  host: string;
}

const TEAM_FILTER = [{ name: 'Brevane team', extensions: ['bvteam'] }];

export function TeamServerTab() {
  const [enrollment, setEnrollment] = useState<Enrollment | undefined>(undefined);
  const [status, setStatus] = useState<BrevaneStatus | undefined>(undefined);
  const [users, setUsers] = useState<User[]>([]);
  const [servers, setServers] = useState<ServerRef[]>([]);
  const [error, setError] = useState<string | null>(null);
  const live = useMounted();

  const load = async () => {
    try {
      const m: Enrollment = await backend.memberStatus();
      const list: ServerRef[] = await backend.listServers();
      if (!live.current) return;
      setEnrollment(m ?? {});
      setServers(Array.isArray(list) ? list : []);
      setError(null);
      if (m?.host) {
        setStatus(undefined);
        setUsers([]);
        return;
      }
      const [st, us] = await Promise.all([backend.brevaneStatus(), backend.listUsers()]);
      if (!live.current) return;
      setStatus(st);
      setUsers(Array.isArray(us) ? us : []);
    } catch (e) {
      if (live.current) setError(errorText(e));
    }
  };
  useEffect(() => {
    load();
  }, []);

  if (error !== null)
    return (
      <Card title="Team server unavailable">
        <p class="mut">{error}</p>
      </Card>
    );
  const member = !!enrollment?.host;
  if (!enrollment || (!member && !status))
    return (
      <Card title="Team server">
        <p class="mut">Loading…</p>
      </Card>
    );
  return (
    <div class="bv-team-server">
      {member ? (
        <>
          <MemberConnectionCard enrollment={enrollment} serverCount={servers.length} onChanged={load} />
          <TeamFileImportCard onChanged={load} />
        </>
      ) : (
        <>
          <TeamHostCard status={status!} onChanged={load} />
          <TeamFileExportCard users={users} />
          <TeamFileImportCard onChanged={load} />
          {status!.enabled ? (
            <>
              <AccessGrantsCard status={status!} users={users} servers={servers} onChanged={load} />
              <DevicesCard status={status!} users={users} onChanged={load} />
            </>
          ) : (
            <JoinTeamCard onJoined={load} />
          )}
        </>
      )}
    </div>
  );
}

function SetRow({ label, hint, children }: { label: string; hint?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="bv-set-row">
      <div>
        <div class="bv-set-label">{label}</div>
        {hint !== undefined && <div class="bv-set-hint">{hint}</div>}
      </div>
      <div class="bv-set-input bv-set-wide">{children}</div>
    </div>
  );
}

function TeamHostCard({ status, onChanged }: { status: BrevaneStatus; onChanged: () => void }) {
  const toast = useToast();
  const [port, setPort] = useState(String(status.port ?? ''));
  const [address, setAddress] = useState(status.advertiseHost ?? '');
  const [busy, setBusy] = useState(false);
  const toggle = async () => {
    const enable = !status.enabled;
    setBusy(true);
    try {
      await backend.setBrevaneConfig(enable, portOrDefault(port), address);
      onChanged();
      toast.push(enable ? 'Team server is listening.' : 'Team server stopped.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  const state = status.running ? 'Listening' : status.enabled ? 'Enabled, not listening' : 'Off';
  return (
    <Card
      title="Serve this fleet to your team"
      sub="Teammates run the member app and connect straight to this machine; nothing passes through our servers."
      className="bv-host-card"
    >
      <SetRow
        label="Address teammates connect to"
        hint="A LAN address for an office, or a hostname you forward from outside. We cannot guess this — the address this computer sees for itself is often not the one that works."
      >
        <input
          class="inp"
          style={{ width: '200px' }}
          aria-label="Address teammates connect to"
          placeholder="brevane.example.com"
          value={address}
          onInput={(e) => setAddress(e.currentTarget.value)}
        />
      </SetRow>
      <SetRow label="Port" hint="Not 443 — on Linux only privileged programs may use a port below 1024. Forward 443 to this one on your router if you want 443 from outside.">
        <input
          class="inp mono"
          inputMode="numeric"
          aria-label="Port"
          value={port}
          onInput={(e) => {
            const v = digitsOnly(e.currentTarget.value);
            e.currentTarget.value = v;
            setPort(v);
          }}
        />
      </SetRow>
      {status.certFingerprint && (
        <SetRow label="Certificate fingerprint" hint="Teammates pin this. It travels inside the invite — you do not have to read it out.">
          <span class="mono mut bv-fp-short">{status.certFingerprint.slice(0, 32)}…</span>
        </SetRow>
      )}
      <SetRow
        label={state}
        hint={status.running ? 'Members can reach this machine while the app is open. There is no background daemon.' : 'Nothing is listening on this machine.'}
      >
        <button type="button" class={`btn ${status.enabled ? 'ghost' : 'primary'}`} disabled={busy} onClick={toggle}>
          {busy ? 'Working…' : status.enabled ? 'Stop' : 'Start'}
        </button>
      </SetRow>
    </Card>
  );
}

function TeamFileExportCard({ users }: { users: User[] }) {
  const toast = useToast();
  const [userId, setUserId] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const exportFile = async () => {
    setBusy(true);
    try {
      const path = await backend.pickSavePath({ title: 'Save encrypted team snapshot', defaultName: 'brevane-team.bvteam', filters: TEAM_FILTER });
      if (!path) return;
      const r = await backend.exportTeamFile(userId, path, passphrase);
      toast.push(`Encrypted snapshot saved; expires ${localDate(r?.expiresAt)}.`, 'ok');
      setPassphrase('');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="Share a team file" sub="For teammates who cannot reach this computer over the network. The encrypted snapshot includes only this member's current grants.">
      <div class="row bv-wrap">
        <select class="inp" aria-label="Member" value={userId} onChange={(e) => setUserId(e.currentTarget.value)}>
          <option value="">Choose a member…</option>
          {users
            .filter((u) => u.role !== 'admin')
            .map((u) => (
              <option key={u.id} value={u.id}>
                {userName(u)}
              </option>
            ))}
        </select>
        <input
          class="inp"
          type="password"
          autocomplete="new-password"
          placeholder="Passphrase (12+ characters)"
          value={passphrase}
          onInput={(e) => setPassphrase(e.currentTarget.value)}
        />
        <button type="button" class="btn primary" disabled={!userId || passphrase.length < 12 || busy} onClick={exportFile}>
          {busy ? 'Working…' : 'Export encrypted file'}
        </button>
      </div>
      <p class="mut bv-small">The snapshot expires after 14 days. It works offline and cannot be revoked until that expiry; send the passphrase separately.</p>
    </Card>
  );
}

function TeamFileImportCard({ onChanged }: { onChanged: () => void }) {
  const toast = useToast();
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const importFile = async () => {
    setBusy(true);
    try {
      const path = await backend.pickOpenPath({ title: 'Open encrypted team snapshot', filters: TEAM_FILTER });
      if (!path) return;
      const m: Enrollment = await backend.importTeamFile(path, passphrase);
      setPassphrase('');
      onChanged();
      const what = m?.snapshotVersion ? 'team snapshot' : 'team data';
      const until = m?.snapshotExpiresAt ? localDate(m.snapshotExpiresAt) : 'in 14 days';
      toast.push(`Imported ${what}; expires ${until}.`, 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="Import an offline team snapshot" sub="The encrypted file adds the granted team servers while keeping your own servers and credentials.">
      <div class="row bv-wrap">
        <input
          class="inp"
          type="password"
          autocomplete="current-password"
          placeholder="Team file passphrase"
          value={passphrase}
          onInput={(e) => setPassphrase(e.currentTarget.value)}
        />
        <button type="button" class="btn" disabled={passphrase === '' || busy} onClick={importFile}>
          {busy ? 'Working…' : 'Choose file and import'}
        </button>
      </div>
    </Card>
  );
}

function DevicesCard({ status, users, onChanged }: { status: BrevaneStatus; users: User[]; onChanged: () => void }) {
  const toast = useToast();
  const flip = async (id: string, revoked: boolean) => {
    try {
      await backend.revokeDevice(id, revoked);
      onChanged();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const remove = async (id: string) => {
    const ok = await confirmDialog({
      title: 'Remove this device?',
      message: 'It stops working immediately. The teammate needs a new invite to come back.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (!ok) return;
    try {
      await backend.removeDevice(id);
      onChanged();
      toast.push('Device removed.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  return (
    <Card title="Enrolled devices" sub="Every machine that has joined. Cut one off without touching the others." className="bv-devices-card">
      {status.devices.length === 0 ? (
        <EmptyState title="Nobody has joined yet" hint="Grant a teammate some servers, then send them an invite." />
      ) : (
        <table class="bv-tbl">
          <TableHead cols={['Device', 'User', 'Last seen', '']} />
          <tbody>
            {status.devices.map((d) => (
              <tr key={d.id} data-device={d.id}>
                <td>
                  {d.name} {d.revoked && <span class="pill bad">revoked</span>}
                </td>
                <td class="mut">{users.find((u) => u.id === d.userId)?.username ?? '(deleted user)'}</td>
                <td class="mut">{d.lastSeenAt ? new Date(d.lastSeenAt).toLocaleString() : 'never'}</td>
                <td class="bv-cell-actions">
                  <button type="button" class="btn sm ghost" onClick={() => flip(d.id, !d.revoked)}>
                    {d.revoked ? 'Allow' : 'Revoke'}
                  </button>
                  <button type="button" class="btn sm ghost" title="Remove" aria-label="Remove" onClick={() => remove(d.id)}>
                    <TrashIcon size={13} />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

function JoinTeamCard({ onJoined }: { onJoined: () => void }) {
  const toast = useToast();
  const [open, setOpen] = useState(false);
  return (
    <Card title="Join a teammate's Brevane" sub="A teammate who runs Brevane as a team host can hand this installation their fleet.">
      <SetRow
        label="Not connected"
        hint="You will need four things from them: an address, a port, an invite code and a fingerprint — plus the username and password they added for you."
      >
        <button type="button" class="btn primary" onClick={() => setOpen(true)}>
          Join
        </button>
      </SetRow>
      {open && (
        <JoinTeamDialog
          onClose={() => setOpen(false)}
          onJoined={() => {
            setOpen(false);
            onJoined();
            toast.push('Joined. Syncing…', 'ok');
          }}
        />
      )}
    </Card>
  );
}

export function JoinTeamDialog({ onClose, onJoined }: { onClose: () => void; onJoined: () => void }) {
  const [paste, setPaste] = useState('');
  const [fields, setFields] = useState({ address: '', port: '8443', code: '', fingerprint: '' });
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  const { busy, error } = action;
  const set = (k: keyof typeof fields, v: string) => setFields((f) => ({ ...f, [k]: v }));
  const ready = fields.address !== '' && fields.fingerprint !== '' && fields.code !== '' && username !== '' && password !== '';
  const join = () =>
    action.run(async () => {
      await backend.enrollMember(fields.address.trim(), portOrDefault(fields.port), fields.fingerprint.trim(), fields.code.trim(), username.trim(), password);
      await backend.syncMember();
      onJoined();
    });
  return (
    <Modal
      wide
      title="Join a Brevane"
      onClose={onClose}
      foot={<DialogFoot onCancel={onClose} onConfirm={join} label="Join this Brevane" busyLabel="Joining…" busy={busy} disabled={!ready} />}
    >
      <div class="bv-stack">
        <Field label="Paste everything they sent you">
          <textarea
            class="inp"
            rows={4}
            placeholder="Address: … / Port: … / Invite code: … / Fingerprint: …"
            value={paste}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setPaste(text);
              setFields((f) => parseInvite(text, f));
            }}
          />
        </Field>
        <p class="mut bv-small">Or fill the fields below by hand.</p>
        <div class="row">
          <Field label="Address" className="grow">
            <input class="inp" value={fields.address} onInput={(e) => set('address', e.currentTarget.value)} />
          </Field>
          <Field label="Port">
            <input
              class="inp mono"
              style={{ width: '90px' }}
              inputMode="numeric"
              value={fields.port}
              onInput={(e) => {
                const v = digitsOnly(e.currentTarget.value);
                e.currentTarget.value = v;
                set('port', v);
              }}
            />
          </Field>
        </div>
        <Field label="Invite code">
          <input
            class="inp mono"
            placeholder="ABCD-EFGH-JKMN"
            value={fields.code}
            onInput={(e) => {
              const v = e.currentTarget.value.toUpperCase();
              e.currentTarget.value = v;
              set('code', v);
            }}
          />
        </Field>
        <Field label="Certificate fingerprint">
          <input class="inp mono" style={{ fontSize: '12px' }} value={fields.fingerprint} onInput={(e) => set('fingerprint', e.currentTarget.value)} />
        </Field>
        <div class="row">
          <Field label="Username" className="grow">
            <input class="inp" value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
          </Field>
          <Field label="Password" className="grow">
            <input class="inp" type="password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
          </Field>
        </div>
        {error !== null && <p class="bv-err">{error}</p>}
      </div>
    </Modal>
  );
}

export function MemberConnectionCard({ enrollment: m, serverCount, onChanged }: { enrollment: Enrollment; serverCount: number; onChanged: () => void }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const offline = !!m.offlineFile;
  const when = offline && m.snapshotExpiresAt ? `expires ${fullTime(m.snapshotExpiresAt)}` : m.lastSyncAt ? `last synced ${fullTime(m.lastSyncAt)}` : 'never synced';
  const hint = [`${serverCount} ${serverCount === 1 ? 'server' : 'servers'}`, m.accessLevel === 'write' ? 'read + write' : 'read only', when].join(' · ');
  const sync = async () => {
    setBusy(true);
    try {
      await backend.syncMember();
      onChanged();
      toast.push('Up to date.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  const leave = async () => {
    const ok = await confirmDialog({
      title: 'Leave this Brevane?',
      message: 'Every server it gave you is removed from this machine. You will need a new invite to come back.',
      confirmLabel: 'Leave',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    try {
      await backend.leaveBrevane();
      onChanged();
      toast.push('Left.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card
      title="Connected to a Brevane"
      sub={
        offline
          ? 'This fleet came from an encrypted file. It is an offline snapshot and cannot be revoked until it expires.'
          : "This installation's fleet comes from another machine. It is replaced on every sync, not merged."
      }
      className="bv-member-card"
    >
      <SetRow label={offline ? 'Offline team file' : `${m.host}:${m.port} — signed in as ${m.username ?? ''}`} hint={hint}>
        <button type="button" class="btn" disabled={busy || offline} onClick={sync}>
          {busy ? 'Working…' : offline ? 'Offline snapshot' : 'Sync now'}
        </button>
        <button type="button" class="btn ghost" disabled={busy} onClick={leave}>
          Leave
        </button>
      </SetRow>
      <p class="mut bv-small row">
        <ShieldIcon size={14} />
        <span>
          {offline
            ? 'This file was encrypted by its sender. It remains usable offline until the shown expiry.'
            : 'The connection is direct to that machine and pinned to its certificate. Team data does not pass through vendor servers.'}
        </span>
      </p>
      {offline && <p class="mut bv-small">Live metrics are unavailable from this file. They return when you connect to the Brevane over the network.</p>}
    </Card>
  );
}
