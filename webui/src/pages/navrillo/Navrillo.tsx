import { backend } from '../../app/client';
import { PageShell } from '../../components/PageShell';

export default function NavrilloPage(_props: Record<string, unknown>) {
  return <PageShell title="Navrillo" sub="The native file manager and system monitor." load={() => backend.nvlSupported()} describe={(ok: boolean) => <p>{ok ? 'The native file manager is available in this window.' : 'The native file manager only runs in the Brevane app.'}</p>} />;
}
