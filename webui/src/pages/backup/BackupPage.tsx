// "Backup & Transfer": export the installation into one encrypted bundle, import one in place of
// everything here, and keep bundles in the user's own Google Drive.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { DialogFoot, useAction, useMounted } from '../../components/forms';
import { Callout, Card, confirmDialog, Field, Modal, useToast } from '../../components/ui';
import { WorkspacePanel, WorkspaceTabs } from '../../components/WorkspaceTabs';
import {
  driveBadge,
  driveFileSize,
  exportAllowed,
  exportOpts,
  exportPasswordHint,
  formatBundleSize,
  importOpts,
  ITEM_LABELS,
  MIN_PASSWORD,
  partiallyRestored,
  type BackupImportResult,
  type BackupSummary,
} from './backup';
import '../../components/styles/team.css';
import type { ExportResult, DriveFile } from '../../app/records';

export const RELOAD_AFTER_RESTORE_MS = 1800;

// A typed path with a "Browse…" button beside it.
function PathField(p: { label: string; placeholder: string; value: string; setValue: (v: string) => void; onBrowse: () => void; hint: ComponentChildren }) {
  return (
    <Field label={p.label}>
      <div class="row">
        <input class="inp mono grow" placeholder={p.placeholder} value={p.value} onInput={(e) => p.setValue(e.currentTarget.value)} />
        <button type="button" class="btn" onClick={p.onBrowse}>
          Browse…
        </button>
      </div>
      <span class="mut bv-hint">{p.hint}</span>
    </Field>
  );
}

// A change of protection clears the form's error.
function ProtectionField({ label, mode, setMode, onChanged }: { label: string; mode: string; setMode: (mode: string) => void; onChanged: () => void }) {
  return (
    <Field label={label}>
      <select
        class="inp"
        value={mode}
        onChange={(e) => {
          setMode(e.currentTarget.value);
          onChanged();
        }}
      >
        <option value="password">Password</option>
        <option value="certificate">Certificate (key file)</option>
      </select>
    </Field>
  );
}

function BackupItemPills({ items }: { items: BackupSummary | undefined }) {
  return (
    <div class="bv-pills">
      {ITEM_LABELS.map(([key, label]) => (
        <span key={key} class="pill cy">
          <span class="tnum">{items?.[key] ?? 0}</span> {label}
        </span>
      ))}
    </div>
  );
}

export default function BackupPage(_props: Record<string, unknown>) {
  const [tab, setTab] = useState('export');
  const [badge, setBadge] = useState('Checking…');
  return (
    <div class="bv-page bv-backup-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Backup &amp; Transfer</h1>
          <p class="bv-sub">One encrypted file carries everything — keep it locally, share the file directly, or save it in your own Drive.</p>
        </div>
      </div>
      <WorkspaceTabs
        label="Backup and transfer"
        active={tab}
        onChange={setTab}
        idPrefix="bv-backup"
        tabs={[
          { id: 'export', label: 'Back up', info: 'Export an encrypted bundle to your chosen local destination.' },
          { id: 'restore', label: 'Restore', info: "Restore replaces this installation's records. Review the bundle before confirming." },
          { id: 'drive', label: 'Google Drive', badge, info: 'Encrypted backups use your own Google account.' },
        ]}
      />
      <div class="bv-stack" style={{ marginTop: '14px' }}>
        <Callout tone="bad">
          <b>Backups contain every secret you have stored</b> — SSH keys and passwords, integration credentials, account passwords and support
          tokens. The bundle is encrypted, but treat it, together with its password or key file, like the credentials themselves. It includes
          servers, authentications, integrations, users, schedules, the organization, patch state, alert rules, every vault secret and the
          known-hosts pins. Not included: key files that an integration names by their path (a Proxmox SSH key file), which you copy to the new
          machine yourself, and the local event-log files behind the Logs page.
        </Callout>
        <WorkspacePanel active={tab === 'export'} label="Back up" id="bv-backup-panel-export">
          <Card title="Back up to a file" sub="Export everything into one encrypted .bvbundle you keep wherever you like.">
            <BackupExportForm />
          </Card>
        </WorkspacePanel>
        <WorkspacePanel active={tab === 'restore'} label="Restore" id="bv-backup-panel-restore">
          <Card title="Restore from a file" sub="Import a bundle — this replaces everything currently in this installation.">
            <BackupImportForm />
          </Card>
        </WorkspacePanel>
        <WorkspacePanel active={tab === 'drive'} label="Google Drive" id="bv-backup-panel-drive">
          <Card title="Google Drive" sub="Keep a copy of the encrypted bundle off this machine, and restore straight from it.">
            <DriveBackupsPanel onBadge={setBadge} onBackUpToFile={() => setTab('export')} />
          </Card>
        </WorkspacePanel>
      </div>
    </div>
  );
}

function BackupExportForm() {
  const toast = useToast();
  const [mode, setMode] = useState('password');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [label, setLabel] = useState('');
  const action = useAction();
  const { busy, error } = action;
  const [result, setResult] = useState<ExportResult | null>(null);
  const run = () =>
    action.run(
      async () => {
        const r: ExportResult = await backend.exportBackup(exportOpts(mode, password, label));
        setResult(r);
        setPassword('');
        setConfirm('');
        toast.push(`Bundle written (${formatBundleSize(r.bytes)}).`, 'ok');
      },
      (msg) => toast.push(msg, 'bad'),
    );
  return (
    <div class="bv-form-narrow bv-export-form">
      <span class="bv-lbl">Export</span>
      <ProtectionField label="Protection" mode={mode} setMode={setMode} onChanged={action.clear} />
      {mode === 'password' ? (
        <>
          <Field label="Password">
            <input class="inp" type="password" placeholder="at least 8 characters" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
          </Field>
          <Field label="Confirm password">
            <input class="inp" type="password" placeholder="repeat the password" value={confirm} onInput={(e) => setConfirm(e.currentTarget.value)} />
          </Field>
          <p class="mut bv-export-hint" style={{ fontSize: '11.5px', margin: 0 }}>
            {exportPasswordHint(password, confirm)}
          </p>
        </>
      ) : (
        <Callout tone="cy">
          A fresh certificate is generated and <b>two</b> files are written: the bundle and a private-key file (<span class="mono">.bvkey.pem</span>). Keep
          the key file safe and separate — losing it makes the bundle permanently unrecoverable, and anyone holding it can open the bundle.
        </Callout>
      )}
      <Field label="Label (optional)">
        <input class="inp" placeholder="office-desktop" value={label} onInput={(e) => setLabel(e.currentTarget.value)} />
        <span class="mut bv-hint">Added to the file name. The bundle lands in your download folder (your home folder when there is none), never in the data folder; the message after the export names the file.</span>
      </Field>
      <div>
        <button type="button" class="btn primary" disabled={busy || !exportAllowed(mode, password, confirm)} onClick={run}>
          {busy ? 'Encrypting…' : 'Export bundle'}
        </button>
      </div>
      {error !== null && <Callout tone="bad">{error}</Callout>}
      {result && (
        <div class="bv-result bv-export-result">
          <div class="bv-pills">
            <span class="pill ok">
              <span class="dot" /> exported
            </span>
            <span class="pill">{result.mode}</span>
            <span class="pill">{formatBundleSize(result.bytes)}</span>
          </div>
          <span class="bv-lbl">Bundle</span>
          <span class="bv-path">{result.bundlePath}</span>
          {result.keyPath && (
            <>
              <span class="bv-lbl">Key file — keep this safe</span>
              <span class="bv-path">{result.keyPath}</span>
            </>
          )}
          <BackupItemPills items={result.items} />
        </div>
      )}
    </div>
  );
}

function BackupImportForm() {
  const toast = useToast();
  const [path, setPath] = useState('');
  const [mode, setMode] = useState('password');
  const [password, setPassword] = useState('');
  const [keyPath, setKeyPath] = useState('');
  const [confirming, setConfirming] = useState(false);
  const action = useAction();
  const { busy, error, setError } = action;
  const [result, setResult] = useState<BackupImportResult | null>(null);
  const browse = async (which: 'bundle' | 'key') => {
    try {
      const chosen =
        which === 'bundle'
          ? await backend.pickOpenPath({ title: 'Choose a backup bundle', filters: [{ name: 'Brevane bundle', extensions: ['bvbundle'] }] })
          : await backend.pickOpenPath({ title: 'Choose the key file', filters: [{ name: 'PEM key', extensions: ['pem', 'key'] }] });
      if (!chosen) return;
      (which === 'bundle' ? setPath : setKeyPath)(chosen);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const ready = path.trim() !== '' && (mode === 'password' ? password !== '' : keyPath.trim() !== '');
  const run = () => {
    setConfirming(false);
    return action.run(
      async () => {
        const r: BackupImportResult = await backend.importBackup(importOpts(path, mode, password, keyPath));
        setResult(r);
        setPassword('');
        toast.push('Bundle imported — restart Brevane.', 'ok');
      },
      (msg) => toast.push(msg, 'bad'),
    );
  };
  return (
    <div class="bv-form-narrow bv-import-form">
      <span class="bv-lbl">Import</span>
      <p class="mut" style={{ margin: 0 }}>
        Importing <b>replaces everything</b> currently in this installation with the bundle's contents. A copy of the current store is kept next to it
        first.
      </p>
      <PathField
        label="Bundle file"
        placeholder="~/Downloads/brevane-20260729-101500.bvbundle"
        value={path}
        setValue={setPath}
        onBrowse={() => browse('bundle')}
        hint={
          <>
            Pick the <span class="mono">.bvbundle</span> file, or type its path.
          </>
        }
      />
      <ProtectionField label="Protected with" mode={mode} setMode={setMode} onChanged={action.clear} />
      {mode === 'password' ? (
        <Field label="Password">
          <input class="inp" type="password" placeholder="the password used at export" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
        </Field>
      ) : (
        <PathField
          label="Key file"
          placeholder="~/Downloads/brevane-20260729-101500.bvkey.pem"
          value={keyPath}
          setValue={setKeyPath}
          onBrowse={() => browse('key')}
          hint="The private-key PEM written next to the bundle at export."
        />
      )}
      <div>
        <button type="button" class="btn danger" disabled={busy || !ready} onClick={() => setConfirming(true)}>
          {busy ? 'Importing…' : 'Import bundle…'}
        </button>
      </div>
      {error !== null && <Callout tone="bad">{error}</Callout>}
      {confirming && <ReplaceAllDialog path={path.trim()} onCancel={() => setConfirming(false)} onConfirm={run} />}
      {result && <ImportResultCard result={result} />}
    </div>
  );
}

function ReplaceAllDialog({ path, onCancel, onConfirm }: { path: string; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal
      title="Replace all data?"
      onClose={onCancel}
      foot={<DialogFoot onCancel={onCancel} onConfirm={onConfirm} label="Replace all data" danger />}
    >
      <div class="bv-stack">
        <Callout tone="bad">
          Importing <b>replaces every server, authentication, integration, user, schedule and stored secret</b> on this installation with the contents
          of the bundle. This cannot be undone from inside the app.
        </Callout>
        <p class="mut">
          Before anything is overwritten, the current store is copied to <span class="mono">brevane-store.json.pre-import.bak</span> next to it, so the
          previous state can be recovered by hand.
        </p>
        <p class="mut">
          Bundle: <span class="mono">{path}</span>
        </p>
      </div>
    </Modal>
  );
}

function ImportResultCard({ result: r }: { result: BackupImportResult }) {
  const partial = partiallyRestored(r);
  return (
    <div class="bv-result bv-import-result">
      <div class="bv-pills">
        <span class={`pill ${partial ? 'am' : 'ok'}`}>
          <span class="dot" /> {partial ? 'partially restored' : 'restored'}
        </span>
        <span class="pill">{r.mode}</span>
      </div>
      <BackupItemPills items={r.items} />
      {(r.secretsFailed ?? 0) > 0 && (
        <Callout tone="bad">
          <b>
            {r.secretsFailed} of {r.secretsExpected} credentials could not be written to the OS keychain.
          </b>{' '}
          Re-run the import, or re-enter those credentials under Authentications and Integrations — anything still missing a secret cannot connect.
        </Callout>
      )}
      {r.navrilloRestoreFailed ? (
        <Callout tone="bad">
          Navrillo settings could not be fully restored. The previous native records were preserved; check the recovery copy before trying again.
        </Callout>
      ) : (r.navrilloSecretsFailed ?? 0) > 0 ? (
        <Callout tone="bad">
          {r.navrilloSecretsFailed} of {r.navrilloSecretsExpected} Navrillo credentials could not be written to Keychain. Reauthorize those cloud accounts.
        </Callout>
      ) : null}
      <span class="bv-lbl">Previous store kept at</span>
      <span class="bv-path">{r.backupPath}</span>
      {r.secretsRollbackPath && (
        <>
          <span class="bv-lbl">Previous credentials kept (encrypted, same password/key) at</span>
          <span class="bv-path">{r.secretsRollbackPath}</span>
        </>
      )}
      <Callout tone="cy">Restart Brevane now so every page reloads from the restored data.</Callout>
      <RestartButton />
    </div>
  );
}

// The core keeps running on what it read at start (sessions, schedules, the team listener) until it
// starts again: this restarts it in place and loads every page afresh.
function RestartButton() {
  const toast = useToast();
  const [restarting, setRestarting] = useState(false);
  const restart = async () => {
    setRestarting(true);
    try {
      await backend.restartApp();
    } catch (e) {
      toast.push(errorText(e), 'bad');
      setRestarting(false);
    }
  };
  return (
    <div>
      <button type="button" class="btn primary bv-restart" disabled={restarting} onClick={restart}>
        {restarting ? 'Restarting…' : 'Restart Brevane'}
      </button>
    </div>
  );
}

function DriveBackupsPanel({ onBadge, onBackUpToFile }: { onBadge: (text: string) => void; onBackUpToFile: () => void }) {
  const toast = useToast();
  const [status, setStatus] = useState<{ configured: boolean; connected: boolean; reason?: string } | undefined>(undefined);
  const [files, setFiles] = useState<DriveFile[] | undefined>(undefined);
  const [action, setAction] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [restoreId, setRestoreId] = useState<string | null>(null);
  const [restorePassword, setRestorePassword] = useState('');
  const live = useMounted();

  const refresh = async () => {
    const st = await backend.gdriveStatus();
    if (!live.current) return;
    setStatus(st);
    onBadge(driveBadge(st));
    if (st?.connected) {
      try {
        const list = await backend.gdriveList();
        if (live.current) setFiles(Array.isArray(list) ? list : undefined);
      } catch (e) {
        if (live.current) setFiles(undefined);
        throw e;
      }
    } else setFiles(undefined);
  };
  useEffect(() => {
    refresh().catch(() => undefined);
  }, []);

  // One action at a time; its own toast (when it has one) shows before the refresh, the others after.
  const act = async (key: string, run: () => Promise<string | undefined>, after?: string) => {
    setAction(key);
    try {
      const early = await run();
      if (early) toast.push(early, 'ok');
      await refresh();
      if (after) toast.push(after, 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setAction(null);
    }
  };
  const busy = action !== null;

  const restore = async (f: DriveFile) => {
    const ok = await confirmDialog({
      title: 'Restore this backup?',
      message: `Everything currently in this installation will be replaced with "${f.name}". A copy of the current data is kept first.`,
      confirmLabel: 'Restore',
      danger: true,
    });
    if (!ok) return;
    await act(`restore:${f.id}`, async () => {
      const local: string = await backend.gdriveFetch(f.id);
      await backend.importBackup({ path: local, password: restorePassword });
      // The core starts again on the restored data; a host that cannot restart it reloads the page.
      setTimeout(() => backend.restartApp().catch(() => window.location.reload()), RELOAD_AFTER_RESTORE_MS);
      return 'Restored — Brevane reloads with the imported data.';
    });
  };

  if (status && !status.configured)
    return (
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">Google Drive</div>
          <div class="bv-set-hint">{status.reason || 'Drive is unavailable in this build.'}</div>
        </div>
        <div class="bv-set-input">
          <button type="button" class="btn" onClick={onBackUpToFile}>
            Back up to a file
          </button>
        </div>
      </div>
    );
  const connected = !!status?.connected;
  return (
    <div class="bv-drive-panel">
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">
            Google Drive {connected && <span class="pill ok">connected</span>}
          </div>
          <div class="bv-set-hint">
            Keep a copy of the encrypted bundle off this machine. Brevane asks for access to<b> only the files it writes itself</b> — it cannot see anything
            else in your Drive.
          </div>
        </div>
        <div class="bv-set-input bv-set-wide">
          {connected ? (
            <button type="button" class="btn ghost" disabled={busy} onClick={() => act('disconnect', async () => void (await backend.gdriveDisconnect()), 'Disconnected — the grant was revoked at Google too.')}>
              {action === 'disconnect' ? 'Disconnecting…' : 'Disconnect'}
            </button>
          ) : (
            <button type="button" class="btn primary" disabled={busy} onClick={() => act('connect', async () => void (await backend.gdriveConnect()), 'Connected to Google Drive.')}>
              {action === 'connect' ? 'Waiting for Google…' : 'Connect'}
            </button>
          )}
        </div>
      </div>
      {connected && (
        <>
          <div class="bv-set-row">
            <div>
              <div class="bv-set-label">Back up now</div>
              <div class="bv-set-hint">
                Encrypted here with this password, then uploaded. Keep the password — without it the bundle cannot be opened by us, by Google, or by you.
              </div>
            </div>
            <div class="bv-set-input bv-set-wide">
              <input
                class="inp"
                type="password"
                style={{ width: '190px' }}
                aria-label="Backup password"
                placeholder="at least 8 characters"
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
              <button
                type="button"
                class="btn primary"
                disabled={busy || password.length < MIN_PASSWORD}
                onClick={() => act('backup', async () => void (await backend.gdriveBackupNow({ mode: 'password', password })), 'Uploaded to your Drive.')}
              >
                {action === 'backup' ? 'Uploading…' : 'Back up'}
              </button>
            </div>
          </div>
          {files !== undefined && files.length === 0 && <p class="mut">Nothing in Drive yet.</p>}
          {(files ?? []).map((f) => (
            <div key={f.id} class="bv-drive-file" data-file={f.id}>
              <div class="bv-set-row">
                <div>
                  <div class="bv-set-label mono" style={{ fontSize: '12.5px' }}>
                    {f.name}
                  </div>
                  <div class="bv-set-hint">
                    {driveFileSize(f.size)} · {new Date(f.addedTime).toLocaleString()}
                  </div>
                </div>
                <div class="bv-set-input bv-set-wide">
                  <button
                    type="button"
                    class="btn sm primary"
                    disabled={busy}
                    onClick={() => {
                      setRestoreId(restoreId === f.id ? null : f.id);
                      setRestorePassword('');
                    }}
                  >
                    Restore
                  </button>
                  <button
                    type="button"
                    class="btn sm ghost"
                    disabled={busy}
                    onClick={() =>
                      act(`fetch:${f.id}`, async () => {
                        const local: string = await backend.gdriveFetch(f.id);
                        return `Downloaded to ${local} — restore it under "Restore from a file".`;
                      })
                    }
                  >
                    {action === `fetch:${f.id}` ? 'Downloading…' : 'Download'}
                  </button>
                  <button type="button" class="btn sm ghost" disabled={busy} onClick={() => act(`del:${f.id}`, async () => void (await backend.gdriveDelete(f.id)), 'Removed from Drive.')}>
                    Delete
                  </button>
                </div>
              </div>
              {restoreId === f.id && (
                <div class="bv-restore-line">
                  <input
                    class="inp"
                    type="password"
                    style={{ maxWidth: '260px' }}
                    placeholder="this backup's password"
                    value={restorePassword}
                    autoFocus
                    onInput={(e) => setRestorePassword(e.currentTarget.value)}
                  />
                  <button type="button" class="btn sm primary" disabled={busy || restorePassword === ''} onClick={() => restore(f)}>
                    {action === `restore:${f.id}` ? 'Restoring…' : 'Restore now'}
                  </button>
                </div>
              )}
            </div>
          ))}
        </>
      )}
    </div>
  );
}
