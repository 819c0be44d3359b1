import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function TeamPage(_props: Record<string, unknown>) {
  return <PageShell title="SSH Server & Teams" sub="Serve this fleet to teammates over a pinned link." load={() => backend.brevaneStatus()} describe={(st: any) => <p>Team server {st?.running ? 'running' : 'stopped'} · {(st?.devices ?? []).length} enrolled devices.</p>} />;
}
