// The labels-only editor of the server workspace; access, jump host and engine have their own cards.
import { useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText } from '../../../components/format';
import { Field, Modal, useToast } from '../../../components/ui';
import { OS_VALUES, providerOptions, splitTags } from '../editor';
import type { Server } from '../fleet';

export function EditServerDialog({ server, onClose, onSaved }: { server: Server; onClose(): void; onSaved(): void }) {
  const toast = useToast();
  const [f, setF] = useState({
    name: server.name,
    host: server.host,
    group: server.group ?? '',
    os: server.os ?? 'linux',
    tags: (server.tags ?? []).join(', '),
    cloudProvider: server.cloudProvider ?? '',
    instanceType: server.instanceType ?? '',
  });
  const [saving, setSaving] = useState(false);
  const val = (e: Event) => (e.target as HTMLInputElement).value;
  const close = () => !saving && onClose();
  const save = async () => {
    if (f.name.trim() === '') {
      toast.push('Name is required.', 'warn');
      return;
    }
    setSaving(true);
    try {
      await backend.updateServer(server.id, {
        name: f.name.trim(),
        host: f.host.trim(),
        os: f.os,
        group: f.group.trim() || null,
        tags: splitTags(f.tags),
        cloudProvider: f.cloudProvider || null,
        instanceType: f.instanceType.trim() || null,
      });
      toast.push('Server updated.', 'ok');
      onSaved();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal
      wide
      title={`Edit ${server.name}`}
      onClose={close}
      foot={
        <>
          <button type="button" class="btn" disabled={saving} onClick={close}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={saving} onClick={save}>
            {saving ? 'Saving…' : 'Save changes'}
          </button>
        </>
      }
    >
      <div class="bv-form-grid">
        <Field label="Name">
          <input class="inp" value={f.name} onInput={(e) => setF({ ...f, name: val(e) })} />
        </Field>
        <Field label="Host">
          <input class="inp mono" placeholder="203.0.113.40" value={f.host} onInput={(e) => setF({ ...f, host: val(e) })} />
        </Field>
        <Field label="Group">
          <input class="inp" value={f.group} onInput={(e) => setF({ ...f, group: val(e) })} />
        </Field>
        <Field label="OS">
          <select class="inp" value={f.os} onChange={(e) => setF({ ...f, os: val(e) })}>
            {OS_VALUES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Tags (comma separated)">
          <input class="inp" value={f.tags} onInput={(e) => setF({ ...f, tags: val(e) })} />
        </Field>
        <Field label="Cloud provider (optional)">
          <select class="inp" value={f.cloudProvider} onChange={(e) => setF({ ...f, cloudProvider: val(e) })}>
            <option value="">Self-hosted / unspecified</option>
            {providerOptions(server.cloudProvider).map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Machine type (optional)" className="span2">
          <input class="inp" placeholder="Provider instance or VM type" value={f.instanceType} onInput={(e) => setF({ ...f, instanceType: val(e) })} />
        </Field>
      </div>
      <p class="mut bv-note">
        Inventory labels only; no cloud account or credentials are connected. Access methods, credentials, jump host, and database engine are edited in the cards below.
      </p>
    </Modal>
  );
}
