import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function LogsPage(_props: Record<string, unknown>) {
  return <PageShell title="Logs" sub="The local event log and alert mail rules." load={() => backend.listLogEvents({ limit: 1 })} describe={(a: any) => <p>{a?.total ?? 0} events in the log.</p>} />;
}
