// The labs flag: experimental integration kinds show only while it is on.
import { useEffect, useState } from 'preact/hooks';
import { readStorage, writeStorage } from '../components/styles/theme';

export const LABS_KEY = 'bv.labs';
export const LABS_EVENT = 'bv:labs';
export const LABS_ONLY_KINDS = ['ai'];
export const HIDDEN_KINDS = ['vmware', 'docker', 'gdrive'];

export function labsEnabled(): boolean {
  return readStorage(LABS_KEY) === '1';
}

export function setLabs(on: boolean): void {
  writeStorage(LABS_KEY, on ? '1' : '0');
  window.dispatchEvent(new CustomEvent(LABS_EVENT, { detail: on }));
}

export function useLabs(): boolean {
  const [on, setOn] = useState<boolean>(labsEnabled);
  useEffect(() => {
    const refresh = () => setOn(labsEnabled());
    window.addEventListener(LABS_EVENT, refresh);
    window.addEventListener('storage', refresh);
    return () => {
      window.removeEventListener(LABS_EVENT, refresh);
      window.removeEventListener('storage', refresh);
    };
  }, []);
  return on;
}

export function isIntegrationKindVisible(kind: string, labsOn: boolean): boolean {
  if (HIDDEN_KINDS.includes(kind)) return false;
  return labsOn || !LABS_ONLY_KINDS.includes(kind);
}
