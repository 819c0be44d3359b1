import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function ServersPage(_props: Record<string, unknown>) {
  return (
    <PageShell
      title="Servers"
      sub="Your fleet: status, access methods and live metrics."
      load={() => backend.listServers()}
      describe={(list: any[]) =>
        list.length === 0 ? (
          <p class="mut">No servers in the inventory yet.</p>
        ) : (
          <div class="bv-tw">
            <table class="bv-tbl">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Host</th>
                  <th>Group</th>
                  <th>Status</th>
                </tr>
              </thead>
              <tbody>
                {list.map((s) => (
                  <tr key={s.id}>
                    <td>{s.name}</td>
                    <td class="mono">{s.host}</td>
                    <td class="mut">{s.group ?? '—'}</td>
                    <td>
                      <span class={`pill${s.status === 'up' ? ' ok' : s.status === 'down' ? ' bad' : ''}`}>
                        <span class="dot" />
                        {s.status}
                      </span>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )
      }
    />
  );
}
