// Opens the files of one server: Navrillo's native server-files view where the window offers it,
// otherwise the two-pane SFTP window built in the page.
import { useEffect, useState } from 'preact/hooks';
import { backend, inApp } from '../../app/client';
import { NativeServerFiles } from './NativeServerFiles';
import { SftpBrowser } from './SftpBrowser';
import './files.css';

export function ServerFiles({ serverId, serverName, onClose }: { serverId: string; serverName: string; onClose(): void }) {
  const [mode, setMode] = useState<'asking' | 'native' | 'sftp'>(inApp ? 'asking' : 'sftp');
  useEffect(() => {
    if (!inApp) return;
    let on = true;
    backend.nvlSupported().then(
      (v) => on && setMode(v === true && typeof backend.nvlServerAttach === 'function' ? 'native' : 'sftp'),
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
  if (mode === 'native') return <NativeServerFiles serverId={serverId} serverName={serverName} onClose={onClose} />;
  return <SftpBrowser serverId={serverId} serverName={serverName} onClose={onClose} />;
}
