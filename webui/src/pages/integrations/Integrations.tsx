import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function IntegrationsPage(_props: Record<string, unknown>) {
  return <PageShell title="Integrations" sub="Hypervisors, mail and other connected services." load={() => backend.listIntegrations()} describe={(list: any[]) => <p>{list.length} integrations configured.</p>} />;
}
