// Appearance, connection defaults and the labs flag. Everything here lives in local storage.
import { useEffect, useState } from 'preact/hooks';
import { Card, Field } from '../../components/ui';
import { CheckIcon } from '../../components/icons';
import { WorkspacePanel, WorkspaceTabs } from '../../components/WorkspaceTabs';
import { FONT_SIZES, installedFonts, MONO_FONTS, SANS_FONTS, THEMES, useFonts, useTheme, writeStorage, readStorage } from '../../components/styles/theme';
import { MENU_DEFAULT_KEY, POLL_KEY, SSH_PORT_KEY } from '../../app/settings';
import { setLabs, useLabs } from '../../app/features';

export { SSH_PORT_KEY, POLL_KEY, MENU_DEFAULT_KEY, defaultSshPort, defaultPollSec, menuCollapsedDefault } from '../../app/settings';

function Toggle({ on, onChange, label }: { on: boolean; onChange: (v: boolean) => void; label: string }) {
  return <button type="button" role="switch" aria-checked={on} aria-label={label} class={`bv-toggle${on ? ' on' : ''}`} onClick={() => onChange(!on)} />;
}

function AppearanceCard() {
  const [theme, setTheme] = useTheme();
  const [fonts, update] = useFonts();
  return (
    <Card title="Appearance" sub="Pick a theme and tune the fonts — every change applies immediately, everywhere.">
      <div style={{ display: 'flex', flexDirection: 'column', gap: '18px' }}>
        <div>
          <div class="bv-lbl" style={{ marginBottom: '9px' }}>
            Theme — {THEMES.length} available
          </div>
          <div class="bv-swatch-grid">
            {THEMES.map((t) => (
              <button
                key={t.id}
                type="button"
                class={`bv-swatch${theme === t.id ? ' active' : ''}`}
                title={t.label}
                aria-pressed={theme === t.id}
                data-theme-id={t.id}
                onClick={() => setTheme(t.id)}
              >
                <span class="bv-swatch-strip" aria-hidden="true">
                  <span style={{ flex: 2, background: t.swatch.bg }} />
                  <span style={{ flex: 1, background: t.swatch.panel }} />
                  <span style={{ width: '8px', background: t.swatch.cy }} />
                </span>
                <span class="bv-swatch-name">
                  {t.label}
                  {theme === t.id && <CheckIcon size={13} />}
                </span>
              </button>
            ))}
          </div>
        </div>
        <div class="bv-grid" style={{ gap: '12px' }}>
          <Field label="UI font">
            <select class="inp" value={fonts.sans} onChange={(e) => update({ sans: e.currentTarget.value })}>
              {installedFonts(SANS_FONTS, fonts.sans).map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Monospace font (terminals, data)">
            <select class="inp" value={fonts.mono} onChange={(e) => update({ mono: e.currentTarget.value })}>
              {installedFonts(MONO_FONTS, fonts.mono).map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Base UI size">
            <select class="inp" value={fonts.size} onChange={(e) => update({ size: e.currentTarget.value })}>
              {FONT_SIZES.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <p class="mono" style={{ fontSize: '12.5px', color: 'var(--mut)' }}>
          The quick brown fox jumps over the lazy dog — 0123456789
        </p>
      </div>
    </Card>
  );
}

function GeneralCard() {
  const [port, setPort] = useState(() => readStorage(SSH_PORT_KEY) ?? '22');
  const [poll, setPoll] = useState(() => readStorage(POLL_KEY) ?? '30');
  const [collapsed, setCollapsed] = useState(() => readStorage(MENU_DEFAULT_KEY) === '1');
  useEffect(() => writeStorage(SSH_PORT_KEY, port), [port]);
  useEffect(() => writeStorage(POLL_KEY, poll), [poll]);
  useEffect(() => writeStorage(MENU_DEFAULT_KEY, collapsed ? '1' : '0'), [collapsed]);
  return (
    <Card title="General" sub="Defaults for new servers and the first launch.">
      <div class="callout" style={{ marginBottom: '14px' }}>
        Server addresses, keys, passwords and local account passwords stay on your devices. Your organization's contact details and aggregate usage counts sync to
        our service so we can support you. Optional encrypted backups go directly to your own Google Drive.
      </div>
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">Default SSH port</div>
          <div class="bv-set-hint">Pre-filled when adding a new server connection.</div>
        </div>
        <div class="bv-set-input">
          <input class="inp mono" type="number" min={1} max={65535} aria-label="Default SSH port" style={{ width: '140px' }} value={port} onInput={(e) => setPort(e.currentTarget.value)} />
        </div>
      </div>
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">Default poll interval</div>
          <div class="bv-set-hint">Seconds between status refreshes, where applicable.</div>
        </div>
        <div class="bv-set-input">
          <input class="inp mono" type="number" min={1} aria-label="Default poll interval" style={{ width: '90px' }} value={poll} onInput={(e) => setPoll(e.currentTarget.value)} />
          <span style={{ color: 'var(--mut)', fontSize: '12.5px' }}>sec</span>
        </div>
      </div>
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">Collapse menu by default</div>
          <div class="bv-set-hint">Applies the next time Brevane starts.</div>
        </div>
        <div class="bv-set-input">
          <Toggle on={collapsed} onChange={setCollapsed} label="Collapse menu by default" />
        </div>
      </div>
    </Card>
  );
}

function LabsCard({ on }: { on: boolean }) {
  return (
    <Card title="Labs" sub="Pre-release features. Off by default.">
      <div class="bv-set-row">
        <div>
          <div class="bv-set-label">AI providers</div>
          <div class="bv-set-hint">Optional experimental integrations. Off by default.</div>
        </div>
        <div class="bv-set-input">
          <Toggle on={on} onChange={() => setLabs(!on)} label="Experimental integrations" />
        </div>
      </div>
      <p style={{ color: 'var(--mut)', fontSize: '12.5px', marginTop: '10px' }}>
        Proxmox, Google Drive, Sandbox, and Mail remain available independently of this switch. It controls whether AI providers can be added and managed on the
        Integrations page.
      </p>
    </Card>
  );
}

export default function SettingsPage() {
  const [tab, setTab] = useState('appearance');
  const [theme] = useTheme();
  const labs = useLabs();
  const tabs = [
    { id: 'appearance', label: 'Appearance', badge: theme, info: 'Theme and fonts apply immediately throughout the app.' },
    { id: 'general', label: 'General', info: 'Defaults for new connections and display preferences.' },
    { id: 'labs', label: 'Labs', badge: labs ? 'On' : 'Off', tone: labs ? ('warn' as const) : undefined, info: 'Controls access to experimental integrations.' },
  ];
  return (
    <div class="bv-page">
      <div class="bv-page-head">
        <div>
          <h1 class="bv-h1">Settings</h1>
          <p class="bv-sub">Appearance, general display preferences and Labs. Backups live on the Backup &amp; Transfer page.</p>
        </div>
      </div>
      <WorkspaceTabs label="Settings" tabs={tabs} active={tab} onChange={setTab} idPrefix="settings" />
      <WorkspacePanel active={tab === 'appearance'} label="Appearance" id="settings-panel-appearance">
        <AppearanceCard />
      </WorkspacePanel>
      <WorkspacePanel active={tab === 'general'} label="General" id="settings-panel-general">
        <GeneralCard />
      </WorkspacePanel>
      <WorkspacePanel active={tab === 'labs'} label="Labs" id="settings-panel-labs">
        <LabsCard on={labs} />
      </WorkspacePanel>
    </div>
  );
}
