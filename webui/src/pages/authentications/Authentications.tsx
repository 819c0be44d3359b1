import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function AuthenticationsPage(_props: Record<string, unknown>) {
  return <PageShell title="Authentications" sub="Keys, passwords and tokens kept in your OS keychain." load={() => backend.listAuths()} describe={(list: any[]) => <p>{list.length} credentials in the local vault.</p>} />;
}
