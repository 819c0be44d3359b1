import type { OrgForm } from '../../app/records';
export type { OrgForm } from '../../app/records';
const KEYS: (keyof OrgForm)[] = ['name', 'contactEmail', 'website', 'phone', 'address'];

export const formOf = (p: Partial<OrgForm> | undefined): OrgForm =>
  Object.fromEntries(KEYS.map((k) => [k, String(p?.[k] ?? '')])) as unknown as OrgForm;
// Exact comparison: trailing blanks count as a change, and the save trims them.
export const formChanged = (form: OrgForm, loaded: OrgForm) => KEYS.some((k) => form[k] !== loaded[k]);
export const trimmedPatch = (form: OrgForm): OrgForm => formOf(Object.fromEntries(KEYS.map((k) => [k, form[k].trim()])) as unknown as OrgForm);
