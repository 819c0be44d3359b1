// "SSH Server & Teams": the page frame with its four tabs and the badges they carry.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { plural } from '../../components/format';
import { WorkspaceTabs, type TabDescriptor } from '../../components/WorkspaceTabs';
import { MembersTab } from './Members';
import { TeamOverviewTab } from './Overview';
import { TeamServerTab } from './ServerTab';
import { SupportTokensTab } from './SupportTokens';
import '../../components/styles/team.css';

export const SUMMARY_POLL_MS = 15000;

interface Summary {
  members: number;
  running: boolean;
  devices: number;
}

export default function TeamPage(_props: Record<string, unknown>) {
  const [tab, setTab] = useState('overview');
  const [summary, setSummary] = useState<Summary | null>(null);
  useEffect(() => {
    let live = true;
    const poll = async () => {
      try {
        const m = await backend.memberStatus();
        // While this installation is a member the badges keep what the last host poll found.
        if (!live || m?.host) return;
        const [st, users] = await Promise.all([backend.brevaneStatus(), backend.listUsers()]);
        if (!live) return;
        setSummary({
          members: Array.isArray(users) ? users.length : 0,
          running: !!st?.running,
          devices: (st?.devices ?? []).filter((d: { revoked?: boolean }) => !d.revoked).length,
        });
      } catch {
        if (live) setSummary(null);
      }
    };
    poll();
    const timer = setInterval(poll, SUMMARY_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const tabs: TabDescriptor[] = [
    { id: 'overview', label: 'Overview', badge: summary ? plural(summary.devices, 'device') : undefined, info: 'Current team activity and local server connections.' },
    { id: 'members', label: 'Members', badge: summary ? String(summary.members) : undefined, info: 'Local accounts, roles and server permissions.' },
    {
      id: 'server',
      label: 'Server',
      badge: summary ? (summary.running ? 'Running' : 'Stopped') : undefined,
      tone: summary?.running ? 'ok' : undefined,
      info: 'Team listener, device enrollment and network access.',
    },
    { id: 'support', label: 'Technical Support', info: 'Time-limited support grants and direct support sessions.' },
  ];
  return (
    <div class="bv-page bv-team-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">SSH Server &amp; Teams</h1>
          <p class="bv-sub">This machine is the server. Who is on it, what they are reaching, and everything they have done — held here, never in a cloud.</p>
        </div>
      </div>
      <WorkspaceTabs label="Team" tabs={tabs} active={tab} onChange={setTab} idPrefix="bv-team" />
      <div role="tabpanel" id={`bv-team-panel-${tab}`} aria-labelledby={`bv-team-tab-${tab}`} class="bv-team-panel">
        {tab === 'overview' && <TeamOverviewTab onServerSettings={() => setTab('server')} />}
        {tab === 'members' && <MembersTab />}
        {tab === 'server' && <TeamServerTab />}
        {tab === 'support' && <SupportTokensTab />}
      </div>
    </div>
  );
}
