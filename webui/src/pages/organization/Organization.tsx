// The organisation's contact profile.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../app/client';
import { errorText, localDate } from '../../components/format';
import { Callout, Card, Field, useToast } from '../../components/ui';
import '../../components/styles/team.css';
import { formChanged, formOf, trimmedPatch, type OrgForm } from './org';

export default function OrganizationPage(_props: Record<string, unknown>) {
  return (
    <div class="bv-page bv-org-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Organization</h1>
          <p class="bv-sub">Your organisation's contact details and aggregate usage counts are synced with us; server credentials and account passwords stay on your devices.</p>
        </div>
      </div>
      <OrgProfileCard />
    </div>
  );
}

function OrgProfileCard() {
  const toast = useToast();
  const [profile, setProfile] = useState<(OrgForm & { addedAt?: string }) | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<OrgForm>(formOf(undefined));
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    backend.getOrgProfile().then(
      (p: OrgForm & { addedAt?: string }) => {
        if (!live) return;
        setProfile(p);
        setForm(formOf(p));
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const set = (k: keyof OrgForm) => (e: { currentTarget: { value: string } }) => {
    const v = e.currentTarget.value;
    setForm((f) => ({ ...f, [k]: v }));
  };
  const save = async () => {
    setSaving(true);
    try {
      const p = await backend.updateOrgProfile(trimmedPatch(form));
      setProfile(p);
      setForm(formOf(p));
      toast.push('Organization profile saved.', 'ok');
    } catch (e) {
      toast.push(errorText(e), 'bad');
    } finally {
      setSaving(false);
    }
  };
  const changed = profile !== undefined && formChanged(form, formOf(profile));
  return (
    <Card title="Organization profile" sub={profile ? `Since ${localDate(profile.addedAt)}` : undefined}>
      {error !== null ? (
        <Callout tone="bad">{error}</Callout>
      ) : !profile ? (
        <p class="mut">Loading…</p>
      ) : (
        <div class="bv-stack">
          <Field label="Organization name">
            <input class="inp" placeholder="Example Operations Ltd" value={form.name} onInput={set('name')} />
          </Field>
          <div class="row bv-wrap">
            <Field label="Contact email" className="grow">
              <input class="inp" type="email" style={{ minWidth: '200px' }} placeholder="ops@example.com" value={form.contactEmail} onInput={set('contactEmail')} />
            </Field>
            <Field label="Phone" className="grow">
              <input class="inp" style={{ minWidth: '160px' }} placeholder="+1 555 0134" value={form.phone} onInput={set('phone')} />
            </Field>
          </div>
          <Field label="Website">
            <input class="inp" placeholder="https://example.com" value={form.website} onInput={set('website')} />
          </Field>
          <Field label="Address">
            <textarea class="inp" rows={3} placeholder="Street, city, country" value={form.address} onInput={set('address')} />
          </Field>
          <div class="row">
            <span class="spacer" />
            <button type="button" class="btn primary" disabled={saving || !changed} onClick={save}>
              {saving ? 'Saving…' : 'Save changes'}
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}
