// Front-end connection defaults kept in local storage; the server editor and the shell read them.
import { readStorage } from '../components/styles/theme';

export const SSH_PORT_KEY = 'bv.settings.sshPort';
export const POLL_KEY = 'bv.settings.pollIntervalSec';
export const MENU_DEFAULT_KEY = 'bv.settings.menuCollapsedDefault';

const digitsOnly = (v: string | null): v is string => v !== null && /^[0-9]+$/.test(v);

export function defaultSshPort(): string {
  const v = readStorage(SSH_PORT_KEY);
  return digitsOnly(v) ? v : '22';
}

export function defaultPollSec(): string {
  const v = readStorage(POLL_KEY);
  return digitsOnly(v) ? v : '15';
}

export function menuCollapsedDefault(): boolean {
  return readStorage(MENU_DEFAULT_KEY) === '1';
}
