// A member's page for the team this installation joined: the connection card with Sync now and
// Leave. Members do not see the team page, where an administrator finds the same card.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import type { Enrollment } from '../../app/records';
import { errorText } from '../../components/format';
import { useMounted } from '../../components/forms';
import { Card } from '../../components/ui';
import { MemberConnectionCard } from './ServerTab';
import '../../components/styles/team.css';

export default function MembershipPage({ onChanged }: { onChanged?: () => void }) {
  const [enrollment, setEnrollment] = useState<Enrollment | null>(null);
  const [serverCount, setServerCount] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const live = useMounted();
  const load = async () => {
    try {
      const [m, list] = await Promise.all([backend.memberStatus(), backend.listServers()]);
      if (!live.current) return;
      setEnrollment(m ?? {});
      setServerCount(Array.isArray(list) ? list.length : 0);
      setError(null);
    } catch (e) {
      if (live.current) setError(errorText(e));
    }
  };
  useEffect(() => {
    load();
  }, []);
  const changed = () => {
    load();
    onChanged?.();
  };
  return (
    <div class="bv-page bv-membership-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Team connection</h1>
          <p class="bv-sub">The Brevane that gives this installation its servers.</p>
        </div>
      </div>
      {error !== null ? (
        <Card title="Team connection unavailable">
          <p class="mut">{error}</p>
        </Card>
      ) : !enrollment ? (
        <Card title="Team connection">
          <p class="mut">Loading…</p>
        </Card>
      ) : enrollment.host ? (
        <MemberConnectionCard enrollment={enrollment} serverCount={serverCount} onChanged={changed} />
      ) : (
        <Card title="Not connected">
          <p class="mut">This installation is no longer joined to a Brevane.</p>
        </Card>
      )}
    </div>
  );
}
