// The "Overview" tab: the listener, who is online, their devices and grants, and what members did.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import { TableHead } from '../../components/forms';
import { Callout, Card } from '../../components/ui';
import {
  fullTime,
  memberDevice,
  memberEvents,
  memberRows,
  memberTime,
  memberUser,
  relativeTime,
  shortTime,
  userName,
  waitingInvites,
  type AppEvent,
  type BrevaneStatus,
  type User,
} from './team';

export const OVERVIEW_POLL_MS = 6000;

interface Picture {
  status: BrevaneStatus;
  users: User[];
  serverCount: number;
  events: AppEvent[];
  currentUserId?: string;
}

function StatTile({ label, value, tone, mono }: { label: string; value: ComponentChildren; tone?: string; mono?: boolean }) {
  return (
    <div class="bv-stat">
      <div class="bv-stat-label">{label}</div>
      <div class={`bv-stat-value${mono ? ' mono' : ''}${tone ? ` ${tone}` : ''}`}>{value}</div>
    </div>
  );
}

export function TeamOverviewTab({ onServerSettings }: { onServerSettings?: () => void }) {
  const [pic, setPic] = useState<Picture | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [tried, setTried] = useState(false);
  useEffect(() => {
    let live = true;
    const poll = () =>
      Promise.all([backend.brevaneStatus(), backend.listUsers(), backend.listServers(), backend.listLogEvents({ limit: 200 }), backend.authState()]).then(
        ([status, users, servers, log, auth]) => {
          if (!live) return;
          setPic({
            status,
            users: Array.isArray(users) ? users : [],
            serverCount: Array.isArray(servers) ? servers.length : 0,
            events: Array.isArray(log?.events) ? log.events : [],
            currentUserId: auth?.currentUser?.id ?? undefined,
          });
          setError(null);
          setTried(true);
        },
        (e) => {
          if (!live) return;
          setError(errorText(e));
          setTried(true);
        },
      );
    poll();
    const timer = setInterval(poll, OVERVIEW_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  if (!tried) return <p class="mut">Loading…</p>;
  const now = Date.now();
  const status = pic?.status;
  const users = pic?.users ?? [];
  const rows = memberRows(users, status, pic?.events ?? [], pic?.currentUserId, now);
  const activity = memberEvents(pic?.events ?? []);
  const running = !!status?.running;
  const liveDevices = (status?.devices ?? []).filter((d) => !d.revoked).length;
  const online = rows.filter((r) => r.online).length;
  const invites = waitingInvites(status?.invites ?? [], now);
  const byId = (id: string | undefined) => users.find((u) => u.id === id);
  return (
    <div class="bv-stack bv-team-overview">
      {error !== null && <Callout tone="bad">{error}</Callout>}
      <Card
        title="SSH server"
        sub={running ? 'Listening. Colleagues can reach the servers you granted them.' : 'Not listening. Nobody can reach this machine until it is started.'}
        actions={
          onServerSettings && (
            <button type="button" class="btn sm" onClick={onServerSettings}>
              {running ? 'Server settings' : 'Set up the server'}
            </button>
          )
        }
      >
        <div class="bv-stat-grid">
          <StatTile label="Status" value={running ? 'Listening' : 'Stopped'} tone={running ? 'ok' : 'dim'} />
          <StatTile
            label="Address"
            mono
            value={status?.advertiseHost ? `${status.advertiseHost}:${status.port}` : <span class="mut">port {status?.port ?? '—'}, no address set</span>}
          />
          <StatTile label="On right now" value={online} tone={online > 0 ? 'ok' : 'dim'} />
          <StatTile label="Enrolled devices" value={liveDevices} />
          <StatTile label="Members" value={users.length} />
          <StatTile label="Invites waiting" value={invites} tone={invites > 0 ? 'am' : 'dim'} />
        </div>
        {status?.certFingerprint && <p class="mut mono bv-fp-full">fingerprint {status.certFingerprint}</p>}
      </Card>
      <Card title="Who is on the team" sub="Last sign-in is when that person's app last reached this server.">
        {rows.length === 0 ? (
          <p class="mut">No members yet.</p>
        ) : (
          <div class="bv-team-rows">
            {rows.map((r) => {
              const detail =
                r.devices.length === 0
                  ? r.here
                    ? ' · works on this machine'
                    : ' · no device enrolled yet'
                  : `${r.level ? ` · ${r.level === 'write' ? 'read + write' : 'read only'}` : ''} · ${r.grantedServers} of ${pic?.serverCount ?? 0} servers · ${r.devices.length} ${r.devices.length === 1 ? 'device' : 'devices'}`;
              const hereOnly = r.here && !r.lastSeenAt;
              return (
                <div class="bv-team-row" key={r.user.id} data-user={r.user.username}>
                  <div class="row">
                    <span
                      class={`bv-online-dot${r.online ? ' on' : ''}`}
                      title={r.here ? 'Signed in on this machine' : r.online ? 'Active now' : 'Not connected'}
                    />
                    <div class="grow">
                      <div>
                        <span class="bv-team-name">{userName(r.user)}</span>
                        <span class="mut"> · {r.user.username}</span>
                      </div>
                      <div class="mut bv-small bv-team-detail">
                        {r.user.role === 'admin' ? 'Admin' : 'Member'}
                        {detail}
                      </div>
                    </div>
                    <div class="bv-team-seen">
                      <div title={fullTime(r.lastSeenAt)}>{hereOnly ? 'here' : relativeTime(r.lastSeenAt, now)}</div>
                      <div class="mut">{hereOnly ? 'signed in on this machine' : r.lastSeenAt ? `last sign-in · ${shortTime(r.lastSeenAt, now)}` : 'last sign-in'}</div>
                    </div>
                  </div>
                  {r.recent.length > 0 && (
                    <ul class="bv-team-recent">
                      {r.recent.map((e) => (
                        <li key={e.id}>
                          <span class="mono mut" title={fullTime(memberTime(e))}>
                            {shortTime(memberTime(e), now)}
                          </span>{' '}
                          {e.title}
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </Card>
      <Card
        title="Activity"
        sub={
          activity.length
            ? 'What members have done, newest first — pushed to this machine on each sync.'
            : 'Nothing from a member yet. Their activity appears here after their first sync.'
        }
      >
        {activity.length === 0 ? (
          <p class="mut">Once a colleague enrols and uses the servers you granted them, every action lands here.</p>
        ) : (
          <table class="bv-tbl bv-activity-tbl">
            <TableHead cols={[{ label: 'When', width: '150px' }, { label: 'Who', width: '150px' }, 'What']} />
            <tbody>
              {activity.slice(0, 40).map((e) => {
                const who = byId(memberUser(e));
                const device = memberDevice(e);
                return (
                  <tr key={e.id}>
                    <td>
                      <div class="mono nowrap" title={fullTime(memberTime(e))}>
                        {shortTime(memberTime(e), now)}
                      </div>
                      <div class="mut bv-tiny">{relativeTime(memberTime(e), now)}</div>
                    </td>
                    <td>
                      <div>{who ? userName(who) : memberUser(e)}</div>
                      {device && <div class="mut mono bv-tiny">{device}</div>}
                    </td>
                    <td>
                      {e.severity !== 'info' && <span class={`pill ${e.severity === 'error' ? 'bad' : 'am'}`}>{e.severity}</span>} {e.title}
                      {e.body && <div class="mut bv-small">{e.body}</div>}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
