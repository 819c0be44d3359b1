// The "Technical Support" tab: one-time support tokens minted here, and the technician's side that
// redeems one into a live remote shell shown in a terminal.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend, inApp, type Stop } from '../../app/client';
import { errorText } from '../../components/format';
import { DialogFoot, refuse, useAction } from '../../components/forms';
import { ListPage, listOf, useLoad } from '../../components/lists';
import { CopyIcon, PlugIcon, PlusIcon, TrashIcon, WarningIcon } from '../../components/icons';
import { Callout, Card, EmptyState, Field, Modal, useToast } from '../../components/ui';
import { TerminalOutputBuffer } from '../../components/terminal/buffer';
import { TERMINAL_THEME } from '../../components/terminal/TerminalView';
import { monoFontFamily } from '../../components/styles/theme';
import '../../components/terminal/terminal.css';
import { isLive, mintInput, plural } from './team';
import type { SupportToken } from '../../app/records';

export const TOKEN_POLL_MS = 15000;

const STATUS: Record<string, { label: string; tone: string }> = {
  waiting: { label: 'waiting', tone: 'am' },
  active: { label: 'active', tone: 'ok' },
  used: { label: 'used', tone: '' },
  ended: { label: 'ended', tone: 'bad' },
  expired: { label: 'expired', tone: 'bad' },
};
// Output of a session can arrive before its window has a terminal; it waits in one bounded buffer
// per opened session and is written once the terminal is there.
interface Feed {
  sessionId: string;
  writer: ((text: string) => void) | null;
  buffer: TerminalOutputBuffer;
  stop: Stop;
}

function openFeed(): Feed {
  const feed: Feed = { sessionId: '', writer: null, buffer: null as unknown as TerminalOutputBuffer, stop: () => undefined };
  feed.buffer = new TerminalOutputBuffer((text) => feed.writer?.(text));
  feed.stop = backend.onSupportData((id, data) => feed.buffer.receive(id, data));
  return feed;
}

export function SupportTokensTab() {
  const toast = useToast();
  const tokenList = useLoad(() => backend.listSupportTokens().then(listOf<SupportToken>));
  const tokens = tokenList.data;
  const load = tokenList.reload;
  const [minting, setMinting] = useState(false);
  const [minted, setMinted] = useState<MintedToken | null>(null);
  const [tokenText, setTokenText] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [session, setSession] = useState<{ sessionId: string; tokenLabel: string; feed: Feed } | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const live = useRef(true);
  const sessionRef = useRef(session);
  sessionRef.current = session;

  useEffect(() => {
    const timer = setInterval(load, TOKEN_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
      const s = sessionRef.current;
      if (s) {
        s.feed.stop();
        s.feed.buffer.close();
        backend.closeSupportSession(s.sessionId).catch(() => undefined);
      }
    };
  }, []);

  const revoke = async (t: SupportToken) => {
    const wasLive = isLive(t.status);
    setRevoking(t.id);
    try {
      await backend.revokeSupportToken(t.id);
      toast.push(wasLive ? `Revoked "${t.label}". The listener is stopped.` : `Removed "${t.label}".`, 'ok');
      load();
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setRevoking(null);
    }
  };

  const connect = async () => {
    const token = tokenText.trim();
    if (!token || connecting) return;
    setConnecting(true);
    const feed = openFeed();
    try {
      const opened = await backend.openSupportSession(token);
      if (!live.current) {
        feed.stop();
        backend.closeSupportSession(opened.sessionId).catch(() => undefined);
        return;
      }
      feed.sessionId = opened.sessionId;
      setSession({ sessionId: opened.sessionId, tokenLabel: opened.tokenLabel, feed });
      setTokenText('');
      load();
    } catch (e) {
      feed.stop();
      feed.buffer.close();
      toast.push(errorText(e), 'bad');
    } finally {
      setConnecting(false);
    }
  };

  const closeSession = () => {
    const s = session;
    if (!s) return;
    s.feed.stop();
    s.feed.buffer.close();
    backend.closeSupportSession(s.sessionId).catch(() => undefined);
    setSession(null);
    load();
  };

  return (
    <div class="bv-stack bv-support-tab">
      <Callout tone="bad">
        <b>This is real remote shell access, not a demo.</b> Minting a token starts a one-time listener on <i>this</i> machine; whoever redeems it
        can run real commands here until it's used or expires. Share tokens only over a trusted channel (call, VPN — never inside this app), and
        only with someone you'd hand a root shell to. The technician must be able to reach this host — same LAN, VPN, public IP, or a forwarded
        port.
      </Callout>
      <div class="bv-two-cards">
        <Card
          title="I need help — mint a one-time token"
          sub="Single-use · starts a listener on this machine · expires after the chosen TTL."
          actions={
            <button type="button" class="btn sm primary" onClick={() => setMinting(true)}>
              <PlusIcon size={14} /> Mint token
            </button>
          }
        >
          <p class="mut">{tokens === undefined ? 'Loading…' : `${plural(tokens.length, 'token')} minted so far.`}</p>
        </Card>
        <Card title="I'm the technician — connect" sub="Paste a token you were given to open a live remote-shell window.">
          <div class="row">
            <input
              class="inp mono grow"
              aria-label="Support token"
              placeholder="paste one-time token…"
              value={tokenText}
              onInput={(e) => setTokenText(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') connect();
              }}
            />
            <button type="button" class="btn sm primary" disabled={connecting || tokenText.trim() === ''} onClick={connect}>
              <PlugIcon size={14} /> {connecting ? 'Opening…' : 'Connect'}
            </button>
          </div>
        </Card>
      </div>
      <ListPage
        load={tokenList}
        empty={<EmptyState title="No tokens yet" hint="Mint a one-time token to start a live support session." />}
        frame="card"
        tableClass="bv-tokens-tbl"
        cols={['Label', 'Host', 'Status', 'Expires', '']}
        row={(t) => {
          const st = STATUS[t.status] ?? { label: t.status, tone: '' };
          const busy = revoking === t.id;
          const liveToken = isLive(t.status);
          return (
            <tr key={t.id} data-token={t.id}>
              <td>{t.label}</td>
              <td class="mono mut">
                {t.host}:{t.port}
              </td>
              <td>
                <span class={`pill${st.tone ? ` ${st.tone}` : ''}`}>
                  <span class="dot" /> {st.label}
                </span>
              </td>
              <td class="mono mut tnum">{new Date(t.expiresAt).toLocaleString()}</td>
              <td class="bv-cell-actions">
                <button type="button" class="btn sm danger" disabled={busy} onClick={() => revoke(t)}>
                  <TrashIcon size={13} />{' '}
                  {liveToken ? (busy ? 'Revoking…' : 'Revoke') : busy ? 'Removing…' : 'Remove'}
                </button>
              </td>
            </tr>
          );
        }}
      />
      {minting && (
        <MintTokenDialog
          onClose={() => setMinting(false)}
          onMinted={(m) => {
            setMinting(false);
            setMinted(m);
            load();
          }}
        />
      )}
      {minted && <MintedTokenWindow minted={minted} onClose={() => setMinted(null)} />}
      {session && (
        <Modal wide title={`Technical support session — ${session.tokenLabel}`} onClose={closeSession} className="bv-support-session">
          <div class="bv-support-area">
            <SupportTerminal sessionId={session.sessionId} tokenLabel={session.tokenLabel} feed={session.feed} />
          </div>
        </Modal>
      )}
    </div>
  );
}

// A token just minted, with the server its shell opens on (none: this machine).
interface MintedToken {
  token: string;
  expiresAt: string;
  label: string;
  targetName?: string;
}

function MintedTokenWindow({ minted, onClose }: { minted: MintedToken; onClose: () => void }) {
  const toast = useToast();
  const copyToken = () => {
    if (!navigator.clipboard) return;
    navigator.clipboard.writeText(minted.token).then(
      () => toast.push('Token copied to clipboard.', 'ok'),
      () => undefined,
    );
  };
  return (
    <Modal
      title="Token minted"
      onClose={onClose}
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          Done — I've copied it
        </button>
      }
    >
      <div class="bv-stack">
        <Callout tone="bad">
          <span class="row">
            <WarningIcon size={15} />
            <b>
              {minted.targetName ? `This token grants LIVE shell access to the server ${minted.targetName}.` : 'This token grants LIVE shell access to THIS machine.'}
            </b>
          </span>
          It's shown <b>once</b> and works for a single connection. Copy it now and share it with the technician only over a trusted channel or VPN
          (a call, an encrypted chat — never inside this app). Anyone who has it can run real commands {minted.targetName ? 'on that server' : 'here'} until it's
          redeemed or it expires.
        </Callout>
        <Field label={`Token for "${minted.label}"`}>
          <div class="row">
            <input class="inp mono grow" readOnly value={minted.token} onFocus={(e) => e.currentTarget.select()} />
            <button type="button" class="btn sm" onClick={copyToken}>
              <CopyIcon size={13} /> Copy
            </button>
          </div>
        </Field>
        <p class="mut bv-small">
          TLS-pinned, one-time — the session is encrypted end-to-end to a certificate minted just for this token, and the token stops working the
          moment it's redeemed or it expires.
        </p>
        <p class="mut bv-small">Expires {new Date(minted.expiresAt).toLocaleString()}.</p>
      </div>
    </Modal>
  );
}

function MintTokenDialog({ onClose, onMinted }: { onClose: () => void; onMinted: (m: MintedToken) => void }) {
  const [label, setLabel] = useState('');
  const [host, setHost] = useState('127.0.0.1');
  const hostTyped = useRef(false);
  const [port, setPort] = useState('');
  const [ttl, setTtl] = useState('30');
  const [ips, setIps] = useState<string[]>([]);
  const [servers, setServers] = useState<{ id: string; name: string }[]>([]);
  const [target, setTarget] = useState('');
  const action = useAction();
  const { busy, error } = action;
  useEffect(() => {
    let live = true;
    backend.detectLocalIps().then(
      (list: string[]) => {
        if (!live || !Array.isArray(list)) return;
        setIps(list);
        // The machine's own address is only a default: a host typed before the list came stays.
        const other = list.find((a) => a !== '127.0.0.1');
        if (other && !hostTyped.current) setHost(other);
      },
      () => undefined,
    );
    backend.listServers().then(
      (list: { id: string; name: string }[]) => live && Array.isArray(list) && setServers(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const close = () => {
    if (!busy) onClose();
  };
  const chosen = servers.find((s) => s.id === target);
  const mint = () => {
    return action.run(async () => {
      if (label.trim() === '') return refuse('Label is required.');
      if (host.trim() === '') return refuse('Host is required.');
      const r = await backend.mintSupportToken(mintInput({ label, host, port, ttl, targetServerId: target }));
      onMinted({ token: r.token, expiresAt: r.expiresAt, label: label.trim(), targetName: chosen?.name });
    });
  };
  return (
    <Modal
      title="Mint one-time token"
      onClose={close}
      foot={<DialogFoot onCancel={close} cancelDisabled={busy} onConfirm={mint} label="Mint token" busyLabel="Minting…" busy={busy} />}
    >
      <div class="bv-stack">
        {error !== null && <Callout tone="bad">{error}</Callout>}
        <Callout tone={chosen ? 'cy' : 'bad'}>
          This starts a one-time listener on the host address below, TLS-pinned to a certificate minted just for this token. Whoever redeems the
          token gets a{' '}
          <b>
            live shell on{' '}
            {chosen ? (
              <>
                server <b>{chosen.name}</b> (over SSH, using its bound credentials)
              </>
            ) : (
              'THIS machine'
            )}
          </b>
          .{!chosen && ' Pick a target server below unless you really mean to grant access to this machine.'}
        </Callout>
        <Field label="Label">
          <input class="inp" placeholder="e.g. Vendor X — incident #42" value={label} onInput={(e) => setLabel(e.currentTarget.value)} />
        </Field>
        <Field label="Target server (where the shell opens)">
          <select class="inp" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
            <option value="">This machine (local /bin/sh)</option>
            {servers.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          <span class="mut bv-hint">
            The technician's commands run on the selected server (needs an SSH credential bound to it on the Servers page). Windows servers work too.
          </span>
        </Field>
        <Field label="Host (this machine's address, reachable by the technician)">
          <input class="inp mono" list="bv-support-hosts" placeholder="127.0.0.1" value={host}
            onInput={(e) => {
              hostTyped.current = true;
              setHost(e.currentTarget.value);
            }}
          />
          <datalist id="bv-support-hosts">
            <option value="127.0.0.1">127.0.0.1 — loopback, local test only</option>
            {ips
              .filter((a) => a !== '127.0.0.1')
              .map((a) => (
                <option key={a} value={a} />
              ))}
          </datalist>
          <span class="mut bv-hint">127.0.0.1 only works for testing on this same machine. For a real technician, use a LAN/VPN IP or a forwarded public port.</span>
        </Field>
        <Field label="Port (optional)">
          <input class="inp mono" type="number" min={1} max={65535} placeholder="47611 (default)" value={port} onInput={(e) => setPort(e.currentTarget.value)} />
        </Field>
        <Field label="Expires after (minutes)">
          <input class="inp" type="number" min={1} value={ttl} onInput={(e) => setTtl(e.currentTarget.value)} />
        </Field>
      </div>
    </Modal>
  );
}

function SupportTerminal({ sessionId, tokenLabel, feed }: { sessionId: string; tokenLabel: string; feed: Feed }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = host.current!;
    const term = new Terminal({ fontFamily: monoFontFamily(), fontSize: 12.5, cursorBlink: true, convertEol: false, theme: TERMINAL_THEME });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    term.open(el);
    let sent = '';
    const refit = () => {
      try {
        fitAddon.fit();
      } catch {
        /* a terminal that is being disposed cannot be fitted */
      }
      const size = `${term.cols}x${term.rows}`;
      if (size === sent) return;
      sent = size;
      backend.resizeSupportSession(sessionId, term.cols, term.rows).catch(() => undefined);
    };
    term.write(`\x1b[38;5;44mconnected — session ${sessionId}\x1b[0m\r\n`);
    term.write(`\x1b[38;5;244mtoken: ${tokenLabel} · TLS-pinned, one-time\x1b[0m\r\n`);
    feed.writer = (text) => term.write(text);
    feed.buffer.attach(sessionId);
    const keys = term.onData((data) => {
      backend.writeSupportSession(sessionId, data).catch(() => undefined);
    });
    // Escape belongs to the remote program (vim, less) while the terminal has the keyboard; the
    // window closes on Escape only from outside it.
    const keepEscape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') e.stopPropagation();
    };
    el.addEventListener('keydown', keepEscape);
    refit();
    term.focus();
    const observer = new ResizeObserver(() => refit());
    observer.observe(el);
    return () => {
      observer.disconnect();
      el.removeEventListener('keydown', keepEscape);
      keys.dispose();
      feed.writer = null;
      term.dispose();
    };
  }, [sessionId]);
  return (
    <div class="bv-support-terminal">
      {inApp ? (
        <Callout tone="bad">
          <b>LIVE session</b> — TLS-pinned to this token's certificate; commands run on the remote host over a real PTY (vim/top/htop work). Use only
          over a trusted network.
        </Callout>
      ) : (
        <Callout>
          <b>SIMULATED (browser preview)</b> — not a real host. Nothing here actually runs anywhere.
        </Callout>
      )}
      <div class="bv-term bv-terminal" ref={host} />
    </div>
  );
}
