import { describe, expect, it } from 'vitest';
import { isDamagedPinFile } from './DamagedPinFile';

describe('the damaged pin file button', () => {
  it('shows for the core refusal of a damaged pin file only', () => {
    const damaged =
      'the host-key pin file /d/known-hosts.json is damaged, so every SSH connection is refused; an administrator can choose "Set aside damaged file" under Authentications → Known hosts, which keeps it as a ".corrupt-" copy beside it and pins each host\'s key again on its next connection: expected a number';
    const cases: [string | null, boolean][] = [
      [damaged, true],
      ['SSH host key of 10.0.0.1:22 cannot be checked: ' + damaged, true],
      ['could not read the host-key pin file /d/known-hosts.json: Permission denied', false],
      ['administrator permission required', false],
      [null, false],
    ];
    for (const [error, shown] of cases) expect(isDamagedPinFile(error)).toBe(shown);
  });
});
