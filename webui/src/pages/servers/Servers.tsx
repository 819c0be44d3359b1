// The server fleet page: every managed server as a card or a list row, kept current by a single
// metrics clock, narrowed by the toolbar and logic filters, and the way into each server's workspace.
// What it shows and does lives in useFleet; this draws it and holds the dialogs it opens.
import { useState } from 'preact/hooks';
import { BoltIcon, PlayIcon, PlusIcon, ServersIcon, ShieldIcon } from '../../components/icons';
import { Callout, EmptyState } from '../../components/ui';
import { ServerDetail } from './detail/ServerDetail';
import { ScreenWindow } from '../../components/screens/ScreenWindow';
import { FleetLogicFilters, FleetToolbar } from './FleetFilters';
import { FleetWindow } from './FleetWindow';
import { FleetRingMetric, ServerCard } from './ServerCard';
import { ServerEditorDialog } from './ServerEditorDialog';
import { BatchDialog, ResultsDialog, RunScriptDialog, type BulkResult } from './BulkDialogs';
import { GuestView, PveIntegrationCards, PveWorkspace } from './PveInventory';
import { PveManagerModal } from './PveManagerModal';
import type { PveGuest } from './pve';
import { ServerFiles } from '../../components/files/ServerFiles';
import { metricsValid, type Server } from './fleet';
import { useFleet, type FleetOptions } from './useFleet';
import './servers.css';

export interface ServersPageProps extends FleetOptions {
  onPveDiscover?: (integrationId: string) => void;
}

export default function ServersPage(props: ServersPageProps) {
  const f = useFleet(props);
  const { admin, may, mayWrite, servers, fleet, shown, metrics, patches, now, integrations, auths, filter, selectMode, selected } = f;
  const [batch, setBatch] = useState(false);
  const [runScript, setRunScript] = useState(false);
  const [results, setResults] = useState<{ list: BulkResult[]; dry: boolean } | null>(null);
  const [filesFor, setFilesFor] = useState<Server | null>(null);
  const [ctx, setCtx] = useState<{ x: number; y: number; server: Server } | null>(null);
  const [editing, setEditing] = useState<Server | null>(null);
  const [adding, setAdding] = useState(false);
  const [guestView, setGuestView] = useState<{ guest: PveGuest; integrationId: string } | null>(null);

  const { openServer, openIntegration, screen, screenServer, pveManage } = f;
  const screenWindow = screen && screenServer && (
    <ScreenWindow
      title={`${screen.kind.toUpperCase()} — ${screenServer.name}`}
      serverId={screenServer.id}
      kind={screen.kind}
      onClose={() => f.setScreen(null)}
    />
  );

  if (openServer) {
    return (
      <>
        <ServerDetail
          key={openServer.id}
          initialTab={f.open!.tab}
          server={openServer}
          allServers={servers}
          auths={auths}
          patchStatus={may(openServer.id, 'patch') ? patches[openServer.id] : undefined}
          isAdmin={admin}
          features={f.features(openServer.id)}
          writable={mayWrite(openServer.id)}
          onBack={() => f.setOpen(null)}
          onRefresh={() => f.load()}
          onServerPatched={f.patched}
        />
        {screenWindow}
      </>
    );
  }

  const { flagged, diskAlerts, recentScans } = f.counts;
  const n = f.total;
  // Counts over the fleet wait for the whole list.
  const known = (count: number) => (f.partial ? null : count);
  const selectedShown = f.selectedShown.length;

  return (
    <div class="bv-page bv-fleet-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Servers</h1>
          <p class="bv-sub">{f.loading ? 'Loading…' : `${n} saved server${n === 1 ? '' : 's'} · ${integrations.length} Proxmox integration${integrations.length === 1 ? '' : 's'}`}</p>
        </div>
        {admin && (
          <div class="bv-head-actions">
            <button
              type="button"
              class={`btn${selectMode ? ' primary' : ''}`}
              onClick={() => {
                f.setSelectMode(!selectMode);
                f.setSelected(new Set());
              }}
            >
              {selectMode ? 'Exit select' : 'Select'}
            </button>
            <button type="button" class="btn" disabled={servers.length === 0 || f.partial} onClick={() => setBatch(true)}>
              <PlayIcon size={13} /> Batch operations
            </button>
            <button type="button" class="btn primary" onClick={() => setAdding(true)}>
              <PlusIcon size={15} /> Add server
            </button>
          </div>
        )}
      </div>
      <div class="bv-stack">
        {f.loadError !== null && (
          <Callout tone="bad" title="Failed to load servers.">
            <div class="row">
              <span>{f.loadError}</span>
              <span class="spacer" />
              <button type="button" class="btn sm" onClick={() => f.load(true)}>
                Retry
              </button>
            </div>
          </Callout>
        )}
        {!f.loading && f.loadError === null && fleet.length === 0 && integrations.length === 0 && (
          <div class="bv-card">
            <EmptyState
              title="No servers yet"
              hint="Add a server to start monitoring it and running commands."
              action={
                <button type="button" class="btn primary" onClick={() => setAdding(true)}>
                  <PlusIcon size={15} /> Add server
                </button>
              }
            />
          </div>
        )}
        {integrations.length > 0 && !openIntegration && f.loadError === null && (
          <PveIntegrationCards list={integrations} states={f.pveStates} onOpen={f.setPveOpen} />
        )}
        {openIntegration && (
          <PveWorkspace
            integration={openIntegration}
            state={f.pveStates[openIntegration.id]}
            servers={servers}
            metrics={metrics}
            fresh={(id) => {
              const srv = servers.find((x) => x.id === id);
              return !!srv && metricsValid(srv, metrics[id], now);
            }}
            patches={patches}
            now={now}
            may={may}
            mayWrite={mayWrite}
            onClose={() => {
              f.setPveOpen(null);
              setGuestView(null);
            }}
            onOpenServer={(id) => f.setOpen({ id, tab: 'terminal' })}
            onGuest={(guest) => setGuestView({ guest, integrationId: openIntegration.id })}
            onManage={admin ? () => f.setPveManage(openIntegration.id) : undefined}
            onQuickLaunch={f.quickLaunch}
            onOpenFiles={(srv) => setFilesFor(srv)}
          />
        )}
        {fleet.length > 0 && f.loadError === null && !openIntegration && (
          <>
            <section class="bv-card bv-fleet-overview" aria-label="Fleet overview">
              <div class="bv-fleet-overview-title">Fleet overview</div>
              <FleetRingMetric icon={<ServersIcon size={14} />} count={known(shown.length)} total={fleet.length} label="servers in this view" />
              <FleetRingMetric
                icon={<ShieldIcon size={14} />}
                tone={!f.partial && flagged > 0 ? 'bad' : ''}
                count={known(flagged)}
                total={fleet.length}
                label="with flagged security updates"
                detail={f.partial ? undefined : `${recentScans} recent scans · ${fleet.length - recentScans} unknown or stale`}
                title="Security classification is available only for recent supported package scans"
              />
              <FleetRingMetric icon={<BoltIcon size={14} />} tone={!f.partial && diskAlerts > 0 ? 'warn' : ''} count={known(diskAlerts)} total={fleet.length} label="with a disk ≥80%" detail="from fresh permitted metrics" />
            </section>
            <FleetToolbar
              servers={fleet}
              filter={filter}
              onQuery={(query) => f.setFilter((old) => ({ ...old, query }))}
              onGroup={(group) => f.setFilter((old) => ({ ...old, group }))}
              onSource={(source) => f.setFilter((old) => ({ ...old, source }))}
              onToggleTag={f.toggleTag}
              onClear={f.clearAll}
              view={f.view}
              onView={f.setView}
            />
            <FleetLogicFilters servers={fleet} filter={f.logic} onChange={f.setLogic} />
          </>
        )}
        {f.waitingForAll && !openIntegration && (
          <div class="bv-card">
            <EmptyState title="Loading…" hint="The search looks through every server once the whole list has arrived." />
          </div>
        )}
        {fleet.length > 0 && shown.length === 0 && !f.waitingForAll && !openIntegration && (
          <div class="bv-card">
            <EmptyState
              title="No servers match these filters"
              hint="Adjust the search or clear filters to see every server."
              action={
                <button type="button" class="btn" onClick={f.clearAll}>
                  Clear filters
                </button>
              }
            />
          </div>
        )}
        {shown.length > 0 && !openIntegration && (
          <FleetWindow
            items={shown}
            class={f.view === 'list' ? 'bv-fleet-list' : 'bv-grid bv-fleet-grid'}
            minColumn={f.view === 'list' ? null : 300}
            gap={f.view === 'list' ? 8 : 14}
            pitchGuess={f.view === 'list' ? 62 : 250}
            keyOf={(s) => s.id}
            render={(s) => {
              const r = f.readouts.get(s.id);
              return (
                <ServerCard
                  key={s.id}
                  compact={f.view === 'list'}
                  server={s}
                  metrics={metrics[s.id]}
                  metricsFresh={r?.fresh ?? false}
                  pollFailure={f.pollFailures[s.id]}
                  patch={may(s.id, 'patch') ? patches[s.id] : undefined}
                  now={now}
                  selectMode={selectMode && admin}
                  selected={selected.has(s.id)}
                  canTerminal={may(s.id, 'terminal') && mayWrite(s.id)}
                  canFiles={may(s.id, 'files')}
                  canMetrics={may(s.id, 'metrics')}
                  canPatch={may(s.id, 'patch')}
                  canTests={may(s.id, 'metrics') || (may(s.id, 'commands') && mayWrite(s.id))}
                  selectedTags={filter.selectedTags}
                  onToggleTag={f.toggleTag}
                  onToggleSelected={() => f.toggleSelected(s.id)}
                  onOpen={() => f.setOpen({ id: s.id, tab: 'terminal' })}
                  onTests={() => f.setOpen({ id: s.id, tab: 'tests' })}
                  onQuickLaunch={(p) => f.quickLaunch(s, p)}
                  onOpenFiles={() => setFilesFor(s)}
                  onContextMenu={admin ? (x, y) => setCtx({ x, y, server: s }) : undefined}
                />
              );
            }}
          />
        )}
        {selectMode && selectedShown > 0 && (
          <div class="bv-fleet-selectbar">
            <strong>{selectedShown} selected</strong>
            <button type="button" class="btn sm ghost" onClick={() => f.setSelected(new Set())}>
              Clear
            </button>
            <span class="spacer" />
            <button type="button" class="btn sm primary" onClick={() => setRunScript(true)}>
              Run script on {selectedShown} server{selectedShown === 1 ? '' : 's'}
            </button>
          </div>
        )}
      </div>
      {ctx && (
        <div
          class="bv-ctx-layer"
          onClick={() => setCtx(null)}
          onContextMenu={(e) => {
            e.preventDefault();
            setCtx(null);
          }}
        >
          <div
            class="bv-ctx"
            role="menu"
            style={{ top: `${Math.min(ctx.y, window.innerHeight - 170)}px`, left: `${Math.min(ctx.x, window.innerWidth - 200)}px`, minWidth: '180px' }}
            onClick={(e) => e.stopPropagation()}
          >
            <button type="button" role="menuitem" class="bv-ctx-item" onClick={() => (setEditing(ctx.server), setCtx(null))}>
              Edit server…
            </button>
            <button type="button" role="menuitem" class="bv-ctx-item" onClick={() => (f.setOpen({ id: ctx.server.id, tab: 'terminal' }), setCtx(null))}>
              Open details
            </button>
            <div class="sep" />
            <button type="button" role="menuitem" class="bv-ctx-item danger" onClick={() => (f.remove(ctx.server), setCtx(null))}>
              Remove server…
            </button>
          </div>
        </div>
      )}
      {adding && <ServerEditorDialog credentials={auths} servers={servers} onClose={() => setAdding(false)} onSubmit={async (input) => {
            if (await f.addServer(input)) setAdding(false);
          }} />}
      {editing && <ServerEditorDialog credentials={auths} servers={servers} server={editing} onClose={() => setEditing(null)} onSubmit={async (input) => {
            if (await f.updateServer(editing.id, input)) setEditing(null);
          }} />}
      {screenWindow}
      {batch && (
        <BatchDialog
          list={servers}
          onClose={() => setBatch(false)}
          onResults={(list, dry) => {
            setBatch(false);
            setResults({ list, dry });
          }}
        />
      )}
      {runScript && (
        <RunScriptDialog
          targets={f.selectedShown}
          onClose={() => setRunScript(false)}
          onResults={(list) => {
            setRunScript(false);
            setResults({ list, dry: false });
          }}
        />
      )}
      {results && <ResultsDialog results={results.list} dry={results.dry} onClose={() => setResults(null)} />}
      {guestView && (
        <GuestView
          guest={guestView.guest}
          onClose={() => setGuestView(null)}
          onDiscover={
            props.onPveDiscover
              ? () => {
                  const id = guestView.integrationId;
                  setGuestView(null);
                  props.onPveDiscover!(id);
                }
              : undefined
          }
        />
      )}
      {pveManage && integrations.some((i) => i.id === pveManage) && (
        <PveManagerModal
          integration={integrations.find((i) => i.id === pveManage)!}
          isAdmin={admin}
          onClose={() => f.setPveManage(null)}
          onDiscover={() => {
            f.setPveManage(null);
            props.onPveDiscover?.(pveManage);
          }}
          onOpenServer={(id) => {
            f.setPveManage(null);
            f.setOpen({ id, tab: 'terminal' });
          }}
        />
      )}
      {filesFor && <ServerFiles serverId={filesFor.id} serverName={filesFor.name} onClose={() => setFilesFor(null)} />}
    </div>
  );
}
