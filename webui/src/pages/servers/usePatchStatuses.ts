// The patch statuses the fleet page shows: the permitted ones, then every status the core reports
// as it arrives.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import type { Grant, PatchStatus } from './fleet';

export function usePatchStatuses(
  live: { readonly current: boolean },
  admin: boolean,
  permissions: Grant[] | null,
  permissionsKey: string,
  may: (id: string, feature: string) => boolean,
  setNow: (t: number) => void,
): Record<string, PatchStatus> {
  const [patches, setPatches] = useState<Record<string, PatchStatus>>({});
  useEffect(() => {
    setPatches((old) => Object.fromEntries(Object.entries(old).filter(([id]) => may(id, 'patch'))));
    if (!admin && !(permissions ?? []).some((g) => (g.features ?? []).includes('patch'))) return;
    let on = true;
    backend.listPatchStatuses().then(
      (list: PatchStatus[]) => {
        if (!on || !live.current || !Array.isArray(list)) return;
        setNow(Date.now());
        setPatches(Object.fromEntries(list.filter((p) => may(p.serverId, 'patch')).map((p) => [p.serverId, p])));
      },
      () => undefined,
    );
    const stop = backend.onPatchStatus((p: PatchStatus) => {
      if (on && p && may(p.serverId, 'patch')) {
        setNow(Date.now());
        setPatches((old) => ({ ...old, [p.serverId]: p }));
      }
    });
    return () => {
      on = false;
      stop();
    };
  }, [permissionsKey]);
  return patches;
}
