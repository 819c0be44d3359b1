// The words of the event log that the Logs page, a server's Logs tab and the readouts share: the
// categories with their labels, a severity's tone and the core's refusal of the log itself.

export const CATEGORIES: [string, string][] = [
  ['server', 'Server'],
  ['cloudflare', 'Cloudflare'],
  ['schedule', 'Schedule'],
  ['patch', 'Patch'],
  ['team', 'Team'],
  ['support', 'Support'],
  ['integration', 'Integration'],
  ['mail', 'Mail'],
  ['system', 'System'],
];

// The core refuses the log to a caller who can reach no server with the logs feature (a new
// installation has none): the page shows that as its starting state.
export const isNoLogServerRefusal = (message: string) => message === 'permission required for feature: logs';

export function severityTone(severity: string): 'bad' | 'am' | '' {
  return severity === 'error' ? 'bad' : severity === 'warn' ? 'am' : '';
}
