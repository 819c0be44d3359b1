import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function CloudflarePage(_props: Record<string, unknown>) {
  return <PageShell title="Cloudflare" sub="Zones, DNS records and edge settings." load={() => backend.listZones()} describe={(list: any[]) => <p>{list.length} zones.</p>} />;
}
