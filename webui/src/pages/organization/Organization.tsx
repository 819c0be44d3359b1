import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function OrganizationPage(_props: Record<string, unknown>) {
  return <PageShell title="Organization" sub="Your organisation's profile." load={() => backend.getOrgProfile()} describe={(o: any) => <p>{o?.name ? o.name : 'No organisation name stored.'}</p>} />;
}
