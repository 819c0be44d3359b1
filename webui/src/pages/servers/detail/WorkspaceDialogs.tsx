// The two small dialogs of a server's workspace: the keyboard shortcuts and the script prepared
// from a sandbox session.
import { Field, Modal } from '../../../components/ui';

export function ShortcutsDialog({ onClose }: { onClose(): void }) {
  const rows: [string, string][] = [
    ['Search servers', 'Ctrl F'],
    ['Terminal font (when focused)', 'Ctrl + / − / 0'],
    ['Leave full screen', 'Esc (outside the terminal)'],
    ['Next or previous region (top bar, page, terminal, menu); leaves the terminal', 'F6 / Shift F6'],
  ];
  return (
    <Modal title="Keyboard shortcuts" onClose={onClose}>
      <table class="bv-tbl bv-shortcuts">
        <tbody>
          {rows.map(([what, keys]) => (
            <tr key={what}>
              <td>{what}</td>
              <td class="mono bv-keys">{keys}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="mut bv-shortcuts-note">
        Server data and credentials stay on this machine; organisation details go through the maker's account service.
      </p>
    </Modal>
  );
}

export function PrepareScriptDialog({ text, onChange, onClose }: { text: string; onChange(t: string): void; onClose(): void }) {
  return (
    <Modal
      title="Prepare script"
      wide
      onClose={onClose}
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          Done
        </button>
      }
    >
      <Field label="Script">
        <textarea class="inp mono" rows={14} value={text} onInput={(e) => onChange((e.target as HTMLTextAreaElement).value)} />
      </Field>
      <p class="mut">Copy this, then select target servers on the dashboard and run it in bulk.</p>
    </Modal>
  );
}
