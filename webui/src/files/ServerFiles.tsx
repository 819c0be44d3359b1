// Opens the files of one server: the native server-files view where the window offers it, otherwise
// the two-pane SFTP window built in the page.
import { useEffect, useState } from 'preact/hooks';
import { backend, inApp } from '../app/client';
import { SftpBrowser } from './SftpBrowser';
import './files.css';

export function ServerFiles({ serverId, serverName, onClose }: { serverId: string; serverName: string; onClose(): void }) {
  const [mode, setMode] = useState<'asking' | 'sftp'>(inApp ? 'asking' : 'sftp');
  useEffect(() => {
    if (!inApp) return;
    let on = true;
    // The native server-files overlay is hosted by the Navrillo page; from here the page-built SFTP
    // window is shown whatever the answer, so a file window always opens.
    backend.nvlSupported().then(
      () => on && setMode('sftp'),
      () => on && setMode('sftp'),
    );
    return () => {
      on = false;
    };
  }, [serverId]);
  if (mode === 'asking')
    return (
      <div class="bv-files-opening" role="status">
        Opening files…
      </div>
    );
  return <SftpBrowser serverId={serverId} serverName={serverName} onClose={onClose} />;
}
