// The fleet page's lists from the core: the servers with their first load's state, the credentials
// and the Proxmox VE integrations, and the quiet reload of the server list on the page's clock.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText } from '../../components/format';
import type { Credential } from './ServerEditorDialog';
import type { PveIntegration } from './pve';
import { sameJson, type Server } from './fleet';

export function useFleetList(admin: boolean) {
  const [servers, setServers] = useState<Server[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [auths, setAuths] = useState<Credential[]>([]);
  const [integrations, setIntegrations] = useState<PveIntegration[]>([]);

  const live = useRef(true);
  const localPatch = useRef(0);

  const load = async (first = false) => {
    if (first) {
      setLoading(true);
      setLoadError(null);
    }
    try {
      const list = await backend.listServers();
      if (!live.current) return;
      setServers(Array.isArray(list) ? list : []);
      setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(errorText(e));
    } finally {
      if (live.current) setLoading(false);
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

  // The periodic reload of the clock: an answer that arrives after a local change to the list is
  // dropped.
  const reloadQuietly = () => {
    const mark = localPatch.current;
    backend.listServers().then(
      (list: Server[]) => {
        // The same list again is no change: the page stays as it is.
        if (live.current && mark === localPatch.current && Array.isArray(list))
          setServers((old) => (sameJson(old, list) ? old : list));
      },
      () => undefined,
    );
  };

  const patched = (srv: Server) => {
    localPatch.current++;
    setServers((list) => list.map((x) => (x.id === srv.id ? srv : x)));
  };

  return { servers, loading, loadError, auths, integrations, live, load, reloadQuietly, patched };
}
