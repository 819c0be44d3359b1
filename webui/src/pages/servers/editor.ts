// The vocabulary of server records shared by the editors, and the rules that turn the editor's form
// into the input of add_server and update_server.
import type { AccessMethod, Server } from './fleet';

export const CREDENTIAL_KINDS_BY_PROTOCOL: Record<string, string[]> = {
  ssh: ['ssh-key', 'password'],
  vnc: ['password'],
  rdp: ['password'],
};

export const kindsFor = (protocol: string): string[] => CREDENTIAL_KINDS_BY_PROTOCOL[protocol] ?? [];

// The access methods switched on for which no stored credential fits: the dialog can then only offer
// to bind one later, and says where credentials are made.
export function protocolsWithoutCredential(
  form: Pick<EditorForm, 'access'>,
  credentials: { kind: string }[],
): (typeof EDITOR_PROTOCOLS)[number][] {
  return EDITOR_PROTOCOLS.filter((p) => form.access[p].on && !credentials.some((c) => kindsFor(p).includes(c.kind)));
}

export function defaultPort(protocol: string): number {
  return protocol === 'ssh' ? 22 : protocol === 'vnc' ? 5900 : 3389;
}

export const CLOUD_PROVIDERS = ['AWS', 'Google Cloud', 'Azure', 'Yandex Cloud', 'DigitalOcean', 'Hetzner', 'OVH', 'Other'];

export function providerOptions(current: string | null | undefined): string[] {
  return current && !CLOUD_PROVIDERS.includes(current) ? [...CLOUD_PROVIDERS, current] : CLOUD_PROVIDERS;
}

export const DATABASE_ENGINES: { key: string; label: string; managed: boolean }[] = [
  { key: 'postgresql', label: 'PostgreSQL', managed: false },
  { key: 'mysql', label: 'MySQL', managed: false },
  { key: 'mariadb', label: 'MariaDB', managed: false },
  { key: 'mssql', label: 'Microsoft SQL Server', managed: false },
  { key: 'mongodb', label: 'MongoDB (NoSQL)', managed: false },
  { key: 'redis', label: 'Redis (NoSQL)', managed: false },
  { key: 'aws-rds', label: 'Amazon RDS', managed: true },
  { key: 'aws-aurora', label: 'Amazon Aurora', managed: true },
  { key: 'gcp-cloudsql', label: 'Google Cloud SQL', managed: true },
  { key: 'azure-sql', label: 'Azure SQL', managed: true },
  { key: 'cloud-other', label: 'Other managed / cloud DB', managed: true },
];

export const engineLabel = (key: string): string => DATABASE_ENGINES.find((e) => e.key === key)?.label ?? key;

export const OS_VALUES: [string, string][] = [
  ['linux', 'Linux'],
  ['windows', 'Windows'],
  ['unknown', 'Unknown'],
];
export const METRIC_SOURCES: [string, string][] = [
  ['ssh-poll', 'SSH poll'],
  ['agent', 'Agent'],
  ['none', 'None'],
];

export function splitTags(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

export const EDITOR_PROTOCOLS = ['ssh', 'vnc', 'rdp'] as const;

export interface AccessRow {
  on: boolean;
  port: string;
  authId: string;
}

export interface EditorForm {
  name: string;
  host: string;
  group: string;
  os: string;
  tags: string;
  cloudProvider: string;
  instanceType: string;
  access: Record<(typeof EDITOR_PROTOCOLS)[number], AccessRow>;
  jumpServerId: string;
  metricSource: string;
  pollIntervalSec: string;
  dbEngine: string;
  isSandbox: boolean;
}

export function initialForm(server: Server | undefined, sshPort: string, pollSec: string): EditorForm {
  const row = (protocol: string, fallbackPort: string): AccessRow => {
    const m = server?.access?.find((a) => a.protocol === protocol);
    if (server) return m ? { on: true, port: String(m.port), authId: m.authId ?? '' } : { on: false, port: fallbackPort, authId: '' };
    return { on: protocol === 'ssh', port: fallbackPort, authId: '' };
  };
  return {
    name: server?.name ?? '',
    host: server?.host ?? '',
    group: server?.group ?? '',
    os: server?.os ?? 'linux',
    tags: (server?.tags ?? []).join(', '),
    cloudProvider: server?.cloudProvider ?? '',
    instanceType: server?.instanceType ?? '',
    access: { ssh: row('ssh', sshPort), vnc: row('vnc', '5900'), rdp: row('rdp', '3389') },
    jumpServerId: server?.jumpServerId ?? '',
    metricSource: server?.metricSource ?? 'ssh-poll',
    pollIntervalSec: server ? String(server.pollIntervalSec ?? 15) : pollSec,
    dbEngine: server?.dbEngine ?? '',
    isSandbox: server?.isSandbox === true,
  };
}

export const canSubmit = (f: EditorForm): boolean => f.name.trim() !== '' && f.host.trim() !== '';

function positive(text: string, fallback: number): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n === 0 ? fallback : n;
}

// The input handed to add_server (no `editing`) or update_server (`editing` is the stored record).
// Access methods of protocols the three rows do not show are carried through unchanged, after them.
export function buildServerInput(f: EditorForm, editing?: Server): Record<string, unknown> {
  const access: AccessMethod[] = [];
  for (const p of EDITOR_PROTOCOLS) {
    const r = f.access[p];
    if (r.on) access.push({ protocol: p, port: positive(r.port, defaultPort(p)), authId: r.authId || null });
  }
  if (editing) for (const m of editing.access ?? []) if (!(EDITOR_PROTOCOLS as readonly string[]).includes(m.protocol)) access.push(m);
  const input: Record<string, unknown> = {
    name: f.name.trim(),
    host: f.host.trim(),
    group: f.group.trim() || null,
    os: f.os,
    tags: splitTags(f.tags),
    source: f.isSandbox ? 'sandbox' : (editing?.source ?? 'manual'),
    isSandbox: f.isSandbox,
    access,
    metricSource: f.metricSource,
    pollIntervalSec: positive(f.pollIntervalSec, 15),
    cloudProvider: f.cloudProvider || null,
    instanceType: f.instanceType.trim() || null,
  };
  if (f.jumpServerId) input.jumpServerId = f.jumpServerId;
  else if (editing) input.jumpServerId = null;
  if (f.dbEngine) input.dbEngine = f.dbEngine;
  else if (editing) input.dbEngine = null;
  return input;
}

export function jumpCandidates(all: Server[], selfId: string | undefined): Server[] {
  return all.filter((s) => s.id !== selfId && (s.access ?? []).some((a) => a.protocol === 'ssh') && !s.jumpServerId);
}
