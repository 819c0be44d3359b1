import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { isAppScheme, nativeBridge } from './lib/bridge';

function App() {
  const [version, setVersion] = useState<string>('');
  const [error, setError] = useState<string>('');
  useEffect(() => {
    const bridge = nativeBridge();
    if (!bridge) {
      if (isAppScheme()) setError('The connection to the Brevane core is missing.');
      return;
    }
    bridge
      .invoke('app_version', '{}')
      .then((text) => setVersion(JSON.parse(text) as string))
      .catch((e) => setError(String(e)));
  }, []);
  return (
    <main class="bv-boot">
      <h1>Brevane</h1>
      {version && <p data-testid="core-version">Core {version}</p>}
      {error && <p class="bv-fatal" role="alert">{error}</p>}
    </main>
  );
}

render(<App />, document.getElementById('app')!);
