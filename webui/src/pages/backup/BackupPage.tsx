import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function BackupPage(_props: Record<string, unknown>) {
  return <PageShell title="Backup & Transfer" sub="Encrypted bundles of this installation, kept locally or in Google Drive." load={() => backend.gdriveStatus()} describe={(st: any) => <p>{st?.configured ? (st.connected ? 'Google Drive connected.' : 'Google Drive not connected.') : 'Google Drive not configured.'}</p>} />;
}
