// The screens shown before anyone is signed in, and the Profile page.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from './client';
import { errorText, userInitials } from '../components/format';
import { refuse, useAction } from '../components/forms';
import { Brand, Callout, Card, EmptyState, Field, StatusBand, useToast } from '../components/ui';
import { LockIcon } from '../components/icons';
import { AppleGlyph } from '../components/icons';
import type { User } from './records';

export type { User } from './records';

export type AuthMode = 'intro' | 'login' | 'register' | 'team';

export function AuthNav({ mode, onMode, showRegister }: { mode: AuthMode; onMode: (m: AuthMode) => void; showRegister: boolean }) {
  const b = (m: AuthMode, label: string) => (
    <button type="button" class={`btn sm${mode === m ? ' primary' : ''}`} aria-pressed={mode === m} onClick={() => onMode(m)}>
      {label}
    </button>
  );
  return (
    <nav class="bv-auth-nav" aria-label="Sign-in screens">
      {showRegister && b('register', 'Register')}
      {b('login', 'Login')}
      {b('team', 'Team login')}
    </nav>
  );
}

const POINTS: [string, string][] = [
  ['One window for every server', 'Reach your whole fleet over SSH, VNC and RDP — add a server, connect.'],
  ["Operate, don't babysit", 'Cloudflare DNS, scheduled commands, and OS patch management in one place.'],
  ['Secure by default', 'Pinned host keys, encrypted one-time support sessions, secrets in your OS keychain.'],
  ['Yours, on your machine', 'Local accounts and server operations; optional encrypted backups in your Drive.'],
];

function AuthAside({ onHome }: { onHome?: () => void }) {
  return (
    <aside class="bv-auth-aside">
      {onHome ? (
        <button type="button" class="bv-brand-btn" title="Back to the overview" onClick={onHome}>
          <Brand size={22} />
        </button>
      ) : (
        <Brand size={22} />
      )}
      <h1>
        Your servers,
        <br />
        in one place.
      </h1>
      <p class="bv-auth-lead">A desktop control room for sysadmins — monitor, reach, and operate your whole fleet without a browser tab per box.</p>
      <ul class="bv-auth-points">
        {POINTS.map(([t, l]) => (
          <li key={t}>
            <strong>{t}</strong>
            <span>{l}</span>
          </li>
        ))}
      </ul>
      <div class="bv-privacy">
        <LockIcon size={18} />
        <div>
          <p>
            No sensitive detail about your infrastructure — IP addresses, keys or passwords — is ever sent to our cloud. There is no cloud channel for fleet data
            between installations.
          </p>
          <p>Local passwords stay here. Optional Drive backups go encrypted to your own Google account.</p>
          <p>Apple sign-in goes through Apple, and support requests through our support service.</p>
        </div>
      </div>
    </aside>
  );
}

export function AuthLayout({ maxWidth, nav, onHome, children }: { maxWidth: number; nav: ComponentChildren; onHome?: () => void; children: ComponentChildren }) {
  return (
    <div class="bv-auth-page">
      {nav}
      <div class="bv-auth-layout">
        <div class="bv-auth-row">
          <AuthAside onHome={onHome} />
          <div class="bv-auth-card" style={{ maxWidth: `${maxWidth}px` }}>
            {children}
          </div>
        </div>
      </div>
      <StatusBand />
    </div>
  );
}

const FEATURES: [string, string, string[]][] = [
  ['Every server in one window', 'Add a server and reach it over SSH, VNC or RDP, with live CPU, memory and disk on the card. No browser tab per box.', ['SSH', 'VNC', 'RDP', 'Live metrics']],
  [
    'Proxmox, without a guest credential',
    'Point the app at your Proxmox hosts and every guest lands in the grid with metrics served by the hypervisor itself — many named clusters side by side.',
    ['Multi-PVE', 'Auto tags', 'Hypervisor info'],
  ],
  ['Cloudflare DNS and edge', 'Browse zones, edit records, flip SSL modes and run batch operations across many domains at once, without leaving the app.', ['Zones', 'DNS records', 'SSL / WAF']],
  [
    'Schedule the routine, patch on your terms',
    'Run commands and Cloudflare changes on a schedule, and scan every server for pending OS updates — with a badge on the card the moment they land.',
    ['Scheduler', 'Patch scan', 'apt · dnf · winget'],
  ],
  [
    'A team server that is your machine',
    'This installation can serve your colleagues directly: you open their accounts, decide which servers each one reaches, and their app configures itself over an encrypted link. Their logs come back to you.',
    ['Local accounts', 'Per-user access', 'Merged logs'],
  ],
  [
    'Secure by default',
    'Host keys pinned on first sight, secrets in the OS keychain, one-time support sessions that expire, and an audit log of what was run where.',
    ['Keychain', 'Pinned hosts', 'Audit log'],
  ],
];

export function IntroScreen({ onMode, showRegister }: { onMode: (m: AuthMode) => void; showRegister: boolean }) {
  return (
    <div class="bv-auth-page">
      <AuthNav mode="intro" onMode={onMode} showRegister={showRegister} />
      <div class="bv-intro">
        <Brand size={22} />
        <div class="bv-eyebrow">The workbench</div>
        <h1>
          Your whole fleet,
          <br />
          in one window.
        </h1>
        <p class="bv-intro-lead">
          A desktop control room for sysadmins. Servers, hypervisors, DNS, schedules and patches in one place — running on your machine, not in somebody’s cloud.
        </p>
        <div class="row wrap">
          {showRegister && (
            <button type="button" class="btn primary" onClick={() => onMode('register')}>
              Register this machine
            </button>
          )}
          <button type="button" class="btn" onClick={() => onMode('login')}>
            Login
          </button>
          <button type="button" class="btn" onClick={() => onMode('team')}>
            Team login
          </button>
        </div>
        <div class="bv-hint">
          <p>
            Joining a team a colleague already runs? Use <strong>Team login</strong> — they made your account.
          </p>
          <p>Already using Brevane on another device? Share an encrypted backup or team file directly.</p>
        </div>
        <div class="bv-landing-grid">
          {FEATURES.map(([title, body, tags]) => (
            <div class="bv-feature" key={title}>
              <h3>{title}</h3>
              <p>{body}</p>
              <div class="bv-feature-tags">
                {tags.map((t) => (
                  <span class="bv-chip" key={t}>
                    {t}
                  </span>
                ))}
              </div>
            </div>
          ))}
        </div>
        <div class="bv-privacy">
          <LockIcon size={18} />
          <p>
            No sensitive detail about your infrastructure — IP addresses, keys or passwords — is ever sent to our cloud, and there is no cloud channel between
            installations of this app. Only the identifying details you enter when you register reach our servers. When an administrator grants a teammate access
            to a server, the credential travels from that administrator’s machine to theirs, encrypted end to end; it never passes through us.
          </p>
        </div>
      </div>
      <StatusBand />
    </div>
  );
}

export function AppleSignInButton({ label, onSignedIn, onError }: { label: string; onSignedIn: (u: User) => void; onError: (t: string) => void }) {
  const [available, setAvailable] = useState(false);
  const [busy, setBusy] = useState(false);
  const alive = useAlive();
  useEffect(() => {
    backend.appleSignInAvailable().then(
      (v) => alive.current && setAvailable(v === true),
      () => undefined,
    );
  }, []);
  if (!available) return null;
  const click = async () => {
    setBusy(true);
    try {
      const u = await backend.appleSignIn();
      if (alive.current && u) onSignedIn(u);
    } catch (e) {
      if (alive.current) onError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  return (
    <button type="button" class="bv-apple-btn" disabled={busy} onClick={click}>
      <AppleGlyph />
      {busy ? 'Waiting for Apple…' : label}
    </button>
  );
}

function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function SignInScreen(props: {
  onSignedIn: (u: User, keep: boolean) => void;
  onMode: (m: AuthMode) => void;
  showRegister: boolean;
  onHome?: () => void;
  bootError?: string;
  orgName?: string;
  dataDir?: string;
}) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [keep, setKeep] = useState(true);
  const { busy, error, setError, run } = useAction();
  const [startOver, setStartOver] = useState(false);
  const [copied, setCopied] = useState(false);
  const alive = useAlive();
  const submit = (e: Event) => {
    e.preventDefault();
    return run(async () => {
      const name = username.trim();
      if (!name || !password) return refuse('Username and password are required.');
      const u = await backend.login(name, password);
      if (alive.current) props.onSignedIn(u, keep);
    });
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.dataDir ?? '');
      setCopied(true);
      setTimeout(() => alive.current && setCopied(false), 1600);
    } catch {
      /* the clipboard may be unavailable; nothing to report */
    }
  };
  return (
    <AuthLayout maxWidth={380} nav={<AuthNav mode="login" onMode={props.onMode} showRegister={props.showRegister} />} onHome={props.onHome}>
      <div>
        <h2>Sign in</h2>
        <p class="mut">Sign in to this machine with your local account.</p>
      </div>
      {props.bootError && <Callout tone="bad">{props.bootError}</Callout>}
      {error && <Callout tone="bad">{error}</Callout>}
      <form onSubmit={submit} noValidate>
        <Field label="Username">
          <input class="inp" name="username" placeholder="admin" autoFocus autoComplete="username" value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
        </Field>
        <Field label="Password">
          <input class="inp" name="password" type="password" placeholder="••••••••" autoComplete="current-password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
        </Field>
        <label class="bv-check">
          <input type="checkbox" checked={keep} onChange={(e) => setKeep(e.currentTarget.checked)} />
          Keep me signed in
        </label>
        <button type="submit" class="btn primary" disabled={busy}>
          {busy ? 'Signing in…' : 'Sign in'}
        </button>
      </form>
      <AppleSignInButton label="Sign in with Apple" onSignedIn={(u) => props.onSignedIn(u, keep)} onError={setError} />
      <div class="bv-auth-foot">
        <p>
          {props.orgName ? (
            <>
              This installation is registered to <strong>{props.orgName}</strong>.{' '}
            </>
          ) : (
            'This installation has already been registered. '
          )}
          Sign-up happens once, on first launch. More accounts for this organization are added by an administrator under <strong>Team</strong>.
        </p>
        <p>
          Joining a colleague’s team instead? Use <strong>Team login</strong> above.
        </p>
        <p>Registered on another device? Your account lives there, not in a cloud — share an encrypted backup file directly.</p>
        {!startOver ? (
          <button type="button" class="btn link" onClick={() => setStartOver(true)}>
            Register a different organization?
          </button>
        ) : (
          <Callout title="Starting over erases this installation">
            <p>
              Registering again means giving the app a first launch again, and <strong>reinstalling it is not enough</strong> — the data below is kept separately from
              the app itself and survives being deleted. Quit Brevane, remove this folder, then open the app again:
            </p>
            {props.dataDir && (
              <div class="row" style={{ margin: '8px 0' }}>
                <code class="mono" style={{ wordBreak: 'break-all', fontSize: '12px' }}>
                  {props.dataDir}
                </code>
                <button type="button" class="btn sm" onClick={copy}>
                  {copied ? 'Copied' : 'Copy'}
                </button>
              </div>
            )}
            <p>
              This deletes every server, credential, schedule and log on this machine, for everyone. Saved passwords and keys stay in your OS keychain but become
              unreachable. There is no undo — copy the folder somewhere first if you might want it back.
            </p>
          </Callout>
        )}
      </div>
    </AuthLayout>
  );
}

export interface RegisterForm {
  username: string;
  displayName: string;
  email: string;
  password: string;
  confirm: string;
  orgName: string;
  orgContactEmail: string;
  orgWebsite: string;
  orgPhone: string;
  orgAddress: string;
}

// The first failing check of the registration form, or null when it may be sent.
export function registerProblem(f: RegisterForm): string | null {
  if (!f.username.trim()) return 'Username is required.';
  if (f.password.length < 8) return 'Password must be at least 8 characters.';
  if (f.password !== f.confirm) return 'Passwords do not match.';
  if (!f.orgName.trim()) return 'Organization name is required.';
  return null;
}

export function registerInput(f: RegisterForm) {
  return {
    username: f.username.trim(),
    password: f.password,
    displayName: f.displayName.trim(),
    email: f.email.trim(),
    org: {
      name: f.orgName.trim(),
      contactEmail: f.orgContactEmail.trim(),
      website: f.orgWebsite.trim(),
      phone: f.orgPhone.trim(),
      address: f.orgAddress.trim(),
    },
  };
}

export function RegisterScreen({ onSignedIn, onMode }: { onSignedIn: (u: User) => void; onMode: (m: AuthMode) => void }) {
  const [f, setF] = useState<RegisterForm>({
    username: '',
    displayName: '',
    email: '',
    password: '',
    confirm: '',
    orgName: '',
    orgContactEmail: '',
    orgWebsite: '',
    orgPhone: '',
    orgAddress: '',
  });
  const { busy, error, setError, run } = useAction();
  const alive = useAlive();
  const set = (k: keyof RegisterForm) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const submit = (e: Event) => {
    e.preventDefault();
    return run(async () => {
      const problem = registerProblem(f);
      if (problem) return refuse(problem);
      const u = await backend.register(registerInput(f));
      if (alive.current) onSignedIn(u);
    });
  };
  return (
    <AuthLayout maxWidth={620} nav={<AuthNav mode="register" onMode={onMode} showRegister />} onHome={() => onMode('intro')}>
      <div>
        <h2>Set up the administrator account</h2>
        <p class="mut">This account becomes the first local administrator.</p>
      </div>
      {error && <Callout tone="bad">{error}</Callout>}
      <form onSubmit={submit} noValidate>
        <div class="bv-group-title">Account</div>
        <div class="bv-pair">
          <Field label="Username">
            <input class="inp" name="username" placeholder="admin" autoFocus autoCapitalize="off" autoCorrect="off" spellcheck={false} value={f.username} onInput={set('username')} />
          </Field>
          <Field label="Display name">
            <input class="inp" name="displayName" placeholder="Alex Sample" value={f.displayName} onInput={set('displayName')} />
          </Field>
        </div>
        <Field label="Email">
          <input class="inp" name="email" type="email" placeholder="alex@example.com" value={f.email} onInput={set('email')} />
        </Field>
        <div class="bv-pair">
          <Field label="Password">
            <input class="inp" name="password" type="password" placeholder="8+ characters" autoComplete="new-password" value={f.password} onInput={set('password')} />
          </Field>
          <Field label="Confirm password">
            <input class="inp" name="confirm" type="password" placeholder="repeat password" autoComplete="new-password" value={f.confirm} onInput={set('confirm')} />
          </Field>
        </div>
        <div class="bv-group-title">Organization</div>
        <Field label="Organization name">
          <input class="inp" name="orgName" placeholder="Example Operations Ltd" value={f.orgName} onInput={set('orgName')} />
        </Field>
        <div class="bv-pair">
          <Field label="Contact email (optional)">
            <input class="inp" name="orgContactEmail" type="email" placeholder="ops@example.com" value={f.orgContactEmail} onInput={set('orgContactEmail')} />
          </Field>
          <Field label="Phone (optional)" className="phone">
            <input class="inp" name="orgPhone" placeholder="+1 555 0100" value={f.orgPhone} onInput={set('orgPhone')} />
          </Field>
        </div>
        <Field label="Website (optional)">
          <input class="inp" name="orgWebsite" placeholder="https://example.com" value={f.orgWebsite} onInput={set('orgWebsite')} />
        </Field>
        <Field label="Address (optional)">
          <textarea class="inp" name="orgAddress" rows={2} placeholder="Street, city, country" value={f.orgAddress} onInput={set('orgAddress')} />
        </Field>
        <button type="submit" class="btn primary" disabled={busy}>
          {busy ? 'Registering…' : 'Register'}
        </button>
      </form>
      <AppleSignInButton label="Register with Apple" onSignedIn={onSignedIn} onError={setError} />
      <div class="bv-auth-foot">
        <p>
          Has a colleague already set this up for your team? Do not register here — they set up your account on their machine. Use <strong>Team login</strong> above
          instead.
        </p>
      </div>
    </AuthLayout>
  );
}

export interface InviteFields {
  address?: string;
  port?: string;
  code?: string;
  fingerprint?: string;
}

// Reads the four lines of an invite handout; labels that are not found are left out.
export function parseInvite(text: string): InviteFields {
  const out: InviteFields = {};
  const address = /address:[ \t]*([^\r\n]*)/i.exec(text);
  if (address) out.address = address[1].trim();
  const port = /port:[ \t]*([0-9]+)/i.exec(text);
  if (port) out.port = port[1].trim();
  const code = /invite code:[ \t]*([^\r\n]*)/i.exec(text);
  if (code) out.code = code[1].trim();
  const fp = /Fingerprint:[ \t]*([0-9A-Fa-f]+)/.exec(text);
  if (fp) out.fingerprint = fp[1].trim();
  return out;
}

export function joinPort(text: string): number {
  const n = Number(text);
  return !text || !Number.isFinite(n) || n === 0 ? 8443 : n;
}

export function TeamLoginScreen({ onSignedIn, onMode, showRegister, onHome }: { onSignedIn: (u: User) => void; onMode: (m: AuthMode) => void; showRegister: boolean; onHome?: () => void }) {
  const [address, setAddress] = useState('');
  const [port, setPort] = useState('8443');
  const [code, setCode] = useState('');
  const [fingerprint, setFingerprint] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useAction();
  const alive = useAlive();
  const ready = address.trim() && fingerprint.trim() && code.trim() && username.trim() && password;
  const paste = (text: string) => {
    const p = parseInvite(text);
    if (p.address !== undefined) setAddress(p.address);
    if (p.port !== undefined) setPort(p.port);
    if (p.code !== undefined) setCode(p.code);
    if (p.fingerprint !== undefined) setFingerprint(p.fingerprint);
  };
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!ready) return;
    return run(async () => {
      const u = await backend.joinTeam(address.trim(), joinPort(port), fingerprint.trim(), code.trim(), username.trim(), password);
      if (alive.current) onSignedIn(u);
    });
  };
  return (
    <AuthLayout maxWidth={440} nav={<AuthNav mode="team" onMode={onMode} showRegister={showRegister} />} onHome={onHome}>
      <div>
        <h2>Connect to a team server</h2>
        <p class="mut">Your administrator sent you four lines and an account. Paste them here and the servers you are allowed to reach appear — nothing to import.</p>
      </div>
      {error && <Callout tone="bad">{error}</Callout>}
      <form onSubmit={submit} noValidate>
        <Field label="Paste what they sent you">
          <textarea
            class="inp"
            rows={4}
            value=""
            placeholder={'Address: ops-desk.example.internal\nPort: 8443\nInvite code: ABCD-EFGH-JKLM\nFingerprint: 3f9a1c0e5b7d2a4f…'}
            onInput={(e) => {
              paste(e.currentTarget.value);
              e.currentTarget.value = '';
            }}
          />
        </Field>
        <div class="bv-pair">
          <Field label="Address">
            <input class="inp" name="address" placeholder="ops-desk.example.internal" value={address} onInput={(e) => setAddress(e.currentTarget.value)} />
          </Field>
          <Field label="Port" className="narrow">
            <input class="inp" name="port" inputMode="numeric" value={port} onInput={(e) => setPort(e.currentTarget.value.replace(/[^0-9]/g, ''))} />
          </Field>
        </div>
        <Field label="Invite code">
          <input class="inp mono" name="code" placeholder="ABCD-EFGH-JKLM" value={code} onInput={(e) => setCode(e.currentTarget.value.toUpperCase())} />
        </Field>
        <Field label="Certificate fingerprint">
          <input class="inp mono" name="fingerprint" style={{ fontSize: '12px' }} value={fingerprint} onInput={(e) => setFingerprint(e.currentTarget.value)} />
        </Field>
        <div class="bv-pair">
          <Field label="Username">
            <input class="inp" name="username" autoCapitalize="off" autoCorrect="off" spellcheck={false} value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
          </Field>
          <Field label="Password">
            <input class="inp" name="password" type="password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
          </Field>
        </div>
        <button type="submit" class="btn primary" disabled={busy || !ready}>
          {busy ? 'Connecting…' : 'Connect'}
        </button>
      </form>
      <div class="bv-auth-foot">
        <p>
          The connection goes straight to your colleague’s machine, pinned to its certificate. Nothing about your team passes through our servers, and the fleet you
          receive is encrypted the whole way.
        </p>
        <button type="button" class="btn link" style={{ alignSelf: 'flex-start' }} onClick={() => onMode(showRegister ? 'intro' : 'login')}>
          Back
        </button>
      </div>
    </AuthLayout>
  );
}

// ---------------------------------------------------------------- Profile page
export function ProfilePage() {
  const [user, setUser] = useState<User | null | undefined>(undefined);
  const [error, setError] = useState('');
  const alive = useAlive();
  const load = () =>
    backend.getCurrentUser().then(
      (u) => {
        if (!alive.current) return;
        setError('');
        setUser(u ?? null);
      },
      (e) => {
        if (!alive.current) return;
        setError(errorText(e));
        setUser((prev) => (prev === undefined ? null : prev));
      },
    );
  useEffect(() => {
    load();
  }, []);
  return (
    <div class="bv-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Profile</h1>
          <p class="bv-sub">Your account details and password — stored on this machine only.</p>
        </div>
      </div>
      {error && (
        <div style={{ marginBottom: '14px' }}>
          <Callout tone="bad">{error}</Callout>
        </div>
      )}
      {user === undefined ? (
        <p class="mut">Loading…</p>
      ) : user === null ? (
        !error && <EmptyState title="No user yet" hint="Add the first user on the Team page — they become admin automatically and show up here." />
      ) : (
        <div style={{ maxWidth: '640px', display: 'flex', flexDirection: 'column', gap: '14px' }}>
          <AccountCard user={user} onSaved={load} />
          <ChangePasswordCard user={user} />
        </div>
      )}
    </div>
  );
}

export function AccountCard({ user, onSaved }: { user: User; onSaved: () => void }) {
  const toast = useToast();
  const [displayName, setDisplayName] = useState(user.displayName ?? '');
  const [email, setEmail] = useState(user.email ?? '');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setDisplayName(user.displayName ?? '');
    setEmail(user.email ?? '');
  }, [user.id, user.displayName, user.email]);
  const unchanged = displayName === (user.displayName ?? '') && email === (user.email ?? '');
  const save = async () => {
    setBusy(true);
    try {
      await backend.updateUserProfile(user.id, { displayName: displayName.trim(), email: email.trim() });
      toast.push('Profile updated.', 'ok');
      onSaved();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="Account">
      <div class="bv-stack">
        <div class="row">
          <div class="bv-avatar">{userInitials(user)}</div>
          <div>
            <div style={{ fontSize: '16px', fontWeight: 700 }}>{user.username}</div>
            <div class="row" style={{ gap: '8px', marginTop: '4px' }}>
              <span class={`pill${user.role === 'admin' ? ' cy' : ''}`}>
                <span class="dot" />
                {user.role === 'admin' ? 'Admin' : 'Member'}
              </span>
              <span class="mut" style={{ fontSize: '12.5px' }}>
                Member since {user.addedAt ? new Date(user.addedAt).toLocaleDateString() : '—'}
              </span>
            </div>
          </div>
        </div>
        <Field label="Display name">
          <input class="inp" placeholder="Alex Sample" value={displayName} onInput={(e) => setDisplayName(e.currentTarget.value)} />
        </Field>
        <Field label="Email">
          <input class="inp" type="email" placeholder="alex@example.com" value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
        </Field>
        <div>
          <button type="button" class="btn primary" disabled={busy || unchanged} onClick={save}>
            {busy ? 'Saving…' : 'Save changes'}
          </button>
        </div>
      </div>
    </Card>
  );
}

export function ChangePasswordCard({ user }: { user: User }) {
  const toast = useToast();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const { busy, error, run } = useAction();
  const submit = (e: Event) => {
    e.preventDefault();
    return run(async () => {
      if (!current || !next) return refuse('Current and new password are required.');
      if (next !== confirm) return refuse('New passwords do not match.');
      await backend.changeUserPassword(user.id, current, next);
      toast.push('Password changed.', 'ok');
      setCurrent('');
      setNext('');
      setConfirm('');
    });
  };
  return (
    <Card title="Change password" sub="The new password replaces the one in the OS keychain vault.">
      <form class="bv-stack" onSubmit={submit} noValidate>
        {error && <Callout tone="bad">{error}</Callout>}
        <Field label="Current password">
          <input class="inp" type="password" autoComplete="current-password" value={current} onInput={(e) => setCurrent(e.currentTarget.value)} />
        </Field>
        <Field label="New password">
          <input class="inp" type="password" autoComplete="new-password" value={next} onInput={(e) => setNext(e.currentTarget.value)} />
        </Field>
        <Field label="Confirm new password">
          <input class="inp" type="password" autoComplete="new-password" value={confirm} onInput={(e) => setConfirm(e.currentTarget.value)} />
        </Field>
        <div>
          <button type="submit" class="btn primary" disabled={busy}>
            {busy ? 'Changing…' : 'Change password'}
          </button>
        </div>
      </form>
    </Card>
  );
}
