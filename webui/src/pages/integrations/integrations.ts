// The rules of the Integrations page: the cards, the connect forms' completeness and the
// configuration each form sends, and where a discovery focus leads.
import type { Integration } from '../../app/records';
export type { Integration } from '../../app/records';
export const GMAIL_HOST = 'smtp.gmail.com';

export const CARDS: { kind: string; title: string; role: string }[] = [
  { kind: 'pve', title: 'Proxmox (PVE)', role: 'Connect your Proxmox infrastructure to discover guests and manage imported servers.' },
  { kind: 'ai', title: 'AI', role: 'Verify your provider API key. AI diagnostics and scripting are not available yet.' },
  { kind: 'sandbox', title: 'Sandbox', role: 'Designate a throwaway machine as safe for experiments.' },
  { kind: 'mail', title: 'Mail (SMTP)', role: 'Deliver alert-rule emails and test mail, via Gmail or generic SMTP.' },
];

export const kindLabel = (kind: string) => CARDS.find((c) => c.kind === kind)?.title ?? kind;

export function statusTone(status: string): 'ok' | 'bad' | 'am' {
  return status === 'connected' ? 'ok' : status === 'error' ? 'bad' : 'am';
}

export const hasHost = (i: Integration) => !!String(i.config?.host ?? '').trim();

export interface PveForm {
  name: string;
  host: string;
  port: string;
  user: string;
  authMethod: 'key' | 'password';
  keyPath: string;
  password: string;
}
export interface MailForm {
  mode: 'gmail' | 'smtp';
  host: string;
  port: string;
  security: string;
  user: string;
  password: string;
  from: string;
  to: string;
}
export interface AiForm {
  provider: string;
  apiKey: string;
}

export function pveForm(i: Integration | null): PveForm {
  const c = i?.config ?? {};
  return {
    name: i?.name ?? '',
    host: c.host ?? '',
    port: c.port || '22',
    user: c.user || 'root',
    authMethod: c.authMethod === 'password' ? 'password' : 'key',
    keyPath: c.keyPath ?? '',
    password: '',
  };
}

export function mailForm(i: Integration | null): MailForm {
  const c = i?.config ?? {};
  const smtp = c.mode === 'smtp';
  return {
    mode: smtp ? 'smtp' : 'gmail',
    // Gmail's server is fixed in Gmail mode, so a switch to Generic SMTP starts from an empty host.
    host: smtp && c.host ? c.host : '',
    port: smtp && c.port ? c.port : '587',
    security: c.security === 'tls' || c.security === 'none' ? c.security : 'starttls',
    user: c.user ?? '',
    password: '',
    from: c.from ?? '',
    to: c.to ?? '',
  };
}

// True while the form cannot be sent; `existing` is an integration being reconnected or edited.
export function pveIncomplete(f: PveForm, existing: boolean): boolean {
  if (!f.name.trim() || !f.host.trim()) return true;
  if (f.authMethod === 'password') return !existing && f.password === '';
  return !f.keyPath.trim();
}
export function mailIncomplete(f: MailForm, existing: boolean): boolean {
  if (!f.from.trim() || !f.to.trim()) return true;
  if (f.mode === 'gmail') return !f.user.trim() || (!existing && f.password === '');
  return !f.host.trim() || (f.user.trim() !== '' && !existing && f.password === '');
}
export const aiIncomplete = (f: AiForm) => !f.apiKey.trim();

export function pveConfig(f: PveForm, existingId: string | null): Record<string, string> {
  const base: Record<string, string> =
    f.authMethod === 'key'
      ? { host: f.host, port: f.port, user: f.user, authMethod: 'key', keyPath: f.keyPath }
      : { host: f.host, port: f.port, user: f.user, authMethod: 'password' };
  // An empty password on a reconnect keeps the stored one: the key is left out.
  if (f.authMethod === 'password' && !(existingId && f.password === '')) base.password = f.password;
  base.name = f.name.trim();
  if (existingId) base.integrationId = existingId;
  return base;
}

export function mailConfig(f: MailForm, existing: boolean): Record<string, string> {
  const base: Record<string, string> =
    f.mode === 'gmail'
      ? { mode: 'gmail', host: GMAIL_HOST, port: '587', security: 'starttls', user: f.user, from: f.from, to: f.to }
      : { mode: 'smtp', host: f.host, port: f.port, security: f.security, user: f.user, from: f.from, to: f.to };
  if (!(existing && f.password === '')) base.password = f.password;
  return base;
}

export type FocusOutcome = { open: Integration } | { warn: string };

// Where a discovery focus on integration `id` leads, once the list has loaded or failed.
export function discoveryFocus(id: string, list: Integration[], loadFailed: boolean, visible: (kind: string) => boolean): FocusOutcome {
  const i = list.find((x) => x.id === id && x.kind === 'pve' && visible(x.kind) && hasHost(x));
  if (!i)
    return {
      warn: loadFailed ? 'Could not load Proxmox integrations. Return to Servers and try again.' : 'That Proxmox integration is no longer available. Choose an instance from Integrations.',
    };
  if (i.status !== 'connected') return { warn: `${i.name} is disconnected. Reconnect it before discovering guests.` };
  return { open: i };
}
