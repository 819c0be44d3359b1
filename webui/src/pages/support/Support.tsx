import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function SupportPage(_props: Record<string, unknown>) {
  return <PageShell title="Support" sub="Support requests and technical-support sessions." load={() => backend.supportSummary()} describe={(s: any) => <p>{Array.isArray(s?.tickets) ? `${s.tickets.length} support requests on record.` : 'Support summary received.'}</p>} />;
}
