// The root component: sign-in until someone is signed in, then the working window.
import type { ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend, inApp } from './client';
import type { Grant } from './records';
import { menuCollapsedDefault } from './settings';
import { IntroScreen, ProfilePage, RegisterScreen, SignInScreen, TeamLoginScreen, type AuthMode, type User } from './auth';
import { DEFAULT_DETAIL, NavSparkline, NotificationBell, useNavReadouts } from './readouts';
import { errorText, userInitials } from '../components/format';
import { Logo, Modal, modalOpen, StatusBand, VERSION } from '../components/ui';
import { installRegionKeys } from '../components/regions';
import { overlayCount, subscribeOverlays, useOverlay } from '../components/overlay';
import { ThemeSwitch } from '../components/styles/ThemeSwitch';
import { readStorage, writeStorage } from '../components/styles/theme';
import * as I from '../components/icons';
import { FloatingTerminalHost } from '../components/terminal/FloatingTerminalHost';
import { closeAllFloatingTerminals } from '../components/terminal/floating';

export const SESSION_KEY = 'bv.session';
export const OLD_MENU_KEY = 'bv.menu';

type Place = 'menu' | 'top';
export interface Section {
  key: string;
  label: string;
  icon: ComponentType<{ size?: number }>;
  place: Place;
  load: () => Promise<{ default: ComponentType<any> }>;
}

export const sectionList: Section[] = [
  { key: 'servers', label: 'Servers', icon: I.ServersIcon, place: 'menu', load: () => import('../pages/servers/Servers') },
  { key: 'auth', label: 'Authentications', icon: I.KeyIcon, place: 'menu', load: () => import('../pages/authentications/Authentications') },
  { key: 'cloudflare', label: 'Cloudflare', icon: I.CloudIcon, place: 'menu', load: () => import('../pages/cloudflare/Cloudflare') },
  { key: 'integrations', label: 'Integrations', icon: I.PuzzleIcon, place: 'menu', load: () => import('../pages/integrations/Integrations') },
  { key: 'scheduler', label: 'Scheduler', icon: I.ClockIcon, place: 'menu', load: () => import('../pages/scheduler/Scheduler') },
  { key: 'logs', label: 'Logs', icon: I.LogIcon, place: 'menu', load: () => import('../pages/logs/Logs') },
  { key: 'team', label: 'SSH Server & Teams', icon: I.TeamIcon, place: 'menu', load: () => import('../pages/team/Team') },
  { key: 'membership', label: 'Team connection', icon: I.TeamIcon, place: 'menu', load: () => import('../pages/team/Membership') },
  { key: 'backup', label: 'Backup & Transfer', icon: I.DownloadIcon, place: 'menu', load: () => import('../pages/backup/BackupPage') },
  { key: 'files', label: 'Navrillo', icon: I.NavigationIcon, place: 'menu', load: () => import('../pages/navrillo/Navrillo') },
  { key: 'organization', label: 'Organization', icon: I.BuildingIcon, place: 'top', load: () => import('../pages/organization/Organization') },
  { key: 'settings', label: 'Settings', icon: I.GearIcon, place: 'top', load: () => import('../pages/settings/Settings') },
  { key: 'support', label: 'Support', icon: I.MailIcon, place: 'top', load: () => import('../pages/support/Support') },
];

export function logsAllowedFor(user: User | null, grants: Grant[]): boolean {
  if (!user) return false;
  return user.role === 'admin' || grants.some((g) => (g.features ?? []).includes('logs'));
}

// Which sections a member sees: its servers, the logs where a grant allows them, and, while this
// installation is joined to a team, the connection with its Sync now and Leave (an administrator
// reaches that card on the team page).
function memberSees(key: string, user: User, grants: Grant[], enrolled: boolean): boolean {
  return key === 'servers' || (key === 'logs' && logsAllowedFor(user, grants)) || (key === 'membership' && enrolled);
}

// The visible side-menu and top-bar sections for a user.
export function visibleSections(user: User | null, grants: Grant[], navrilloAvailable: boolean, enrolled = false): { menu: Section[]; top: Section[] } {
  if (!user) return { menu: [], top: [] };
  const admin = user.role === 'admin';
  const visible = sectionList.filter((s) => (admin ? s.key !== 'membership' : memberSees(s.key, user, grants, enrolled)));
  const menu = visible.filter((s) => s.place === 'menu' && (s.key !== 'files' || navrilloAvailable));
  const order = ['support', 'organization', 'settings'];
  const top = order.map((k) => visible.find((s) => s.key === k)).filter((s): s is Section => !!s);
  return { menu, top };
}

const loaded = new Map<string, ComponentType<any>>();

function PageHost({ section, props }: { section: Section; props: Record<string, unknown> }) {
  const [Comp, setComp] = useState<ComponentType<any> | null>(() => loaded.get(section.key) ?? null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    const have = loaded.get(section.key);
    if (have) {
      setComp(() => have);
      return;
    }
    setComp(null);
    section.load().then(
      (m) => {
        loaded.set(section.key, m.default);
        if (live) setComp(() => m.default);
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [section.key]);
  if (error)
    return (
      <div class="bv-page">
        <div class="callout bad">{error}</div>
      </div>
    );
  if (!Comp) return <div class="bv-loading">Loading…</div>;
  return <Comp {...props} />;
}

function AccountMenu({ profileActive, onProfile, onSignOut }: { profileActive: boolean; onProfile: () => void; onSignOut: () => void }) {
  const [open, setOpen] = useState(false);
  const [me, setMe] = useState<User | null>(null);
  const wrap = useRef<HTMLDivElement>(null);
  useOverlay(open);
  useEffect(() => {
    let live = true;
    backend.getCurrentUser().then(
      (u) => live && setMe(u ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [profileActive]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div class="bv-account-wrap" ref={wrap}>
      <button
        type="button"
        class={`bv-avatar-btn${profileActive || open ? ' active' : ''}`}
        title="Account"
        aria-label="Account"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {me ? userInitials(me) : '?'}
      </button>
      {open && (
        <div class="bv-account-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            class="bv-menu-entry"
            onClick={() => {
              setOpen(false);
              onProfile();
            }}
          >
            <I.UserIcon size={16} /> Profile
          </button>
          <div class="sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            class="bv-menu-entry danger"
            onClick={() => {
              setOpen(false);
              onSignOut();
            }}
          >
            <I.SignOutIcon size={16} /> Sign out
          </button>
        </div>
      )}
    </div>
  );
}

function AboutDialog({ onClose }: { onClose: () => void }) {
  useOverlay(true);
  return (
    <Modal title="About" onClose={onClose}>
      <div class="bv-about-head">
        <Logo />
        <div>
          <div style={{ fontSize: '18px', fontWeight: 680 }}>Brevane</div>
          <div class="mut">Local-first server and operations workbench</div>
        </div>
      </div>
      <div class="mono" style={{ fontSize: '12.5px' }}>
        Version {VERSION}
      </div>
      <p class="mut">Your servers, credentials and preferences live only on this device — nothing is sent anywhere or synced.</p>
    </Modal>
  );
}

function StoreRecoveryNotice({ title, message, copyPath }: { title: string; message: string; copyPath: string }) {
  return (
    <div class="bv-store-recovery" role="alert">
      <strong>{title}</strong>
      <p>{message}</p>
      {copyPath && <code class="mono">{copyPath}</code>}
    </div>
  );
}

export function AppShell() {
  const [loading, setLoading] = useState(true);
  const [auth, setAuth] = useState<any>(null);
  const [bootError, setBootError] = useState('');
  const [user, setUser] = useState<User | null>(null);
  const [grants, setGrants] = useState<Grant[]>([]);
  // A member's view of the team it joined: whether there is one, asked again after a sync or leave.
  const [enrolled, setEnrolled] = useState(false);
  const [membershipRound, setMembershipRound] = useState(0);
  const [screen, setScreen] = useState<AuthMode | null>(null);
  const [active, setActive] = useState('servers');
  const [focusServer, setFocusServer] = useState<string | null>(null);
  const [focusPve, setFocusPve] = useState<string | null>(null);
  const [discoverPve, setDiscoverPve] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<boolean>(menuCollapsedDefault);
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [navrillo, setNavrillo] = useState<boolean>(!inApp);
  // While a menu or dialog is open the top bar stands above the page's own full-area layers (the
  // native files overlay), so the menus hanging from it are not drawn underneath them.
  const [raised, setRaised] = useState(() => overlayCount() > 0);
  useEffect(() => subscribeOverlays((n) => setRaised(n > 0)), []);
  useEffect(() => installRegionKeys(modalOpen), []);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    writeStorage(OLD_MENU_KEY, null);
    if (inApp)
      backend.nvlSupported().then(
        (v) => live.current && setNavrillo(v === true),
        () => undefined,
      );
    (async () => {
      let signed: User | null = null;
      try {
        const st = await backend.authState();
        if (!live.current) return;
        if (st?.currentUser) signed = st.currentUser;
        else {
          if (readStorage(SESSION_KEY) === '1') {
            try {
              const u = await backend.resumeSession();
              if (u) signed = u;
              else writeStorage(SESSION_KEY, null);
            } catch {
              writeStorage(SESSION_KEY, null);
            }
          }
          if (!live.current) return;
          setAuth(st);
        }
      } catch (e) {
        if (!live.current) return;
        setBootError(errorText(e));
      }
      if (signed) setUser(signed);
      setLoading(false);
    })();
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (!user || user.role === 'admin') {
      setGrants([]);
      setEnrolled(false);
      return;
    }
    let current = true;
    backend.getMyPermissions().then(
      (g) => current && setGrants(Array.isArray(g) ? g : []),
      () => current && setGrants([]),
    );
    backend.memberStatus().then(
      (m) => current && setEnrolled(!!m?.host),
      () => current && setEnrolled(false),
    );
    return () => {
      current = false;
    };
  }, [user?.id, user?.role, membershipRound]);

  // The connection page goes with the membership: after Leave the window returns to the servers.
  useEffect(() => {
    if (active === 'membership' && user && !visibleSections(user, grants, navrillo, enrolled).menu.some((s) => s.key === 'membership'))
      setActive('servers');
  }, [active, enrolled, user?.id]);

  const logsAllowed = logsAllowedFor(user, grants);
  const readouts = useNavReadouts(user, logsAllowed);

  const completeSignIn = async (u: User, remember: boolean) => {
    if (remember) {
      try {
        await backend.rememberSession();
        writeStorage(SESSION_KEY, '1');
      } catch {
        writeStorage(SESSION_KEY, null);
      }
    } else writeStorage(SESSION_KEY, null);
    setScreen(null);
    setLoading(false);
    setUser(u);
  };

  const signOut = async () => {
    // Floating terminals belong to the signed-in user: they close before the account goes.
    closeAllFloatingTerminals();
    try {
      await backend.logout();
    } catch {
      /* the front-end signs out whatever the core answered */
    }
    writeStorage(SESSION_KEY, null);
    setActive('servers');
    setFocusServer(null);
    // Someone was signed in, so the installation has users: the screens after sign-out never offer
    // the registration, whether or not the fresh auth state arrives.
    setAuth((a: any) => ({ ...(a ?? {}), hasUsers: true }));
    setUser(null);
    try {
      const st = await backend.authState();
      if (live.current) setAuth({ ...st, hasUsers: true });
    } catch {
      /* the sign-in screens work without a fresh auth state */
    }
  };

  if (loading) return <div class="bv-boot-loading">Loading…</div>;

  if (!user) {
    // A store that was damaged at start, or an import the previous run left unfinished, is said on
    // whichever screen comes first.
    const recovery = auth?.storeRecovery;
    const imported = auth?.importRecovery;
    if (recovery?.message || imported?.message)
      return (
        <>
          {recovery?.message && (
            <StoreRecoveryNotice
              title="The data file was damaged"
              message={String(recovery.message)}
              copyPath={String(recovery.copyPath ?? '')}
            />
          )}
          {imported?.message && (
            <StoreRecoveryNotice
              title={imported.outcome === 'unfinished' ? 'A backup import was interrupted' : `An interrupted backup import was ${imported.outcome}`}
              message={String(imported.message)}
              copyPath=""
            />
          )}
          {preSignIn()}
        </>
      );
    return preSignIn();
  }

  function preSignIn() {
    const firstLaunch = auth !== null && auth.hasUsers === false;
    const mode: AuthMode = screen ?? (firstLaunch ? 'intro' : 'login');
    const home = firstLaunch ? () => setScreen('intro') : undefined;
    if (mode === 'intro') return <IntroScreen onMode={setScreen} showRegister={firstLaunch} />;
    if (mode === 'register') return <RegisterScreen onSignedIn={(u) => completeSignIn(u, false)} onMode={setScreen} />;
    if (mode === 'team') return <TeamLoginScreen onSignedIn={(u) => completeSignIn(u, true)} onMode={setScreen} showRegister={firstLaunch} onHome={home} />;
    return (
      <SignInScreen
        onSignedIn={completeSignIn}
        onMode={setScreen}
        showRegister={firstLaunch}
        onHome={home}
        bootError={bootError || undefined}
        orgName={auth?.orgName}
        dataDir={auth?.dataDir}
      />
    );
  }

  const admin = user.role === 'admin';
  const { menu, top } = visibleSections(user, grants, navrillo, enrolled);
  const go = (key: string) => {
    setActive(key);
    setMenuOpen(false);
  };
  const section = sectionList.find((s) => s.key === active);
  const crumb = active === 'profile' ? 'Profile' : (section?.label ?? '');
  const pageProps: Record<string, unknown> =
    active === 'servers'
      ? {
          permissions: admin ? null : grants,
          initialServerId: focusServer,
          onServerFocusHandled: () => setFocusServer(null),
          initialPveIntegrationId: focusPve,
          onPveFocusHandled: () => setFocusPve(null),
          onPveDiscover: (id: string) => {
            setDiscoverPve(id);
            go('integrations');
          },
        }
      : active === 'membership'
        ? { onChanged: () => setMembershipRound((n) => n + 1) }
        : active === 'logs'
        ? { onNavigateIntegrations: () => go('integrations'), onNavigateServers: () => go('servers') }
        : active === 'integrations'
          ? {
              isAdmin: admin,
              onOpenServer: (id: string) => {
                setFocusPve(null);
                setFocusServer(id);
                go('servers');
              },
              onOpenPve: (id: string) => {
                setFocusServer(null);
                setFocusPve(id);
                go('servers');
              },
              initialDiscoverPveId: discoverPve,
              onPveDiscoverFocusHandled: () => setDiscoverPve(null),
            }
          : {};

  return (
    <div class="bv-shell">
      <header class={`bv-topbar${raised ? ' raised' : ''}`} data-region="Top bar">
        <button type="button" class="bv-menu-btn" aria-label="Menu" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
          <i />
          <i />
          <i />
        </button>
        <div class="bv-topbar-crumb">{crumb}</div>
        <div class="spacer" />
        <AccountMenu profileActive={active === 'profile'} onProfile={() => go('profile')} onSignOut={signOut} />
        {admin && <NotificationBell />}
        <ThemeSwitch />
        {top.length > 0 && (
          <nav class="bv-account-nav" aria-label="More sections">
            {top.map((s) => (
              <button
                key={s.key}
                type="button"
                class={`bv-account-action${active === s.key ? ' active' : ''}`}
                title={s.label}
                aria-label={s.label}
                aria-pressed={active === s.key}
                data-section={s.key}
                onClick={() => go(s.key)}
              >
                <s.icon size={17} />
              </button>
            ))}
          </nav>
        )}
      </header>
      <div class={`bv-app${menuOpen ? ' menu-open' : ''}`}>
        <button type="button" class="bv-scrim" aria-label="Close the menu" tabIndex={menuOpen ? 0 : -1} onClick={() => setMenuOpen(false)} />
        <main class="bv-main" data-region="Page">
          {active === 'profile' ? <ProfilePage /> : section ? <PageHost key={section.key} section={section} props={pageProps} /> : null}
        </main>
        <aside class={`bv-menu${collapsed ? ' collapsed' : ''}`} aria-label="Sections" data-region="Sections">
          <div class="bv-menu-head">
            <button type="button" class="bv-logo-btn" title="About Brevane" aria-label="About Brevane" onClick={() => setAboutOpen(true)}>
              <Logo />
            </button>
            <span class="bv-brand">Brevane</span>
            <button
              type="button"
              class="bv-menu-collapse"
              aria-label={collapsed ? 'Expand the menu' : 'Collapse the menu'}
              title={collapsed ? 'Expand' : 'Collapse'}
              onClick={() => setCollapsed(!collapsed)}
            >
              {collapsed ? <I.ChevronLeftIcon size={15} /> : <I.ChevronRightIcon size={15} />}
            </button>
          </div>
          <nav class="bv-nav" style={{ '--nav-count': String(menu.length) }}>
            {menu.map((s) => {
              const sig = readouts[s.key];
              const trend = (sig?.history?.length ?? 0) > 1;
              return (
                <button
                  key={s.key}
                  type="button"
                  class={`bv-nav-item${active === s.key ? ' active' : ''}${trend ? ' has-trend' : ''}`}
                  data-section={s.key}
                  aria-current={active === s.key ? 'page' : undefined}
                  title={collapsed ? s.label : undefined}
                  aria-label={collapsed ? s.label : undefined}
                  onClick={() => go(s.key)}
                >
                  <span class="bv-nav-ico">
                    <s.icon size={16} />
                  </span>
                  <span class="bv-nav-label">{s.label}</span>
                  <NavSparkline signal={sig} defaultDetail={DEFAULT_DETAIL[s.key] ?? 'Checking status…'} />
                </button>
              );
            })}
          </nav>
        </aside>
      </div>
      <StatusBand />
      <FloatingTerminalHost />
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
    </div>
  );
}
