// Credential kinds and the wording of the credential form.
export interface AuthForm {
  name: string;
  kind: string;
  hint: string;
  secret: string;
}

export const emptyAuthForm = (): AuthForm => ({ name: '', kind: 'ssh-key', hint: '', secret: '' });

export const AUTH_KINDS = [
  { kind: 'ssh-key', label: 'SSH key', tone: 'cy' },
  { kind: 'password', label: 'Password', tone: 'am' },
  { kind: 'cf-token', label: 'Cloudflare token', tone: 'ok' },
  { kind: 'api-key', label: 'API key', tone: 'cy' },
  { kind: 'cloud-cred', label: 'Cloud credential', tone: 'am' },
];

export const kindOf = (kind: string) => AUTH_KINDS.find((k) => k.kind === kind) ?? { kind, label: kind, tone: '' };

export function secretLabelFor(kind: string): string {
  if (kind === 'ssh-key') return 'Private key';
  if (kind === 'password') return 'Password';
  if (kind === 'cloud-cred') return 'Secret';
  return 'Token / API key';
}

export function hintFieldFor(kind: string): { label: string; placeholder: string } {
  return kind === 'ssh-key' || kind === 'password'
    ? { label: 'SSH username', placeholder: 'e.g. root, ubuntu, admin' }
    : { label: 'Hint (non-secret label)', placeholder: 'e.g. key comment or token label' };
}

export function looksLikePrivateKey(text: string): boolean {
  return /BEGIN [A-Z ]*PRIVATE KEY/.test(text);
}
