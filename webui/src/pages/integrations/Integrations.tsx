// The Integrations section: connect, reconnect and disconnect the Proxmox VE hosts, the mail
// transport and (with the labs flag) an AI key, and import the guests a Proxmox VE host reports.
import { useEffect, useRef, useState } from 'preact/hooks';
import '../../components/styles/ops.css';
import { backend } from '../../app/client';
import { useAction } from '../../components/forms';
import { isIntegrationKindVisible, useLabs } from '../../app/features';
import { BoltIcon, ChevronRightIcon, MailIcon, ServersIcon, ShieldIcon } from '../../components/icons';
import { errorText } from '../../components/format';
import { ListPage, listOf, useLoad } from '../../components/lists';
import { Callout, DotPill, EmptyState, Field, Modal, useToast } from '../../components/ui';
import {
  CARDS, aiIncomplete, discoveryFocus, hasHost, kindLabel, mailConfig, mailForm, mailIncomplete, pveConfig, pveForm, pveIncomplete, statusTone,
  type AiForm, type Integration, type MailForm, type PveForm,
} from './integrations';

const CARD_ICONS: Record<string, (p: { size?: number }) => preact.JSX.Element> = { pve: ServersIcon, ai: BoltIcon, sandbox: ShieldIcon, mail: MailIcon };
const KEYCHAIN_HINT = 'Stored encrypted in the OS keychain, never in plain config.';
const UNCHANGED = 'unchanged — stored password will be used';

export interface IntegrationsProps {
  onOpenPve?: (integrationId: string) => void;
  initialDiscoverPveId?: string | null;
  onPveDiscoverFocusHandled?: () => void;
}

type Dialog = { kind: 'pve' | 'mail' | 'ai'; existing: Integration | null } | null;

const StatusPill = ({ status }: { status: string }) => <DotPill tone={statusTone(status)}>{status}</DotPill>;

export default function IntegrationsPage({ onOpenPve, initialDiscoverPveId, onPveDiscoverFocusHandled }: IntegrationsProps) {
  const toast = useToast();
  const labs = useLabs();
  const integrations = useLoad(() => backend.listIntegrations().then(listOf<Integration>));
  const loadError = integrations.error;
  // A failed first load settles the list as empty, so a discovery focus still gets its answer.
  const list = integrations.data ?? (loadError !== null ? [] : undefined);
  const load = integrations.reload;
  const [dialog, setDialog] = useState<Dialog>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [discover, setDiscover] = useState<Integration | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [testing, setTesting] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const handled = useRef<string | null>(null);
  const live = useRef(true);

  const visible = (kind: string) => isIntegrationKindVisible(kind, labs);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // A discovery focus handed over by the fleet page, handled once per id after the list settled.
  useEffect(() => {
    if (!initialDiscoverPveId) {
      handled.current = null;
      return;
    }
    if (list === undefined || handled.current === initialDiscoverPveId) return;
    handled.current = initialDiscoverPveId;
    const out = discoveryFocus(initialDiscoverPveId, list, loadError !== null, visible);
    if ('warn' in out) toast.push(out.warn, 'warn');
    else {
      setDiscover(out.open);
      setFocused(out.open.id);
    }
    onPveDiscoverFocusHandled?.();
  }, [initialDiscoverPveId, list, loadError]);

  // With the labs flag off, dialogs of kinds no longer shown close.
  useEffect(() => {
    if (dialog?.kind === 'ai' && !visible('ai')) setDialog(null);
    if (discover && !visible(discover.kind)) setDiscover(null);
  }, [labs]);

  const shown = (list ?? []).filter((i) => visible(i.kind));
  const mail = shown.find((i) => i.kind === 'mail');

  const disconnect = async (i: Integration) => {
    try {
      await backend.disconnectIntegration(i.id);
      toast.push(`Disconnected ${i.name}`, 'info');
      setExpanded((s) => {
        const n = new Set(s);
        n.delete(i.id);
        return n;
      });
      if (discover?.id === i.id) setDiscover(null);
      load();
    } catch (e) {
      toast.push(`Failed to disconnect: ${errorText(e)}`, 'bad');
    }
  };
  const testKey = async (i: Integration) => {
    setTesting(i.id);
    try {
      toast.push(String(await backend.testAiConnection(i.id)), 'ok');
    } catch (e) {
      toast.push(`AI key check failed: ${errorText(e)}`, 'bad');
    } finally {
      if (live.current) setTesting(null);
    }
  };
  const testMail = async () => {
    setSending(true);
    try {
      toast.push(String(await backend.sendTestMail()), 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setSending(false);
    }
  };
  const connected = (i: Integration) => {
    setDialog(null);
    toast.push(`Connected ${i.name}`, 'ok');
    load();
    if (i.kind === 'pve') onOpenPve?.(i.id);
  };
  const imported = (integrationId: string, fromDialog: boolean) => {
    toast.push('VM imported to Servers', 'ok');
    if (fromDialog && focused === integrationId) {
      setDiscover(null);
      setFocused(null);
      onOpenPve?.(integrationId);
    }
  };

  const cardBody = (kind: string) => {
    if (kind === 'pve')
      return (
        <>
          {shown
            .filter((i) => i.kind === 'pve' && hasHost(i))
            .map((i) => (
              <div key={i.id} class="bv-int-row" data-integration={i.id}>
                <span class="bv-int-name" title={i.name}>
                  {i.name}
                </span>
                <span class="mono mut">{i.config?.host || i.detail}</span>
                <StatusPill status={i.status} />
                <span class="spacer" />
                <button type="button" class="btn sm" onClick={() => setDiscover(i)}>
                  Discover
                </button>
                <button type="button" class="btn sm" disabled={!onOpenPve} onClick={() => onOpenPve?.(i.id)}>
                  Open in Servers
                </button>
                <button type="button" class="btn sm" onClick={() => setDialog({ kind: 'pve', existing: i })}>
                  Reconnect
                </button>
                <button type="button" class="btn sm danger" onClick={() => disconnect(i)}>
                  Disconnect
                </button>
                {i.keyMissing && (
                  <div class="callout bv-int-key-missing" role="alert">
                    <span>
                      The SSH key file <span class="mono">{i.keyMissing}</span> is not on this machine: a backup keeps only the path of a key file.
                      Choose the key file to reconnect.
                    </span>
                    <button type="button" class="btn sm" onClick={() => setDialog({ kind: 'pve', existing: i })}>
                      Choose key file…
                    </button>
                  </div>
                )}
              </div>
            ))}
          <div class="row">
            <button type="button" class="btn sm primary" onClick={() => setDialog({ kind: 'pve', existing: null })}>
              Add Proxmox
            </button>
          </div>
        </>
      );
    if (kind === 'mail')
      return mail?.status === 'connected' ? (
        <div class="row wrap">
          <span class="mono mut">{mail.detail}</span>
          <span class="spacer" />
          <button type="button" class="btn sm" disabled={sending} onClick={testMail}>
            {sending ? 'Sending…' : 'Send test mail'}
          </button>
          <button type="button" class="btn sm" onClick={() => setDialog({ kind: 'mail', existing: mail })}>
            Reconfigure
          </button>
        </div>
      ) : (
        <button type="button" class="btn sm primary" onClick={() => setDialog({ kind: 'mail', existing: null })}>
          Connect
        </button>
      );
    if (kind === 'sandbox')
      return (
        <button
          type="button"
          class="btn sm"
          onClick={() =>
            toast.push(
              'No local VM engine: add your own throwaway test machine (Windows or Linux) as a server and mark it sandbox — do this on the Servers page. Commands run there may leave it unstable.',
              'warn',
            )
          }
        >
          How it works
        </button>
      );
    return (
      <button type="button" class="btn sm primary" onClick={() => setDialog({ kind: 'ai', existing: null })}>
        Connect
      </button>
    );
  };

  return (
    <div class="bv-page bv-integrations-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Integrations</h1>
          <p class="bv-sub">Connect Proxmox, alerts, and optional AI providers.</p>
        </div>
      </div>
      <div class="bv-stack">
        <div class="bv-int-grid">
          {CARDS.filter((c) => visible(c.kind)).map((c) => {
            const Icon = CARD_ICONS[c.kind];
            return (
              <section key={c.kind} class="bv-card bv-int-card" data-kind={c.kind} aria-label={c.title}>
                <div class="bv-card-pad">
                  <div class="bv-int-card-head">
                    <Icon size={22} />
                    <strong>{c.title}</strong>
                  </div>
                  <p class="mut">{c.role}</p>
                  {cardBody(c.kind)}
                </div>
              </section>
            );
          })}
        </div>
        <h2 class="bv-group-title">Connected</h2>
        <ListPage
          load={integrations}
          rows={integrations.data && shown}
          loadingText="Loading…"
          failure="Failed to load integrations"
          emptyCard
          empty={<EmptyState title="No integrations yet" hint="Connect one of the cards above to get started." />}
          tableClass="bv-int-table"
          cols={[null, 'Name', 'Kind', 'Status', 'Detail', null]}
          row={(i) => {
            const canExpand = i.kind === 'pve' && i.status === 'connected';
            const open = canExpand && expanded.has(i.id);
            const rows = [
              <tr key={i.id} data-integration={i.id}>
                <td>
                  {canExpand && (
                    <button
                      type="button"
                      class="btn sm ghost"
                      aria-label="toggle discovered vms"
                      aria-expanded={open}
                      onClick={() =>
                        setExpanded((s) => {
                          const n = new Set(s);
                          if (n.has(i.id)) n.delete(i.id);
                          else n.add(i.id);
                          return n;
                        })
                      }
                    >
                      <span style={{ display: 'inline-flex', transform: open ? 'rotate(90deg)' : undefined }}>
                        <ChevronRightIcon size={13} />
                      </span>
                    </button>
                  )}
                </td>
                <td>{i.name}</td>
                <td class="mono">{kindLabel(i.kind)}</td>
                <td>
                  <StatusPill status={i.status} />
                </td>
                <td class="mut">{i.detail}</td>
                <td>
                  <div class="row bv-row-actions">
                    {i.kind === 'ai' && i.status === 'connected' && (
                      <button type="button" class="btn sm" disabled={testing === i.id} onClick={() => testKey(i)}>
                        {testing === i.id ? 'Testing…' : 'Test key'}
                      </button>
                    )}
                    <button type="button" class="btn sm danger" onClick={() => disconnect(i)}>
                      Disconnect
                    </button>
                  </div>
                </td>
              </tr>,
            ];
            if (open)
              rows.push(
                <tr key={`${i.id}-vms`} class="bv-run-results">
                  <td />
                  <td colSpan={5}>
                    <DiscoveredVms integrationId={i.id} onImported={() => imported(i.id, false)} />
                  </td>
                </tr>,
              );
            return rows;
          }}
        />
      </div>
      {dialog && <ConnectDialog kind={dialog.kind} existing={dialog.existing} onClose={() => setDialog(null)} onConnected={connected} />}
      {discover && (
        <Modal
          wide
          maxWidth={900}
          title={`Discovered VMs — ${discover.name}`}
          onClose={() => {
            setDiscover(null);
            setFocused(null);
          }}
        >
          <DiscoveredVms integrationId={discover.id} onImported={() => imported(discover.id, true)} />
        </Modal>
      )}
    </div>
  );
}

export function DiscoveredVms({ integrationId, onImported }: { integrationId: string; onImported?: () => void }) {
  const [vms, setVms] = useState<any[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [importing, setImporting] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    backend.listDiscoveredVms(integrationId).then(
      (l: any[]) => live && setVms(Array.isArray(l) ? l : []),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [integrationId]);
  const doImport = async (vm: any) => {
    setImporting(vm.id);
    try {
      await backend.importVm(vm.id);
      setVms((l) => (l ?? []).map((x) => (x.id === vm.id ? { ...x, imported: true } : x)));
      onImported?.();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setImporting(null);
    }
  };
  if (error !== null) return <Callout tone="bad">Failed to load discovered VMs: {error}</Callout>;
  if (vms === undefined) return <p class="mut">Discovering…</p>;
  if (vms.length === 0) return <p class="mut">No VMs discovered.</p>;
  return (
    <div class="bv-tw">
      <table class="bv-tbl bv-vm-table">
        <thead>
          <tr>
            <th>Name</th>
            <th>OS</th>
            <th>IP</th>
            <th>Power</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {vms.map((vm) => (
            <tr key={vm.id} data-vm={vm.id}>
              <td>{vm.name}</td>
              <td class="mut">{vm.os}</td>
              <td class="mono">{vm.ip || '—'}</td>
              <td>
                <span class={`pill${vm.powerState === 'running' ? ' ok' : vm.powerState === 'stopped' ? '' : ' am'}`}>{vm.powerState}</span>
              </td>
              <td>
                {vm.imported ? (
                  <span class="pill cy">imported</span>
                ) : (
                  <button type="button" class="btn sm" disabled={importing === vm.id} onClick={() => doImport(vm)}>
                    {importing === vm.id ? 'Importing…' : 'Import to Servers'}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function ConnectDialog({ kind, existing, onClose, onConnected }: { kind: 'pve' | 'mail' | 'ai'; existing: Integration | null; onClose(): void; onConnected(i: Integration): void }) {
  const toast = useToast();
  const [pve, setPve] = useState<PveForm>(() => pveForm(existing));
  const [mail, setMail] = useState<MailForm>(() => mailForm(existing));
  const [ai, setAi] = useState<AiForm>({ provider: 'claude', apiKey: '' });
  const action = useAction();
  const { busy, error } = action;
  const [picking, setPicking] = useState(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const title =
    kind === 'pve' ? (existing ? `Reconnect ${existing.name}` : 'Add Proxmox') : kind === 'mail' ? (existing ? 'Reconfigure Mail (SMTP)' : 'Connect Mail (SMTP)') : `Connect ${kindLabel('ai')}`;
  const confirm = kind === 'pve' ? (existing ? 'Reconnect' : 'Connect') : kind === 'mail' && existing ? 'Save changes' : 'Connect';
  const incomplete = kind === 'pve' ? pveIncomplete(pve, !!existing) : kind === 'mail' ? mailIncomplete(mail, !!existing) : aiIncomplete(ai);
  const submit = () =>
    action.run(
      async () => {
        const config = kind === 'pve' ? pveConfig(pve, existing?.id ?? null) : kind === 'mail' ? mailConfig(mail, !!existing) : { provider: ai.provider, apiKey: ai.apiKey };
        const i: Integration = await backend.connectIntegration(kind, config);
        onConnected(i);
      },
      (text) => toast.push(`Connect failed: ${text}`, 'bad'),
    );
  const pickKey = async () => {
    setPicking(true);
    try {
      const path = await backend.pickOpenPath({ title: 'Choose Proxmox SSH private key', start: 'ssh' });
      if (path && live.current) setPve((f) => ({ ...f, keyPath: path }));
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      if (live.current) setPicking(false);
    }
  };
  const P = (patch: Partial<PveForm>) => setPve((f) => ({ ...f, ...patch }));
  const M = (patch: Partial<MailForm>) => setMail((f) => ({ ...f, ...patch }));
  return (
    <Modal
      wide
      title={title}
      onClose={() => !busy && onClose()}
      foot={
        <>
          <button type="button" class="btn ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={busy || incomplete} onClick={submit}>
            {busy ? 'Connecting…' : confirm}
          </button>
        </>
      }
    >
      <div class="bv-stack bv-connect-form">
        {error !== null && <Callout tone="bad">{error}</Callout>}
        {kind === 'pve' && (
          <>
            <Callout tone="cy">
              Connect your Proxmox infrastructure over SSH on the port below (22 by default), not the Proxmox web/API port 8006. Authenticate with an SSH key <em>or</em> a password.
              Discovery reads guests via <span class="mono">pvesh</span>; administrators can separately confirm start, graceful shutdown, or reboot for locally imported guests.
            </Callout>
            <Field label="Name">
              <input class="inp" placeholder="DC1 Proxmox" value={pve.name} onInput={(e) => P({ name: e.currentTarget.value })} />
              <span class="mut bv-small">Your label for this PVE instance — imported VMs are tagged with it.</span>
            </Field>
            <div class="row wrap">
              <Field label="PVE host">
                <input class="inp" placeholder="192.168.10.5" value={pve.host} onInput={(e) => P({ host: e.currentTarget.value })} />
              </Field>
              <Field label="SSH port">
                <input class="inp" style={{ width: '90px' }} placeholder="22" value={pve.port} onInput={(e) => P({ port: e.currentTarget.value })} />
              </Field>
              <Field label="User">
                <input class="inp" placeholder="root" value={pve.user} onInput={(e) => P({ user: e.currentTarget.value })} />
              </Field>
            </div>
            <Field label="Authentication">
              <select class="inp" value={pve.authMethod} onChange={(e) => P({ authMethod: e.currentTarget.value as PveForm['authMethod'] })}>
                <option value="key">SSH key (path)</option>
                <option value="password">Password</option>
              </select>
            </Field>
            {pve.authMethod === 'key' && existing?.keyMissing && pve.keyPath === existing.config?.keyPath && (
              <Callout>
                The key file <span class="mono">{existing.keyMissing}</span> is not on this machine. Choose the key file, here or where you copied it.
              </Callout>
            )}
            {pve.authMethod === 'key' ? (
              <div class="row wrap" style={{ alignItems: 'flex-end' }}>
                <Field label="SSH key path">
                  <input class="inp mono" placeholder="~/.ssh/id_ed25519" value={pve.keyPath} onInput={(e) => P({ keyPath: e.currentTarget.value })} />
                </Field>
                <button type="button" class="btn" disabled={busy || picking} onClick={pickKey}>
                  {picking ? 'Opening…' : 'Choose key file…'}
                </button>
              </div>
            ) : (
              <Field label="Password">
                <input class="inp" type="password" placeholder={existing ? UNCHANGED : 'SSH password'} value={pve.password} onInput={(e) => P({ password: e.currentTarget.value })} />
                <span class="mut bv-small">{KEYCHAIN_HINT}</span>
              </Field>
            )}
          </>
        )}
        {kind === 'ai' && (
          <>
            <Callout tone="cy">
              This Labs integration only verifies your API key by requesting the provider's model list. No server files, logs, server credentials, or commands are sent. Diagnostics and
              scripting are not available yet. The key is stored in the local OS keychain and is sent only to your selected provider when you test it.
            </Callout>
            <Field label="Provider">
              <select class="inp" value={ai.provider} onChange={(e) => setAi((f) => ({ ...f, provider: e.currentTarget.value }))}>
                <option value="claude">Claude (Anthropic)</option>
                <option value="chatgpt">OpenAI API</option>
                <option value="gemini">Gemini (Google)</option>
                <option value="deepseek">DeepSeek</option>
              </select>
            </Field>
            <Field label="API key">
              <input class="inp" type="password" placeholder={ai.provider === 'claude' ? 'sk-ant-…' : ai.provider === 'gemini' ? 'AIza…' : 'sk-…'} value={ai.apiKey} onInput={(e) => setAi((f) => ({ ...f, apiKey: e.currentTarget.value }))} />
            </Field>
          </>
        )}
        {kind === 'mail' && (
          <>
            <Field label="Mode">
              <select class="inp" value={mail.mode} onChange={(e) => M({ mode: e.currentTarget.value as MailForm['mode'] })}>
                <option value="gmail">Gmail (App Password)</option>
                <option value="smtp">Generic SMTP</option>
              </select>
            </Field>
            {mail.mode === 'gmail' ? (
              <Callout tone="cy">
                Uses Gmail's SMTP submission server (smtp.gmail.com, port 587, STARTTLS). Your Google account needs 2-Step Verification and an App Password from its app-passwords page.
              </Callout>
            ) : (
              <div class="row wrap">
                <Field label="Host">
                  <input class="inp" placeholder="mail.example.com" value={mail.host} onInput={(e) => M({ host: e.currentTarget.value })} />
                </Field>
                <Field label="Port">
                  <input class="inp" style={{ width: '90px' }} placeholder="587" value={mail.port} onInput={(e) => M({ port: e.currentTarget.value })} />
                </Field>
                <Field label="Security">
                  <select class="inp" value={mail.security} onChange={(e) => M({ security: e.currentTarget.value })}>
                    <option value="starttls">STARTTLS</option>
                    <option value="tls">TLS</option>
                    <option value="none">None</option>
                  </select>
                </Field>
              </div>
            )}
            <Field label={mail.mode === 'gmail' ? 'Gmail address' : 'User'}>
              <input class="inp" placeholder={mail.mode === 'gmail' ? 'you@gmail.com' : 'smtp username'} value={mail.user} onInput={(e) => M({ user: e.currentTarget.value })} />
            </Field>
            <Field label={mail.mode === 'gmail' ? 'App Password' : 'Password'}>
              <input
                class="inp"
                type="password"
                placeholder={existing ? UNCHANGED : mail.mode === 'gmail' ? '16-character app password' : 'SMTP password'}
                value={mail.password}
                onInput={(e) => M({ password: e.currentTarget.value })}
              />
              <span class="mut bv-small">{KEYCHAIN_HINT}</span>
            </Field>
            <Field label="From address">
              <input class="inp" placeholder="alerts@example.com" value={mail.from} onInput={(e) => M({ from: e.currentTarget.value })} />
            </Field>
            <Field label="Default recipients">
              <input class="inp" placeholder="ops@example.com, oncall@example.com" value={mail.to} onInput={(e) => M({ to: e.currentTarget.value })} />
              <span class="mut bv-small">Comma-separated. Used by "Send test mail" and by rules with no recipients of their own.</span>
            </Field>
          </>
        )}
      </div>
    </Modal>
  );
}
