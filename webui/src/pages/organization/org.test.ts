import { describe, expect, it } from 'vitest';
import { formChanged, formOf, trimmedPatch } from './org';

describe('organisation form', () => {
  const loaded = formOf({ name: 'Ops', contactEmail: 'a@b', website: '', phone: '', address: 'x' });
  it('restoring the old text is no change; trailing blanks are, and are trimmed on save', () => {
    expect(formChanged({ ...loaded, name: 'Ops' }, loaded)).toBe(false);
    const edited = { ...loaded, name: 'Ops  ' };
    expect(formChanged(edited, loaded)).toBe(true);
    expect(trimmedPatch(edited).name).toBe('Ops');
  });
});
