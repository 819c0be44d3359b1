// The two-pane file window of a server: the server over SFTP on the left, this machine on the right,
// with folder navigation, new folder, rename, delete and whole-file transfers in either direction.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorCode, errorText, REFUSAL_EXISTS } from '../format';
import { ChevronLeftIcon, FileIcon, FolderIcon, PlusIcon, TrashIcon } from '../icons';
import { Callout, confirmDialog, Field, Modal, useToast } from '../ui';
import { READ_ONLY_CAP, formatSize, joinPath, parentPath, refusedText, sortEntries, transferPlan, validEntryName, type FsEntry } from './paths';
import { thisComputer } from '../terminal/buffer';
import { TransferList, useTransfers } from './TransferList';
import { fileWindowOpened, runTransfer, whenNoTransfers } from './transfers';
import './files.css';

interface PaneApi {
  list(path: string): Promise<FsEntry[]>;
  mkdir(path: string): Promise<unknown>;
  // replace: the user chose to replace an entry that holds the new name.
  rename(from: string, to: string, replace?: boolean): Promise<unknown>;
  remove(path: string, isDir: boolean): Promise<unknown>;
}

function modifiedText(secs?: number): string {
  if (!secs) return '';
  const d = new Date(secs * 1000);
  return `${d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })} ${d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
}

// A name that is taken is replaced only when the user says so: true when the refusal is that one
// and Replace was chosen, false when it was declined; any other refusal is thrown on.
async function replaceChosen(e: unknown, name: string): Promise<boolean> {
  if (errorCode(e) !== REFUSAL_EXISTS) throw e;
  return confirmDialog({ title: `Replace ${name}?`, message: errorText(e), confirmLabel: 'Replace', danger: true });
}

function FilePane(p: {
  title: string;
  subtitle: string;
  api: PaneApi;
  path: string;
  setPath(p: string): void;
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  onTransfer(): void;
  transferLabel: string;
  reloadKey: number;
  readOnly?: boolean;
  transferDisabled?: boolean;
  floorPath?: string;
  onListed(entries: FsEntry[]): void;
  // What of the selection the transfer will leave out, and why; empty when everything can go.
  refusal?: string;
  // Every chosen entry is refused (a folder, a file over the cap): the button is off, the refusal says why.
  nothingToSend?: boolean;
}) {
  const toast = useToast();
  const [list, setList] = useState<FsEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ mode: 'mkdir' | 'rename'; value: string } | null>(null);
  const [again, setAgain] = useState(0);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  useEffect(() => {
    setLoading(true);
    setError(null);
    p.api.list(p.path).then(
      (l) => {
        if (!live.current) return;
        const sorted = sortEntries(Array.isArray(l) ? l : []);
        setList(sorted);
        p.onListed(sorted);
      },
      (e) => {
        if (!live.current) return;
        setError(errorText(e));
        setList([]);
        p.onListed([]);
      },
    ).finally(() => {
      if (!live.current) return;
      setLoading(false);
      p.setSelected(new Set());
    });
  }, [p.path, p.reloadKey, again]);

  const atFloor = p.floorPath !== undefined ? p.path === p.floorPath : p.path === '/';
  const chosen = list.filter((e) => p.selected.has(e.path));
  const click = (e: MouseEvent, entry: FsEntry) => {
    if (e.metaKey || e.ctrlKey) {
      const next = new Set(p.selected);
      if (next.has(entry.path)) next.delete(entry.path);
      else next.add(entry.path);
      p.setSelected(next);
    } else p.setSelected(new Set([entry.path]));
  };
  const submit = async () => {
    if (!dialog) return;
    const name = validEntryName(dialog.value);
    if (name === null) {
      toast.push('Enter a single file or folder name.', 'warn');
      return;
    }
    try {
      if (dialog.mode === 'mkdir') await p.api.mkdir(joinPath(p.path, name));
      else {
        const entry = chosen.length === 1 ? chosen[0] : undefined;
        if (!entry) return;
        const to = joinPath(p.path, name);
        try {
          await p.api.rename(entry.path, to);
        } catch (e) {
          if (!(await replaceChosen(e, name))) return;
          await p.api.rename(entry.path, to, true);
        }
      }
      setDialog(null);
      setAgain((n) => n + 1);
    } catch (e) {
      toast.push(errorText(e), 'bad');
    }
  };
  const remove = async () => {
    if (chosen.length === 0) return;
    const ok = await confirmDialog({
      title: 'Delete',
      message: chosen.length === 1 ? `Delete “${chosen[0].name}”?` : `Delete ${chosen.length} items?`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!ok) return;
    for (const e of chosen) {
      try {
        await p.api.remove(e.path, e.isDir);
      } catch (err) {
        toast.push(errorText(err), 'bad');
      }
    }
    setAgain((n) => n + 1);
  };

  return (
    <section class="bv-file-pane" aria-label={p.title}>
      <div class="bv-file-pane-head">
        <strong class="bv-file-title">{p.title}</strong>
        <span class="mono mut bv-file-path" title={p.path}>
          {p.path}
        </span>
        <span class="mut bv-file-sub">{p.subtitle}</span>
      </div>
      <div class="bv-file-tools">
        <button type="button" class="btn sm" aria-label="Parent folder" title="Parent folder" disabled={atFloor} onClick={() => p.setPath(parentPath(p.path))}>
          <ChevronLeftIcon size={13} />
        </button>
        <button type="button" class="btn sm" aria-label="Refresh" title="Refresh" onClick={() => setAgain((n) => n + 1)}>
          ⟳
        </button>
        {!p.readOnly && (
          <>
            <button type="button" class="btn sm" title="New folder" onClick={() => setDialog({ mode: 'mkdir', value: '' })}>
              <PlusIcon size={13} /> New folder
            </button>
            <button type="button" class="btn sm" disabled={chosen.length !== 1} onClick={() => setDialog({ mode: 'rename', value: chosen[0]?.name ?? '' })}>
              Rename
            </button>
            <button type="button" class="btn sm danger" aria-label="Delete" title="Delete" disabled={chosen.length === 0} onClick={remove}>
              <TrashIcon size={13} />
            </button>
          </>
        )}
        <span class="spacer" />
        <button
          type="button"
          class="btn sm primary"
          disabled={chosen.length === 0 || p.transferDisabled || p.nothingToSend}
          title={p.nothingToSend ? p.refusal : undefined}
          onClick={p.onTransfer}
        >
          {p.transferLabel}
        </button>
      </div>
      <div class="bv-file-list" role="listbox" aria-multiselectable="true" aria-label={`${p.title} files`}>
        {loading && <p class="mut bv-file-msg">Loading…</p>}
        {!loading && error !== null && <Callout tone="bad">{error}</Callout>}
        {!loading && error === null && list.length === 0 && <p class="mut bv-file-msg">Empty folder</p>}
        {!loading &&
          list.map((e) => (
            <div
              key={e.path}
              role="option"
              aria-selected={p.selected.has(e.path)}
              class={`bv-file-row${p.selected.has(e.path) ? ' active' : ''}`}
              onClick={(ev) => click(ev as unknown as MouseEvent, e)}
              onDblClick={() => e.isDir && p.setPath(e.path)}
            >
              <span class={`bv-file-ico${e.isDir ? ' dir' : ''}`}>{e.isDir ? <FolderIcon size={14} /> : <FileIcon size={14} />}</span>
              <span class={`bv-file-name${e.isSymlink ? ' link' : ''}`}>{e.name}</span>
              <span class="bv-file-size mono">{formatSize(e.size, e.isDir)}</span>
              <span class="bv-file-mod mono mut">{modifiedText(e.modified)}</span>
            </div>
          ))}
      </div>
      {/* Below the rows, so that choosing an item never moves the rows under the pointer. */}
      {p.refusal ? (
        <p class="bv-file-refusal" role="status">
          {p.refusal}
        </p>
      ) : null}
      {dialog && (
        <Modal
          title={dialog.mode === 'mkdir' ? 'New folder' : 'Rename item'}
          onClose={() => setDialog(null)}
          foot={
            <>
              <button type="button" class="btn" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="button" class="btn primary" onClick={submit}>
                {dialog.mode === 'mkdir' ? 'Add folder' : 'Rename'}
              </button>
            </>
          }
        >
          <Field label="Name">
            <input
              class="inp"
              autoFocus
              value={dialog.value}
              onInput={(e) => setDialog({ ...dialog, value: (e.target as HTMLInputElement).value })}
              onKeyDown={(e) => e.key === 'Enter' && submit()}
            />
          </Field>
        </Modal>
      )}
    </section>
  );
}

export function SftpBrowser({ serverId, serverName, onClose }: { serverId: string; serverName: string; onClose(): void }) {
  const toast = useToast();
  const [start, setStart] = useState<{ remote: string; local: string; readOnly: boolean; member: boolean } | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [remotePath, setRemotePath] = useState('/');
  const [localPath, setLocalPath] = useState('/');
  const [remoteSel, setRemoteSel] = useState<Set<string>>(new Set());
  const [localSel, setLocalSel] = useState<Set<string>>(new Set());
  const remoteEntries = useRef<FsEntry[]>([]);
  const localEntries = useRef<FsEntry[]>([]);
  const [transferring, setTransferring] = useState(false);
  const transfers = useTransfers((t) => t.serverId === serverId);
  const platform = typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '';
  const here = thisComputer(platform);
  const [remoteKey, setRemoteKey] = useState(0);
  const [localKey, setLocalKey] = useState(0);

  useEffect(() => {
    let on = true;
    setStart(null);
    setStartError(null);
    Promise.all([backend.sftpOpen(serverId), backend.localHome(), backend.getMyPermissions(), backend.authState()]).then(
      ([remote, home, perms, auth]) => {
        if (!on) return;
        const member = auth?.currentUser?.role !== 'admin';
        const entry = (Array.isArray(perms) ? perms : []).find((g: any) => g.serverId === serverId);
        const readOnly = member && (!entry || !(entry.features ?? []).includes('files') || !entry.writable);
        const r = typeof remote === 'string' && remote ? remote : '/';
        const l = typeof home === 'string' && home ? home : '/';
        setRemotePath(r);
        setLocalPath(l);
        setStart({ remote: r, local: l, readOnly, member });
      },
      (e) => on && setStartError(errorText(e)),
    );
    const closed = fileWindowOpened(serverId);
    return () => {
      on = false;
      closed();
      // Transfers outlive the window: the connection is dropped once the last of them has ended.
      whenNoTransfers(serverId).then(() => backend.sftpClose(serverId).catch(() => undefined));
    };
  }, [serverId]);

  const remoteApi: PaneApi = {
    list: (path) => backend.sftpList(serverId, path),
    mkdir: (path) => backend.sftpMkdir(serverId, path),
    rename: (from, to, replace) => backend.sftpRename(serverId, from, to, replace),
    remove: (path, isDir) => backend.sftpRemove(serverId, path, isDir),
  };
  const localApi: PaneApi = {
    list: (path) => backend.localList(path),
    mkdir: (path) => backend.localMkdir(path),
    rename: (from, to) => backend.localRename(from, to),
    remove: (path, isDir) => backend.localRemove(path, isDir),
  };

  const planFor = (direction: 'down' | 'up') =>
    transferPlan(
      (direction === 'down' ? remoteEntries : localEntries).current.filter((e) => (direction === 'down' ? remoteSel : localSel).has(e.path)),
      direction === 'down' && start?.readOnly ? READ_ONLY_CAP : undefined,
    );
  const nothingToSend = (direction: 'down' | 'up') => {
    const plan = planFor(direction);
    return plan.send.length === 0 && plan.refused.length > 0;
  };
  const transfer = async (direction: 'down' | 'up') => {
    const plan = planFor(direction);
    if (plan.refused.length > 0) toast.push(refusedText(plan), 'warn');
    const files = plan.send;
    if (files.length === 0) return;
    setTransferring(true);
    let done = 0;
    for (const f of files) {
      try {
        const info = { serverId, name: f.name, direction: direction === 'down' ? ('download' as const) : ('upload' as const), total: f.size };
        const move = (replace: boolean) =>
          runTransfer(info, (id) =>
            direction === 'down'
              ? backend.sftpDownload(serverId, f.path, joinPath(localPath, f.name), localPath, id, replace)
              : backend.sftpUpload(serverId, f.path, joinPath(remotePath, f.name), id, replace),
          );
        try {
          await move(false);
        } catch (e) {
          if (!(await replaceChosen(e, f.name))) continue;
          await move(true);
        }
        done++;
      } catch (e) {
        toast.push(`${f.name}: ${errorText(e)}`, 'bad');
      }
    }
    setTransferring(false);
    if (done > 0) {
      toast.push(`${direction === 'down' ? 'Downloaded' : 'Uploaded'} ${done} file${done > 1 ? 's' : ''}.`, 'ok');
      if (direction === 'down') setLocalKey((n) => n + 1);
      else setRemoteKey((n) => n + 1);
    }
  };

  return (
    <div class="bv-files-back" onClick={onClose}>
      <div class="bv-files-window" role="dialog" aria-label={`Navrillo — ${serverName}`} onClick={(e) => e.stopPropagation()}>
        <div class="bv-files-head">
          <strong>Navrillo — {serverName}</strong>
          <span class="mut">
            {start?.readOnly ? 'Read-only team files · downloads limited to 4 MiB per file' : `SFTP · left is the server, right is ${here}`}
            {transferring && transfers.length === 0 ? ' · transferring…' : ''}
          </span>
          <span class="spacer" />
          <button type="button" class="btn sm ghost" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        {startError !== null ? (
          <div class="bv-files-center">
            <Callout tone="bad">{startError}</Callout>
          </div>
        ) : !start ? (
          <div class="bv-files-center mut">Connecting to {serverName}…</div>
        ) : (
          <div class="bv-files-panes">
            <FilePane
              title={serverName}
              subtitle="remote · SFTP"
              api={remoteApi}
              path={remotePath}
              setPath={setRemotePath}
              selected={remoteSel}
              setSelected={setRemoteSel}
              onTransfer={() => transfer('down')}
              transferLabel={start.member ? 'Download to workspace ▸' : `Download to ${here} ▸`}
              reloadKey={remoteKey}
              readOnly={start.readOnly}
              floorPath={start.readOnly ? start.remote : undefined}
              onListed={(l) => (remoteEntries.current = l)}
              refusal={refusedText(planFor('down'))}
              nothingToSend={nothingToSend('down')}
            />
            <div class="bv-files-mid">
              <button type="button" class="btn sm" title={`Download selected to ${here}`} aria-label={`Download selected to ${here}`} disabled={transferring || remoteSel.size === 0 || nothingToSend('down')} onClick={() => transfer('down')}>
                →
              </button>
              <button type="button" class="btn sm" title="Upload selected to the server" aria-label="Upload selected to the server" disabled={transferring || start.readOnly || localSel.size === 0 || nothingToSend('up')} onClick={() => transfer('up')}>
                ←
              </button>
            </div>
            <FilePane
              title={start.member ? 'Your private workspace' : thisComputer(platform, true)}
              subtitle={start.member ? 'private app data' : 'local'}
              api={localApi}
              path={localPath}
              setPath={setLocalPath}
              selected={localSel}
              setSelected={setLocalSel}
              onTransfer={() => transfer('up')}
              transferLabel="◂ Upload to the server"
              reloadKey={localKey}
              transferDisabled={start.readOnly}
              floorPath={start.member ? start.local : undefined}
              onListed={(l) => (localEntries.current = l)}
              refusal={start.readOnly ? '' : refusedText(planFor('up'))}
              nothingToSend={!start.readOnly && nothingToSend('up')}
            />
          </div>
        )}
        <TransferList transfers={transfers} />
      </div>
    </div>
  );
}
