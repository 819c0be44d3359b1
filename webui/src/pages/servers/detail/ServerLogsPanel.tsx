// The Logs tab of the server workspace: the event-log entries that concern this server, 50 a page.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../../app/client';
import { errorText } from '../../../components/format';
import { EmptyState } from '../../../components/ui';
import { LOG_PAGE_SIZE, categoryLabel, hasNext, previousOffset, rangeText } from './logs';
import { severityTone } from '../../../components/logEvents';
import type { AppEvent } from '../../../app/records';

export function ServerLogsPanel({ serverId }: { serverId: string }) {
  const [events, setEvents] = useState<AppEvent[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [reload, setReload] = useState(0);
  const [page, setPage] = useState({ serverId, offset: 0 });
  // A change of server starts again at the first page.
  const offset = page.serverId === serverId ? page.offset : 0;

  useEffect(() => {
    let current = true;
    setEvents([]);
    setTotal(0);
    setError('');
    setLoading(true);
    backend.listLogEvents({ serverId, offset, limit: LOG_PAGE_SIZE }).then(
      (answer: { events?: AppEvent[]; total?: number }) => {
        if (!current) return;
        setEvents(Array.isArray(answer?.events) ? answer.events : []);
        setTotal(Number(answer?.total) || 0);
        setLoading(false);
      },
      (e: unknown) => {
        if (!current) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [serverId, offset, reload]);

  const go = (to: number) => setPage({ serverId, offset: to });

  return (
    <section class="bv-server-logs" aria-label="Server logs">
      <div class="bv-server-logs-top">
        <span class="mut tnum">{loading ? 'Loading server logs…' : rangeText(offset, events.length, total)}</span>
        <span class="spacer" />
        <button
          type="button"
          class="btn sm"
          disabled={loading}
          onClick={() => {
            go(0);
            setReload((n) => n + 1);
          }}
        >
          Refresh
        </button>
      </div>
      {error && (
        <div class="callout bad" role="alert">
          {error}
        </div>
      )}
      {!loading && !error && events.length === 0 && <EmptyState title="No server logs" hint="Activity for this server will appear here." />}
      {events.length > 0 && (
        <div class="bv-tw">
          <table class="bv-tbl bv-server-logs-tbl">
            <thead>
              <tr>
                <th>Time</th>
                <th>Category</th>
                <th>Severity</th>
                <th>Message</th>
              </tr>
            </thead>
            <tbody>
              {events.map((e) => (
                <tr key={e.id}>
                  <td class="mono tnum bv-nowrap">{new Date(e.ts).toLocaleString()}</td>
                  <td>
                    <span class="pill">{categoryLabel(e.category)}</span>
                  </td>
                  <td>
                    <span class={`pill ${severityTone(e.severity)}`}>
                      <span class="dot" />
                      {e.severity}
                    </span>
                  </td>
                  <td>
                    <strong>{e.title}</strong>
                    {e.body ? <div class="mut bv-prewrap">{e.body}</div> : null}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {total > LOG_PAGE_SIZE && (
        <div class="bv-pager">
          <button type="button" class="btn sm" disabled={loading || offset === 0} onClick={() => go(previousOffset(offset))}>
            Previous
          </button>
          <button type="button" class="btn sm" disabled={loading || !hasNext(offset, events.length, total)} onClick={() => go(offset + LOG_PAGE_SIZE)}>
            Next
          </button>
        </div>
      )}
    </section>
  );
}
