// The shape of the core as the pages see it: one promise-returning method per command, the event
// subscriptions and the two file dialogs. Both the bridge client and the browser preview implement it;
// it lives apart from both so that neither has to import the other.
import type { CommandMethod } from './commands';

export type Json = any;
export type Unlisten = () => void;
export type Stop = () => void;
export interface BridgeEvent<T = Json> {
  payload: T;
}
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type CommandFns = { [K in CommandMethod]: (...args: any[]) => Promise<any> };

export interface EventFns {
  onTerminalData(handler: (sessionId: string, data: string) => void, ready?: (err?: unknown) => void): Stop;
  // A terminal whose shell ended by itself (or whose connection was lost), after its last output.
  onTerminalEnded(handler: (sessionId: string) => void): Stop;
  onSupportData(handler: (sessionId: string, data: string) => void): Stop;
  onVncSize(handler: (p: Json) => void): Stop;
  onVncFrame(handler: (p: Json) => void): Stop;
  onVncCopy(handler: (p: Json) => void): Stop;
  onVncError(handler: (p: Json) => void): Stop;
  onRdpSize(handler: (p: Json) => void): Stop;
  onRdpFrame(handler: (p: Json) => void): Stop;
  onRdpError(handler: (p: Json) => void): Stop;
  onRdpTrustRequired(handler: (p: Json) => void): Stop;
  onRdpTrustMismatch(handler: (p: Json) => void): Stop;
  onPatchStatus(handler: (p: Json) => void): Stop;
  onScheduleRun(handler: (p: Json) => void): Stop;
  onDomainExpiry(handler: (p: Json) => void): Stop;
  // A named upload or download's progress: { transferId, serverId, direction, bytes, total }.
  onSftpProgress(handler: (p: Json) => void): Stop;
  // One server of a named bulk run has finished: { runId, result }.
  onBulkProgress(handler: (p: Json) => void): Stop;
  pickSavePath(opts: { title?: string; defaultName?: string; filters?: DialogFilter[] }): Promise<string | null>;
  pickOpenPath(opts: { title?: string; filters?: DialogFilter[]; start?: 'ssh' }): Promise<string | null>;
  // Stops the core and starts it again from the data folder, then loads the page afresh: after a
  // backup import every part of the core runs on the imported data. Where no window can do that
  // (the browser test host) it rejects with the reason.
  restartApp(): Promise<void>;
}

export type Backend = CommandFns & EventFns;
