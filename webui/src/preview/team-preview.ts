// The preview's team host and membership, support tokens with their simulated shell, and support
// tickets. It works on the shared preview state and is merged into the preview backend, which
// supplies the state, the clock, notifications and the support-data subscribers.
import type { CommandFns } from '../app/backend';

export interface TeamPreviewContext {
  s: any;
  now: () => number;
  push: (n: { kind: string; title: string; body?: string; severity: string }) => unknown;
  signedIn: () => any;
  emitSupport: (sessionId: string, data: string) => void;
  wait: (ms: number) => Promise<void>;
  randomId: (prefix: string) => string;
}

const FEATURES_NEEDING_WRITE = ['terminal', 'commands', 'patch'];
const DAY = 86_400_000;

function copy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

function refuse(message: string): Promise<never> {
  return Promise.reject(new Error(message));
}

function base36(n: number): string {
  let out = '';
  for (let i = 0; i < n; i++) out += '0123456789abcdefghijklmnopqrstuvwxyz'[Math.floor(Math.random() * 36)];
  return out;
}

// The team host's status as brevane_status answers it.
export function hostStatus(t: any) {
  return {
    enabled: t.enabled,
    running: t.enabled,
    port: t.port,
    advertiseHost: t.advertiseHost,
    certFingerprint: t.certFingerprint,
    devices: t.devices,
    invites: t.invites,
    access: t.access,
  };
}

export function teamPreview(ctx: TeamPreviewContext): Partial<CommandFns> {
  const { s, now, push, signedIn, emitSupport, wait, randomId } = ctx;
  const iso = (ms: number) => new Date(ms).toISOString();
  let inviteCounter = 0;
  let ticketCounter = 0;
  const secrets = new Map<string, string>();
  const shells = new Map<string, { tokenId: string; cwd: string; line: string; turn: Promise<void> }>();
  s.member = { host: '', port: 0, lastSyncAt: null, ...(s.member ?? {}) };
  s.tickets = s.tickets ?? [];
  s.supportTokens = s.supportTokens ?? [];

  const status = () => copy(hostStatus(s.team));
  const grantOf = (userId: string) => s.team.access.find((g: any) => g.userId === userId);

  const prompt = (cwd: string) => `\x1b[38;5;44madmin@host:${cwd || '~'}$\x1b[0m `;
  const runLine = (sh: { cwd: string }, line: string): string[] => {
    if (line === '') return [];
    if (line === 'cd' || line === 'cd ~') {
      sh.cwd = '/Users/admin';
      return [];
    }
    if (line.startsWith('cd ')) {
      const dir = line.slice(3).trim();
      sh.cwd = (dir.startsWith('/') ? dir : `${sh.cwd}/${dir}`).replace(/\/+/g, '/');
      return [];
    }
    if (line === 'pwd') return [sh.cwd];
    if (line === 'whoami') return ['admin'];
    if (line === 'ls') return ['Applications  Desktop  Documents  Downloads  Projects'];
    if (line === 'uname -a') return ['Linux host 6.8.0 #1 SMP brevane-mock x86_64 GNU/Linux'];
    return [line];
  };

  const enroll = (host: string, port: number, fingerprint: string, code: string, username: string) => {
    const invite = s.team.invites.find((i: any) => i.code === String(code ?? '').trim());
    if (!invite) return 'that invite code is not valid';
    if (invite.usedAt) return 'that invite code has already been used';
    const device = {
      id: `dev_${s.team.devices.length + 1}`,
      userId: invite.userId,
      name: 'This preview',
      enrolledAt: iso(now()),
      lastSeenAt: iso(now()),
      revoked: false,
    };
    s.team.devices.push(device);
    invite.usedAt = iso(now());
    invite.usedByDevice = device.id;
    s.member = {
      host: String(host ?? ''),
      port: Number(port) || 8443,
      certFingerprint: String(fingerprint ?? ''),
      username: String(username ?? '').trim(),
      ownerUserId: invite.userId,
      deviceId: device.id,
      snapshotVersion: '',
      lastSyncAt: null,
      offlineFile: false,
      accessLevel: grantOf(invite.userId)?.level ?? 'read',
      features: copy(grantOf(invite.userId)?.features ?? []),
    };
    return null;
  };

  return {
    async setBrevaneConfig(enabled: boolean, port: number, advertiseHost: string) {
      await wait(250);
      const p = Number(port);
      if (enabled && p < 1024)
        return refuse(`Port ${p} needs administrator rights: on Linux only privileged programs may use ports below 1024. Pick a port above 1024 and forward ${p} to it on your router.`);
      s.team.enabled = !!enabled;
      s.team.port = p;
      s.team.advertiseHost = String(advertiseHost ?? '').trim();
      if (enabled && !s.team.certFingerprint)
        s.team.certFingerprint = Array.from({ length: 32 }, (_, i) => ((37 * i + 11) % 256).toString(16).padStart(2, '0')).join('');
      return status();
    },
    async setUserAccess(userId: string, serverIds: string[], level: string, features: string[]) {
      await wait(180);
      if (!s.users.some((u: any) => u.id === userId)) return refuse('no such user');
      const lvl = level === 'write' ? 'write' : 'read';
      if (lvl === 'read' && (features ?? []).some((f) => FEATURES_NEEDING_WRITE.includes(f)))
        return refuse('terminal, remote commands, and patch scans need Read + write access; Files remains available as a host-proxied read-only feature');
      const ids = (serverIds ?? []).filter((id) => s.servers.some((x: any) => x.id === id));
      const grant = { userId, serverIds: ids, level: lvl, features: [...(features ?? [])] };
      s.team.access = [...s.team.access.filter((g: any) => g.userId !== userId), grant];
      return copy(s.team.access);
    },
    async issueInvite(userId: string) {
      await wait(200);
      if (!s.team.certFingerprint) return refuse('Start the team server first — the invite carries its certificate.');
      if (!s.team.advertiseHost) return refuse('Set the address teammates should connect to first.');
      if (!s.users.some((u: any) => u.id === userId)) return refuse('no such user');
      s.team.invites = s.team.invites.filter((i: any) => i.userId !== userId || i.usedAt);
      inviteCounter++;
      const invite = {
        code: `BV${String(inviteCounter).padStart(2, '0')}-DEMO-${1000 + inviteCounter}`,
        userId,
        addedAt: iso(now()),
        expiresAt: iso(now() + 7 * DAY),
        usedAt: null,
        usedByDevice: null,
      };
      s.team.invites.push(invite);
      return { code: invite.code, expiresAt: invite.expiresAt, host: s.team.advertiseHost, port: s.team.port, fingerprint: s.team.certFingerprint };
    },
    async revokeDevice(deviceId: string, revoked: boolean) {
      await wait(150);
      const d = s.team.devices.find((x: any) => x.id === deviceId);
      if (!d) return refuse('no such device');
      d.revoked = !!revoked;
      return null;
    },
    async removeDevice(deviceId: string) {
      await wait(150);
      s.team.devices = s.team.devices.filter((x: any) => x.id !== deviceId);
      return null;
    },
    async enrollMember(host: string, port: number, fingerprint: string, code: string, username: string, _password: string) {
      await wait(500);
      const failure = enroll(host, port, fingerprint, code, username);
      return failure ? refuse(failure) : copy(s.member);
    },
    async syncMember() {
      await wait(400);
      const m = s.member;
      if (!m.host) return refuse('This installation has not joined a Brevane.');
      if (m.offlineFile) return refuse('this offline team snapshot cannot be refreshed; import a fresh file from the administrator');
      const device = s.team.devices.find((d: any) => d.id === m.deviceId);
      if (!device || device.revoked) return refuse('not authorised');
      device.lastSeenAt = iso(now());
      const grant = grantOf(m.ownerUserId);
      const fleet = (s.memberHostFleet ?? s.servers).filter((x: any) => !x.fromBrevane);
      const granted = fleet.filter((x: any) => grant?.serverIds?.includes(x.id)).map((x: any) => ({ ...copy(x), id: `${x.id}_t`, fromBrevane: true }));
      s.servers = [...s.servers.filter((x: any) => !x.fromBrevane), ...granted];
      m.accessLevel = grant?.level ?? 'read';
      m.level = m.accessLevel;
      m.features = copy(grant?.features ?? []);
      m.snapshotVersion = `v${granted.length}-${m.accessLevel}`;
      m.lastSyncAt = iso(now());
      return copy(m);
    },
    async exportTeamFile(userId: string, path: string, passphrase: string) {
      await wait(250);
      const grant = grantOf(userId);
      if (!grant) return refuse('grant access before exporting a team file');
      if (String(passphrase ?? '').length < 12) return refuse('team file passphrase must be at least 12 characters');
      return { path, servers: grant.serverIds.length, expiresAt: iso(now() + 14 * DAY) };
    },
    async importTeamFile(_path: string, passphrase: string) {
      await wait(250);
      if (!passphrase) return refuse('wrong passphrase or damaged team file');
      s.member = {
        host: 'Offline team file',
        port: 0,
        offlineFile: true,
        username: signedIn()?.username ?? '',
        ownerUserId: signedIn()?.id ?? '',
        accessLevel: 'read',
        features: [],
        snapshotVersion: 'preview',
        lastSyncAt: iso(now()),
        snapshotExpiresAt: iso(now() + 14 * DAY),
      };
      return copy(s.member);
    },
    async leaveBrevane() {
      await wait(250);
      s.servers = s.servers.filter((x: any) => !x.fromBrevane);
      s.member = { host: '', port: 0, lastSyncAt: null };
      return null;
    },

    // A page that must act before the addresses are known sets `bvPreviewHoldAddresses`: the answer
    // then waits until it is cleared.
    async detectLocalIps() {
      await wait(60);
      while ((globalThis as any).bvPreviewHoldAddresses) await wait(50);
      return ['127.0.0.1', '192.168.1.24'];
    },
    async listSupportTokens() {
      await wait(70);
      for (const t of s.supportTokens) if (t.status === 'waiting' && Date.parse(t.expiresAt) <= now()) t.status = 'ended';
      return copy(s.supportTokens);
    },
    async mintSupportToken(input: any = {}) {
      await wait(160);
      const label = String(input.label ?? '').trim() || 'Support session';
      const host = String(input.host ?? '').trim() || '127.0.0.1';
      const port = Number(input.port) > 0 ? Number(input.port) : 47611;
      const ttl = Number(input.ttlMin) > 0 ? Number(input.ttlMin) : 30;
      const secret = base36(8) + base36(8);
      const token = {
        id: randomId('tok'),
        label,
        targetServerId: null,
        host,
        port,
        addedAt: iso(now()),
        expiresAt: iso(now() + ttl * 60_000),
        usedAt: null,
        status: 'waiting',
      };
      s.supportTokens.unshift(token);
      secrets.set(secret, token.id);
      return { token: btoa(JSON.stringify({ host, port, secret })), expiresAt: token.expiresAt };
    },
    async revokeSupportToken(id: string) {
      await wait(90);
      s.supportTokens = s.supportTokens.filter((t: any) => t.id !== id);
      for (const [k, v] of secrets) if (v === id) secrets.delete(k);
      return null;
    },
    async openSupportSession(text: string) {
      await wait(220);
      let parsed: any = null;
      try {
        parsed = JSON.parse(atob(String(text ?? '').trim()));
      } catch {
        parsed = null;
      }
      const token = s.supportTokens.find((t: any) => t.id === secrets.get(String(parsed?.secret ?? '')));
      if (!token) return refuse('Invalid token.');
      if (token.status === 'used' || token.status === 'active') return refuse('Token already used.');
      if (token.status === 'ended' || Date.parse(token.expiresAt) <= now()) {
        token.status = 'ended';
        return refuse('Token expired.');
      }
      token.status = 'active';
      token.usedAt = iso(now());
      push({
        kind: 'support_session',
        title: 'Technical support session started',
        body: `${token.label} · ${token.host}:${token.port} · ${new Date(now()).toLocaleString()}`,
        severity: 'warn',
      });
      const sessionId = randomId('sup');
      const sh = { tokenId: token.id, cwd: '/Users/admin', line: '', turn: Promise.resolve() };
      shells.set(sessionId, sh);
      setTimeout(() => {
        if (shells.has(sessionId))
          emitSupport(sessionId, `Connected — LIVE session (mock/browser preview) to ${token.host}:${token.port}\r\n${prompt(sh.cwd)}`);
      }, 200);
      return { sessionId, tokenLabel: token.label };
    },
    async writeSupportSession(sessionId: string, data: string) {
      const sh = shells.get(sessionId);
      if (!sh) return null;
      // Keystrokes of one session are handled in the order they were typed, whatever each one's delay.
      const turn = sh.turn.then(() => wait(20 + Math.floor(Math.random() * 40)));
      sh.turn = turn;
      await turn;
      let out = '';
      for (const ch of String(data ?? '')) {
        if (ch === '\r') {
          const lines = runLine(sh, sh.line.trim());
          sh.line = '';
          out += '\r\n' + lines.map((l) => l + '\r\n').join('') + prompt(sh.cwd);
        } else if (ch === '\x7f') {
          if (sh.line) {
            sh.line = sh.line.slice(0, -1);
            out += '\b \b';
          }
        } else if (ch === '\x03') {
          sh.line = '';
          out += '^C\r\n' + prompt(sh.cwd);
        } else {
          sh.line += ch;
          out += ch;
        }
      }
      if (out) emitSupport(sessionId, out);
      return null;
    },
    async resizeSupportSession() {
      return null;
    },
    async closeSupportSession(sessionId: string) {
      await wait(60);
      const sh = shells.get(sessionId);
      if (sh) {
        const token = s.supportTokens.find((t: any) => t.id === sh.tokenId);
        if (token?.status === 'active') token.status = 'used';
        push({
          kind: 'support_session_ended',
          title: 'Technical support session ended',
          body: `${token?.label ?? 'Support session'} · ${new Date(now()).toLocaleString()}`,
          severity: 'info',
        });
      }
      shells.delete(sessionId);
      return null;
    },

    async supportSummary() {
      await wait(120);
      return { tickets: copy(s.tickets) };
    },
    async submitTicket(subject: string, body: string, category: string) {
      await wait(400);
      if (!String(subject ?? '').trim() || !String(body ?? '').trim()) return refuse('A ticket needs a subject and a description.');
      ticketCounter++;
      const ticket = {
        id: `tkt_${ticketCounter}`,
        subject,
        body,
        category,
        addedAt: iso(now()),
        status: 'sent',
        remoteId: `BV-${1000 + ticketCounter}`,
        reply: null,
        lastError: null,
      };
      s.tickets.unshift(ticket);
      return copy(ticket);
    },
    async retryTicket(id: string) {
      await wait(300);
      const t = s.tickets.find((x: any) => x.id === id);
      if (!t) return refuse('No such ticket.');
      t.status = 'sent';
      t.lastError = null;
      t.remoteId = `BV-${1000 + ticketCounter}`;
      return copy(t);
    },
  };
}
