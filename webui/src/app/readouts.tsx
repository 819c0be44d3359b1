// The side menu's live figures and the administrators' notification bell.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from './client';
import { fleetRefreshSeconds } from './fleetRefresh';
import type { User } from './auth';
import { errorText, timeAgo } from '../components/format';
import { isNoLogServerRefusal } from '../components/logEvents';
import { BellIcon } from '../components/icons';
import { EmptyState } from '../components/ui';
import { useOverlay } from '../components/overlay';
import { TransferList, useTransfers } from '../components/files/TransferList';
import { hasFileWindow } from '../components/files/transfers';

export interface Signal {
  value?: string;
  detail: string;
  tone?: 'ok' | 'warn';
  history?: number[];
}
export type Readouts = Record<string, Signal>;
export interface FleetCounts {
  total: number;
  up: number;
  down: number;
  unknown: number;
}

export const READOUT_POLL_MS = 15_000;
export const FLEET_SUMMARY_FRESH_MS = 35_000;
export const HISTORY_MAX = 24;
export const UNAVAILABLE: Signal = { detail: 'Status unavailable' };

// A new signal replaces the previous one; a point extends the previous history, capped.
export function nextSignal(prev: Signal | undefined, next: Omit<Signal, 'history'>, point?: number): Signal {
  if (point === undefined) return { ...next };
  const history = [...(prev?.history ?? []), point].slice(-HISTORY_MAX);
  return { ...next, history };
}

export function serversSignal(prev: Signal | undefined, c: FleetCounts): Signal {
  const tone = c.down > 0 ? 'warn' : c.up > 0 ? 'ok' : undefined;
  return nextSignal(prev, { value: String(c.total), detail: `${c.up} up · ${c.down} down · ${c.unknown} unchecked`, ...(tone ? { tone } : {}) }, c.up);
}

// Where this round of the side menu's polls takes the fleet counts from, `polls` rounds after it
// last read the server list for a fleet of `total` servers (null: never): a fleet summary under
// 35 s old (the fleet page publishes one while it is open) stands for them; otherwise the whole list
// is read, a large fleet's no more often than the fleet page re-reads its own; in between, nowhere.
export function fleetCountSource(summary: { at: number } | null, last: { polls: number; total: number } | null, now: number): 'summary' | 'list' | 'none' {
  if (summary && now - summary.at < FLEET_SUMMARY_FRESH_MS) return 'summary';
  return last === null || last.polls >= Math.ceil((fleetRefreshSeconds(last.total) * 1000) / READOUT_POLL_MS) ? 'list' : 'none';
}

// Counts from the server list, unless a fleet summary under 35 s old with the same total is known.
export function fleetCounts(servers: { status?: string }[], summary: (FleetCounts & { at: number }) | null, now: number): FleetCounts {
  if (summary && now - summary.at < FLEET_SUMMARY_FRESH_MS && summary.total === servers.length) {
    return { total: summary.total, up: summary.up, down: summary.down, unknown: summary.unknown };
  }
  const up = servers.filter((s) => s.status === 'up').length;
  const down = servers.filter((s) => s.status === 'down').length;
  return { total: servers.length, up, down, unknown: servers.length - up - down };
}

export function backupDetail(st: { configured?: boolean; connected?: boolean }): Signal {
  if (!st?.configured) return { detail: 'Encrypted local bundles' };
  return st.connected ? { detail: 'Drive connected · encrypted', tone: 'ok' } : { detail: 'Drive disconnected' };
}

// A member's team connection in the menu: how fresh its servers are.
export function membershipDetail(m: { offlineFile?: boolean; lastSyncAt?: string | null }, now = Date.now()): Signal {
  if (m.offlineFile) return { detail: 'Offline team snapshot' };
  return { detail: m.lastSyncAt ? `Synced ${timeAgo(m.lastSyncAt, now)}` : 'Never synced' };
}

// A page that changed what a menu readout counts says so, and the menu reads again at once instead of
// at its next poll (a saved credential would read "0" for up to a poll).
export const READOUTS_CHANGED = 'bv-readouts-changed';
export function readoutsChanged(): void {
  window.dispatchEvent(new Event(READOUTS_CHANGED));
}

export function useNavReadouts(user: User | null, logsAllowed: boolean): Readouts {
  const [readouts, setReadouts] = useState<Readouts>({});
  useEffect(() => {
    setReadouts({});
    if (!user) return;
    let live = true;
    let inFlight = false;
    let summary: (FleetCounts & { at: number }) | null = null;
    let listed: { polls: number; total: number } | null = null;
    const set = (key: string, f: (prev: Signal | undefined) => Signal) => {
      if (live) setReadouts((r) => ({ ...r, [key]: f(r[key]) }));
    };
    const fail = (key: string) => set(key, () => ({ ...UNAVAILABLE }));
    const onSummary = (e: Event) => {
      const d = (e as CustomEvent).detail as FleetCounts | undefined;
      if (!d) return;
      const same = summary !== null && summary.total === d.total && summary.up === d.up && summary.down === d.down && summary.unknown === d.unknown;
      summary = { ...d, at: Date.now() };
      // The same counts again only keep the summary fresh: the menu does not change.
      if (!same) set('servers', (p) => serversSignal(p, d));
    };
    window.addEventListener('bv-fleet-summary', onSummary);
    const admin = user.role === 'admin';
    let again = false;
    const poll = async () => {
      if (document.visibilityState === 'hidden') return;
      // A change while a round runs gets a round of its own: the running one may have read before it.
      if (inFlight) {
        again = true;
        return;
      }
      inFlight = true;
      const jobs: Promise<unknown>[] = [];
      const source = fleetCountSource(summary, listed, Date.now());
      if (source === 'summary' && summary) {
        // The fleet page's own counts, as a list read now would have given them.
        const { total, up, down, unknown } = summary;
        set('servers', (p) => serversSignal(p, { total, up, down, unknown }));
      } else if (source === 'list') {
        const round = { polls: 0, total: listed?.total ?? 0 };
        listed = round;
        jobs.push(
          backend.listServers().then(
            (list: any[]) => {
              round.total = (list ?? []).length;
              set('servers', (p) => serversSignal(p, fleetCounts(list ?? [], summary, Date.now())));
            },
            () => fail('servers'),
          ),
        );
      }
      if (listed) listed.polls++;
      if (logsAllowed)
        jobs.push(
          backend.listLogEvents({ limit: 1 }).then(
            (a: any) => set('logs', (p) => nextSignal(p, { value: String(a?.total ?? 0), detail: 'Local events · count history' }, Number(a?.total ?? 0))),
            (e: unknown) =>
              isNoLogServerRefusal(errorText(e)) ? set('logs', () => ({ value: '0', detail: 'No servers yet' })) : fail('logs'),
          ),
        );
      if (!admin)
        jobs.push(
          backend.memberStatus().then(
            (m: any) => m?.host && set('membership', () => membershipDetail(m)),
            () => fail('membership'),
          ),
        );
      if (admin) {
        const count = (key: string, call: () => Promise<any>, detail: string) =>
          jobs.push(
            call().then(
              (list: any[]) => set(key, () => ({ value: String((list ?? []).length), detail })),
              () => fail(key),
            ),
          );
        count('auth', () => backend.listAuths(), 'Credentials in local vault');
        count('integrations', () => backend.listIntegrations(), 'Configured integrations');
        count('scheduler', () => backend.listSchedules(), 'Saved schedules');
        jobs.push(backend.gdriveStatus().then((st: any) => set('backup', () => backupDetail(st)), () => fail('backup')));
        jobs.push(
          (async () => {
            try {
              const m = await backend.memberStatus();
              if (m?.host) return set('team', () => ({ detail: 'Joined team' }));
              const st = await backend.brevaneStatus();
              const n = (st?.devices ?? []).filter((d: any) => !d.revoked).length;
              set('team', () => ({
                value: String(n),
                detail: st?.running ? 'Server running · enrolled devices' : 'Server stopped · enrolled devices',
                ...(st?.running ? { tone: 'ok' as const } : {}),
              }));
            } catch {
              fail('team');
            }
          })(),
        );
      }
      await Promise.allSettled(jobs);
      inFlight = false;
      if (again && live) {
        again = false;
        poll();
      }
    };
    poll();
    window.addEventListener(READOUTS_CHANGED, poll);
    const timer = setInterval(poll, READOUT_POLL_MS);
    document.addEventListener('visibilitychange', poll);
    return () => {
      live = false;
      window.removeEventListener('bv-fleet-summary', onSummary);
      window.removeEventListener(READOUTS_CHANGED, poll);
      clearInterval(timer);
      document.removeEventListener('visibilitychange', poll);
    };
  }, [user?.id, user?.role, logsAllowed]);
  return readouts;
}

export const DEFAULT_DETAIL: Record<string, string> = {
  servers: 'Server fleet overview',
  files: 'Local and server files',
  cloudflare: 'DNS and domains',
};

// Points of the sparkline in a 160 × 22 drawing.
export function sparkPoints(values: number[]): [number, number][] {
  const n = values.length;
  const min = Math.min(...values);
  const max = Math.max(...values);
  return values.map((v, i) => [(i * 160) / Math.max(1, n - 1), max === min ? 11 : 19 - ((v - min) * 16) / (max - min)]);
}

export function NavSparkline({ signal, defaultDetail }: { signal?: Signal; defaultDetail: string }) {
  const detail = signal ? signal.detail : defaultDetail;
  const history = signal?.history ?? [];
  const pts = history.length > 1 ? sparkPoints(history) : null;
  const line = pts?.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
  return (
    <span class={`bv-nav-readout${signal?.tone ? ` ${signal.tone}` : ''}`}>
      {signal?.value !== undefined && <span class="bv-nav-value">{signal.value}</span>}
      <span class="bv-nav-detail">{detail}</span>
      {pts && (
        <svg class="bv-nav-spark" viewBox="0 0 160 22" preserveAspectRatio="none" role="img" aria-label="Recent count measurements">
          <polygon points={`0,22 ${line} 160,22`} fill="currentColor" fill-opacity="0.12" />
          <polyline points={line} fill="none" stroke="currentColor" stroke-width="1.5" vector-effect="non-scaling-stroke" />
        </svg>
      )}
    </span>
  );
}

export function badgeText(unread: number): string {
  return unread > 99 ? '99+' : String(unread);
}

export const NOTIFICATION_POLL_MS = 5000;

export function NotificationBell() {
  const [list, setList] = useState<any[]>([]);
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const live = useRef(true);
  useOverlay(open);
  const refresh = () =>
    backend.listNotifications().then(
      (l: any[]) => {
        if (!live.current) return;
        const next = Array.isArray(l) ? l : [];
        setList((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
      },
      () => undefined,
    );
  useEffect(() => {
    live.current = true;
    refresh();
    const t = setInterval(refresh, NOTIFICATION_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(t);
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    refresh();
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  const unread = list.filter((n) => !n.readAt).length;
  // Uploads and downloads whose file window was closed go on here until they end.
  const away = useTransfers((t) => !hasFileWindow(t.serverId));
  return (
    <div class="bv-bell-wrap" ref={wrap}>
      <button type="button" class={`bv-bell${open ? ' active' : ''}`} title="Notifications" aria-label="Notifications" aria-expanded={open} onClick={() => setOpen(!open)}>
        <BellIcon size={16} />
        {unread + away.length > 0 && <span class="bv-bell-badge">{badgeText(unread + away.length)}</span>}
      </button>
      {open && (
        <div class="bv-bell-panel" role="dialog" aria-label="Notifications">
          <div class="bv-bell-head">
            <span>Notifications</span>
            <span class="spacer" />
            <button
              type="button"
              class="btn sm"
              disabled={unread === 0}
              onClick={() => backend.markAllNotificationsRead().then(refresh, () => undefined)}
            >
              Mark all read
            </button>
          </div>
          <TransferList transfers={away} />
          {list.length === 0 ? (
            away.length === 0 && <EmptyState title="No notifications" hint="You're all caught up." />
          ) : (
            list.map((n) => (
              <button
                type="button"
                key={n.id}
                class={`bv-bell-row${n.readAt ? '' : ' unread'}`}
                onClick={() => {
                  if (!n.readAt) backend.markNotificationRead(n.id).then(refresh, () => undefined);
                }}
              >
                <span class={`bv-bell-dot ${n.severity ?? ''}`} />
                <span class="row" style={{ gap: '8px', minWidth: 0 }}>
                  <strong>{n.title}</strong>
                </span>
                <span class="bv-bell-age">{n.addedAt ? timeAgo(n.addedAt) : ''}</span>
                {n.body && <span class="bv-bell-body">{n.body}</span>}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
