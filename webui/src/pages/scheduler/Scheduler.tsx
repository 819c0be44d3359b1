import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function SchedulerPage(_props: Record<string, unknown>) {
  return <PageShell title="Scheduler" sub="Commands and Cloudflare changes on a schedule." load={() => backend.listSchedules()} describe={(list: any[]) => <p>{list.length} saved schedules.</p>} />;
}
