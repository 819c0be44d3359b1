// The notes card of the server workspace: free-text notes kept inside the server record, so they
// travel with it in backups and transfers. Edits are saved once typing pauses.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { ChevronRightIcon, NoteIcon, PlusIcon, TrashIcon } from '../../../components/icons';
import { confirmDialog } from '../../../components/ui';
import type { Server } from '../fleet';
import { NoteSaver, newNoteId, noteCountText, noteTitle, type ServerNote } from './notes';

export interface ServerNotesProps {
  server: Server;
  onSaved(server: Server): void;
  onSaveError(message: string): void;
}

function stamp(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export function ServerNotes({ server, onSaved, onSaveError }: ServerNotesProps) {
  const outside: ServerNote[] = ((server as { notes?: ServerNote[] }).notes ?? []) as ServerNote[];
  const [open, setOpen] = useState(true);
  const [notes, setNotes] = useState<ServerNote[]>(outside);
  const [selected, setSelected] = useState<string | null>(outside[0]?.id ?? null);
  const [fresh, setFresh] = useState<string | null>(null);
  const cb = useRef({ onSaved, onSaveError, id: server.id });
  cb.current = { onSaved, onSaveError, id: server.id };
  const editor = useRef<HTMLTextAreaElement>(null);

  const saver = useMemo(
    () =>
      new NoteSaver<Server>(
        (list) => backend.updateServer(cb.current.id, { notes: list }),
        (srv) => srv && cb.current.onSaved(srv),
        (msg) => cb.current.onSaveError(msg),
      ),
    [],
  );

  // A reload of the server list brings the stored notes; they replace the working list unless the
  // user's own edits are still on their way.
  const outsideKey = JSON.stringify(outside);
  useEffect(() => {
    if (saver.busy) return;
    setNotes(outside);
    setSelected((sel) => (sel && outside.some((n) => n.id === sel) ? sel : (outside[0]?.id ?? null)));
  }, [outsideKey]);

  useEffect(() => {
    const onHide = () => saver.flush();
    window.addEventListener('pagehide', onHide);
    return () => {
      window.removeEventListener('pagehide', onHide);
      saver.flush();
    };
  }, [saver]);

  useEffect(() => {
    if (fresh && fresh === selected) editor.current?.focus();
  }, [fresh, selected]);

  const name = server.name;
  const current = notes.find((n) => n.id === selected) ?? null;

  const add = () => {
    const at = new Date().toISOString();
    const n: ServerNote = { id: newNoteId(), text: '', addedAt: at, updatedAt: at };
    const next = [n, ...notes];
    setNotes(next);
    setSelected(n.id);
    setFresh(n.id);
    setOpen(true);
    saver.saveNow(next);
  };
  const edit = (text: string) => {
    if (!current) return;
    const next = notes.map((n) => (n.id === current.id ? { ...n, text, updatedAt: new Date().toISOString() } : n));
    setNotes(next);
    saver.edit(next);
  };
  const remove = async () => {
    if (!current) return;
    const ok = await confirmDialog({
      title: 'Delete this note?',
      message: `"${noteTitle(current.text)}" will be removed from ${name}. This cannot be undone.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!ok) return;
    saver.flush();
    const next = notes.filter((n) => n.id !== current.id);
    setNotes(next);
    setSelected(next[0]?.id ?? null);
    saver.saveNow(next);
  };
  const toggle = () => {
    if (open) saver.flush();
    setOpen(!open);
  };

  return (
    <section class="bv-notes-anchor bv-card bv-notes-card">
      <button
        type="button"
        class={`bv-notes-trigger${open ? ' open' : ''}`}
        title={open ? 'Close notes' : `Notes for ${name}`}
        aria-expanded={open}
        onClick={toggle}
      >
        <NoteIcon size={15} />
        <span class="bv-notes-label">Notes</span>
        {notes.length > 0 && <span class="bv-notes-count">{notes.length}</span>}
        <span class="spacer" />
        <span class="bv-notes-chev" aria-hidden="true">
          <ChevronRightIcon size={14} />
        </span>
      </button>
      {open && (
        <div class="bv-notes-panel" role="region" aria-label={`Notes for ${name}`}>
          <div class="bv-notes-head">
            <div class="bv-notes-heading">
              <strong>{name}</strong>
              <span class="mut"> · {noteCountText(notes.length)}</span>
            </div>
            <span class="spacer" />
            <button type="button" class="btn sm" onClick={add}>
              <PlusIcon size={13} /> New note
            </button>
            <button
              type="button"
              class="btn sm ghost"
              disabled={!current}
              title={current ? 'Delete the selected note' : 'No note selected'}
              aria-label={current ? 'Delete the selected note' : 'No note selected'}
              onClick={remove}
            >
              <TrashIcon size={14} />
            </button>
            <button type="button" class="btn sm ghost" onClick={toggle}>
              Close
            </button>
          </div>
          {notes.length === 0 ? (
            <div class="bv-notes-empty">
              <p class="mut">Nothing noted for this server yet. Notes stay with it — they ride along in backups and device transfers.</p>
              <button type="button" class="btn primary sm" onClick={add}>
                <PlusIcon size={13} /> First note
              </button>
            </div>
          ) : (
            <div class="bv-notes-body">
              <div class="bv-notes-list" role="list">
                {notes.map((n) => (
                  <button
                    key={n.id}
                    type="button"
                    role="listitem"
                    class={`bv-notes-item${n.id === selected ? ' active' : ''}`}
                    aria-current={n.id === selected ? 'true' : undefined}
                    onClick={() => {
                      if (n.id !== selected) saver.flush();
                      setSelected(n.id);
                      setFresh(null);
                    }}
                  >
                    <span class="bv-notes-title">{noteTitle(n.text)}</span>
                    <span class="bv-notes-when mut">{stamp(n.updatedAt)}</span>
                  </button>
                ))}
              </div>
              <div class="bv-notes-editor">
                {current ? (
                  <textarea
                    key={current.id}
                    ref={editor}
                    class="inp"
                    aria-label="Note text"
                    placeholder="First line becomes the title…"
                    value={current.text}
                    onInput={(e) => edit((e.target as HTMLTextAreaElement).value)}
                    onBlur={() => saver.flush()}
                  />
                ) : (
                  <p class="mut bv-notes-none">Select a note.</p>
                )}
              </div>
            </div>
          )}
        </div>
      )}
    </section>
  );
}
