// The fleet page's lists from the core: the servers with their first load's state, the credentials
// and the Proxmox VE integrations, and the quiet reload of the server list on the page's clock.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import type { Credential } from './ServerEditorDialog';
import type { PveIntegration } from './pve';
import { sameJson, type Server } from './fleet';
import { readServerList } from './serverList';

export function useFleetList(admin: boolean) {
  const [servers, setServers] = useState<Server[]>([]);
  // The whole list's count while only its first page is here (serverList.ts), else null.
  const [pending, setPending] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [auths, setAuths] = useState<Credential[]>([]);
  const [integrations, setIntegrations] = useState<PveIntegration[]>([]);

  const live = useRef(true);
  const localPatch = useRef(0);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  // Each reading of the list is numbered; only the newest one's list is shown.
  const loads = useRef(0);

  const load = async (first = false) => {
    if (first) {
      setLoading(true);
      setLoadError(null);
    }
    const mine = ++loads.current;
    const wanted = () => live.current && loads.current === mine;
    try {
      // The first reading shows its first page at once; a later one replaces the list when whole.
      const list = await readServerList(backend, {
        first: first
          ? (page) => {
              setServers(page.servers);
              setPending(page.total);
              setLoading(false);
            }
          : undefined,
        stillWanted: wanted,
      });
      if (!list || !wanted()) return;
      setServers(list);
      setPending(null);
      setLoadError(null);
    } catch (e) {
      if (!wanted()) return;
      setPending(null);
      setLoadError(errorText(e));
    } finally {
      if (wanted()) setLoading(false);
    }
  };

  useEffect(() => {
    live.current = true;
    load(true);
    backend.listAuths().then(
      (list: Credential[]) => live.current && setAuths(Array.isArray(list) ? list : []),
      () => undefined,
    );
    if (admin)
      backend.listIntegrations().then(
        // The store's unconfigured Proxmox placeholder (no host yet) is no hypervisor of the fleet.
        (list: PveIntegration[]) => live.current && setIntegrations(Array.isArray(list) ? list.filter((i) => i.kind === 'pve' && !!i.config?.host) : []),
        () => undefined,
      );
    return () => {
      live.current = false;
    };
  }, []);

  // The periodic reload of the clock: an answer that arrives after a local change to the list, or
  // after a newer reading began, is dropped. Not while the first reading is still arriving: it is
  // the newest there is.
  const reloadQuietly = () => {
    if (pendingRef.current !== null) return;
    const mark = localPatch.current;
    const loadMark = loads.current;
    const current = () => live.current && mark === localPatch.current && loadMark === loads.current;
    readServerList(backend, { stillWanted: current }).then(
      (list) => {
        // The same list again is no change: the page stays as it is.
        if (list && current()) setServers((old) => (sameJson(old, list) ? old : list));
      },
      () => undefined,
    );
  };

  const patched = (srv: Server) => {
    localPatch.current++;
    setServers((list) => list.map((x) => (x.id === srv.id ? srv : x)));
  };

  return { servers, pending, loading, loadError, auths, integrations, live, load, reloadQuietly, patched };
}
