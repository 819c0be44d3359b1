// The entry module: prepares the page (safe area, theme, fonts), loads the backend, then renders the
// providers and the shell.
import { render } from 'preact';
import './components/styles/main.css';
import { applyFonts, applyTheme, isAppleHandheld, storedFonts, storedTheme, updateSafeArea } from './components/styles/theme';
import { bridgeMissing, loadBackend } from './app/client';
import { AppShell } from './app/shell';
import { ConfirmProvider, ToastProvider } from './components/ui';

updateSafeArea();
window.addEventListener('load', () => setTimeout(updateSafeArea, 300));
window.addEventListener('orientationchange', () => setTimeout(updateSafeArea, 300));
window.addEventListener('resize', () => setTimeout(updateSafeArea, 150));
window.scrollTo(0, 0);
if (isAppleHandheld(navigator.userAgent)) document.addEventListener('focusout', () => setTimeout(() => window.scrollTo(0, 0), 60));
applyTheme(storedTheme());
applyFonts(storedFonts());

function Fatal() {
  return (
    <div class="bv-fatal">
      <div class="callout bad" role="alert">
        The connection to the Brevane core is missing.
      </div>
    </div>
  );
}

void loadBackend().then(() =>
  render(
    bridgeMissing ? (
      <Fatal />
    ) : (
      <ToastProvider>
        <ConfirmProvider>
          <AppShell />
        </ConfirmProvider>
      </ToastProvider>
    ),
    document.getElementById('root')!,
  ),
);
