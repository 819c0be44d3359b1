// The transport between the page and the core. The desktop window (QWebChannel) and the browser
// test host (WebSocket) both install `window.__BREVANE_BRIDGE__` before the page's modules run.
export interface NativeBridge {
  // Resolves with the JSON text of the result; rejects with the core's error sentence, or, for a
  // refusal with a code, with {message, code} that reads as the sentence (see errorCode).
  invoke(name: string, argsJson: string): Promise<string>;
  // Registers a listener for a named core event; the payload arrives as JSON text.
  listen(event: string, handler: (payloadJson: string) => void): () => void;
  // "app" in the desktop window, "test-host" in browser tests.
  readonly kind: string;
  // Native file dialogs, where the host offers them: the options cross as JSON text and the answer is
  // the JSON text of the chosen path, a list of paths, or null when the user cancelled.
  openDialog?(optionsJson: string): Promise<string>;
  saveDialog?(optionsJson: string): Promise<string>;
  // The window's picture socket, for a worker that receives the screens itself: its address and
  // token, the bridge's own picture socket closed until releaseFrames. Null when the window has none.
  takeFrames?(): { url: string; token: string } | null;
  releaseFrames?(): void;
}

declare global {
  interface Window {
    __BREVANE_BRIDGE__?: NativeBridge;
  }
}

export function nativeBridge(): NativeBridge | undefined {
  return typeof window !== 'undefined' ? window.__BREVANE_BRIDGE__ : undefined;
}

// Under the app's own scheme the bridge must exist: a missing bridge is a fatal error, never a
// silent switch to the browser-preview backend.
export function isAppScheme(): boolean {
  return typeof location !== 'undefined' && location.protocol === 'brevane:';
}
