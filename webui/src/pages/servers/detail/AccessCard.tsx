// The access methods of one server (protocol, port, bound credential): bind, unbind, add and remove.
import { useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorSentence } from '../../../components/format';
import { KeyIcon, PlusIcon, TrashIcon, WarningIcon } from '../../../components/icons';
import { Card, useConfirm, useToast } from '../../../components/ui';
import { defaultSshPort } from '../../../app/settings';
import { defaultPort, kindsFor } from '../editor';
import type { AccessMethod, Server } from '../fleet';
import type { Credential } from '../ServerEditorDialog';

export function AccessCard({ server, credentials, onChanged }: { server: Server; credentials: Credential[]; onChanged(): void }) {
  const toast = useToast();
  const ask = useConfirm();
  const [saving, setSaving] = useState(false);
  const [protocol, setProtocol] = useState('ssh');
  const [port, setPort] = useState(defaultSshPort());
  const access = server.access ?? [];
  const send = async (next: AccessMethod[], ok: string) => {
    setSaving(true);
    try {
      await backend.updateServer(server.id, { access: next });
      toast.push(ok, 'ok');
      onChanged();
    } catch (e) {
      toast.push(errorSentence(e, 'Failed to update access.'), 'bad');
    } finally {
      setSaving(false);
    }
  };
  const sub = saving ? 'Saving…' : access.some((a) => !a.authId) ? 'Some access methods have no credential bound.' : undefined;
  return (
    <Card title="Access" sub={sub}>
      {access.length === 0 ? (
        <p class="mut">No access methods yet — add one below.</p>
      ) : (
        <table class="bv-tbl bv-access-tbl">
          <thead>
            <tr>
              <th>Protocol</th>
              <th>Port</th>
              <th>Credential</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {access.map((a, i) => {
              const cred = credentials.find((c) => c.id === a.authId);
              return (
                <tr key={`${a.protocol}-${i}`}>
                  <td class="mono">{a.protocol.toUpperCase()}</td>
                  <td class="mono tnum">{a.port}</td>
                  <td>
                    <div class="bv-access-cred">
                      {a.authId ? (
                        <span class="pill ok">
                          <KeyIcon size={12} /> {cred?.name ?? a.authId}
                        </span>
                      ) : (
                        <span class="pill bad">
                          <WarningIcon size={12} /> No credential
                        </span>
                      )}
                      <select
                        class="inp sm"
                        aria-label={`${a.protocol.toUpperCase()} credential`}
                        disabled={saving}
                        value={a.authId ?? ''}
                        onChange={(e) => {
                          const id = (e.target as HTMLSelectElement).value || null;
                          send(
                            access.map((m, j) => (j === i ? { ...m, authId: id } : m)),
                            id ? 'Credential bound.' : 'Credential unbound.',
                          );
                        }}
                      >
                        <option value="">{a.authId ? '— Unbind —' : 'Bind credential…'}</option>
                        {credentials
                          .filter((c) => kindsFor(a.protocol).includes(c.kind))
                          .map((c) => (
                            <option key={c.id} value={c.id}>
                              {c.name}
                            </option>
                          ))}
                      </select>
                    </div>
                  </td>
                  <td class="bv-access-act">
                    <button
                      type="button"
                      class="btn sm ghost"
                      title="Remove access method"
                      aria-label="Remove access method"
                      disabled={saving}
                      onClick={async () => {
                        const ok = await ask({
                          title: 'Remove access method',
                          message: (
                            <>
                              Remove <strong>{a.protocol.toUpperCase()}</strong> access on port {a.port}?
                            </>
                          ),
                          confirmLabel: 'Remove',
                          danger: true,
                        });
                        if (ok) send(access.filter((_m, j) => j !== i), 'Access method removed.');
                      }}
                    >
                      <TrashIcon size={14} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div class="row bv-access-add">
        <select
          class="inp sm"
          aria-label="New access protocol"
          value={protocol}
          onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            setProtocol(v);
            setPort(String(defaultPort(v)));
          }}
        >
          <option value="ssh">SSH</option>
          <option value="vnc">VNC</option>
          <option value="rdp">RDP</option>
        </select>
        <input class="inp sm bv-port" type="number" placeholder="port" aria-label="New access port" value={port} onInput={(e) => setPort((e.target as HTMLInputElement).value)} />
        <button
          type="button"
          class="btn sm"
          disabled={saving}
          onClick={() => {
            const name = protocol.toUpperCase();
            if (access.some((a) => a.protocol === protocol)) {
              toast.push(`${name} access already exists — edit its port or credential in the row above.`, 'warn');
              return;
            }
            const n = Number(port);
            const chosen = port.trim() === '' || !Number.isFinite(n) || n === 0 ? defaultPort(protocol) : n;
            send([...access, { protocol, port: chosen, authId: null }], `${name} access added — bind a credential to make it connectable.`);
          }}
        >
          <PlusIcon size={13} /> Add access method
        </button>
      </div>
    </Card>
  );
}
