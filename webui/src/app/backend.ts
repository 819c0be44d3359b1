// The shape of the core as the pages see it: one promise-returning method per command, the event
// subscriptions and the two file dialogs. Both the bridge client and the browser preview implement it;
// it lives apart from both so that neither has to import the other.
import type { COMMANDS, CommandMethod } from './commands';
import type {
  AccessRule, ApplyResult, AuthState, Authentication, BackupImportResult, BatchResult, BrevaneStatus, BulkResult, CertificateInfo, CfZone, DbResult, DiscoveredVm, DnsExport, DnsRecord,
  DomainExpiry, DriveFile, DriveStatus, Enrollment, ExportResult, FsEntry, Grant, ImportResult, Integration, InviteHandout, KnownHost, LoadResult, LogPage, MailRule, Metrics,
  MintedToken, MoveResult, Notification, OrgForm, PatchStatus, PendingPin, PingResult, PurgeResult, PveOverview, PveTask, PveVmInfo, Schedule, ScheduleRun, Server, ServerPage,
  SupportSessionOpened, SupportToken, TeamFileExport, Ticket, User, WafRuleset, ZoneAnalytics, ZoneSetting,
} from './records';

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

// What a command takes and answers, one method per row of the command table. The preview answers
// the same methods; both sides are held to these types.
// Commands that only act answer null.
type Done = Promise<null | void>;
type Patch<T> = Partial<T>;
type Input = Record<string, unknown>;
type Size = { cols: number; rows: number };

export interface CommandFns {
  // ---- account and session
  authState(): Promise<AuthState>;
  register(input: Input): Promise<User>;
  login(username: string, password: string): Promise<User>;
  logout(): Done;
  resumeSession(): Promise<User | null>;
  rememberSession(): Done;
  appleSignInAvailable(): Promise<boolean>;
  appleSignIn(): Promise<User | null>;
  getCurrentUser(): Promise<User | null>;
  updateUserProfile(id: string, patch: Patch<Pick<User, 'displayName' | 'email'>>): Promise<User>;
  changeUserPassword(id: string, oldPassword: string, newPassword: string): Done;
  getMyPermissions(): Promise<Grant[]>;
  listUsers(): Promise<User[]>;
  addUser(input: { username: string; password: string; role: string }): Promise<User>;
  removeUser(id: string): Done;
  updateUserRole(id: string, role: string): Promise<User>;
  getOrgProfile(): Promise<OrgForm & { addedAt?: string }>;
  updateOrgProfile(patch: Patch<OrgForm>): Promise<OrgForm & { addedAt?: string }>;
  listNotifications(): Promise<Notification[]>;
  pushNotification(input: Input): Promise<Notification>;
  markNotificationRead(id: string): Done;
  markAllNotificationsRead(): Done;
  unreadCount(): Promise<number>;
  supportSummary(): Promise<{ tickets?: Ticket[] }>;
  submitTicket(subject: string, body: string, category: string): Promise<Ticket>;
  retryTicket(ticketId: string): Promise<Ticket>;
  openBrevane(path: string): Done;
  // ---- servers and the vault
  listServers(): Promise<Server[]>;
  // Servers [offset, offset + limit) of that list and how many it holds. Without a listing, read
  // from the store as it is; with "" the whole list is read once and kept under the answer's
  // listing for the pages after it (empty when this page reached the end); with that name, the page
  // is cut from that reading.
  listServersPage(offset: number, limit: number, listing?: string): Promise<ServerPage>;
  addServer(input: Input): Promise<Server>;
  updateServer(id: string, patch: Patch<Server>): Promise<Server>;
  removeServer(id: string): Done;
  pollMetrics(serverId: string): Promise<Metrics>;
  listAuths(): Promise<Authentication[]>;
  unreadableSecrets(): Promise<string[]>;
  addAuth(input: { name: string; kind: string; hint: string; secret: string }): Promise<Authentication>;
  updateAuth(id: string, patch: Patch<{ name: string; kind: string; hint: string; secret: string }>): Promise<Authentication>;
  removeAuth(id: string): Done;
  listKnownHosts(): Promise<KnownHost[]>;
  removeKnownHost(host: string, port: number): Done;
  // The damaged pin file is set aside; copy names where it was kept.
  resetKnownHosts(): Promise<{ copy?: string } | null>;
  readPickedTextFile(path: string): Promise<string>;
  // ---- live sessions: each open answers the session id
  openTerminal(serverId: string, size: Size): Promise<string>;
  writeTerminal(sessionId: string, data: string): Done;
  resizeTerminal(sessionId: string, size: Size): Done;
  closeTerminal(sessionId: string): Done;
  // Answers the path the file was written to.
  uploadToCwd(sessionId: string, fileName: string, bytes: Uint8Array | ArrayBuffer | number[]): Promise<string>;
  openVnc(serverId: string): Promise<string>;
  vncPointer(sessionId: string, x: number, y: number, buttons: number): Done;
  vncKey(sessionId: string, keysym: number, down: boolean): Done;
  closeVnc(sessionId: string): Done;
  openRdp(serverId: string, width?: number, height?: number): Promise<string>;
  rdpPointer(sessionId: string, x: number, y: number, buttons: number): Done;
  rdpKey(sessionId: string, scancode: number, down: boolean): Done;
  closeRdp(sessionId: string): Done;
  pendingRdpCertificates(serverId: string): Promise<PendingPin[]>;
  trustRdpCertificate(serverId: string, fingerprint: string): Done;
  resetRdpCertificate(serverId: string, expectedFingerprint: string): Done;
  // ---- files: sftpOpen answers the remote start folder, localHome the local one
  sftpOpen(serverId: string): Promise<string>;
  sftpList(serverId: string, path: string): Promise<FsEntry[]>;
  // Both answer the bytes moved.
  sftpDownload(serverId: string, remotePath: string, localPath: string, localFolder: string, transferId?: string, replaceExisting?: boolean): Promise<number>;
  sftpUpload(serverId: string, localPath: string, remotePath: string, transferId?: string, replaceExisting?: boolean): Promise<number>;
  sftpCancel(transferId: string): Done;
  sftpMkdir(serverId: string, path: string): Done;
  sftpRename(serverId: string, from: string, to: string, replaceExisting?: boolean): Done;
  sftpRemove(serverId: string, path: string, isDir: boolean): Done;
  sftpClose(serverId: string): Done;
  localHome(): Promise<string>;
  localList(path: string): Promise<FsEntry[]>;
  localMkdir(path: string): Done;
  localRename(from: string, to: string): Done;
  localRemove(path: string, isDir: boolean): Done;
  // ---- the native Navrillo view, placed over a rectangle of the page
  nvlSupported(): Promise<boolean>;
  nvlAttach(x: number, y: number, w: number, h: number): Done;
  nvlLayout(x: number, y: number, w: number, h: number): Done;
  nvlDetach(): Done;
  // colors: the theme's colours as one text, in the order the native view reads them.
  nvlTheme(colors: string, dark: boolean, contrast: boolean): Done;
  nvlServerAttach(serverId: string, serverName: string, x: number, y: number, w: number, h: number): Done;
  nvlServerClose(serverId: string): Done;
  // ---- fleet operations
  bulkRun(serverIds: string[], script: string, runId?: string): Promise<BulkResult[]>;
  cancelBulkRun(runId: string): Done;
  listPatchStatuses(): Promise<PatchStatus[]>;
  scanPatches(serverId: string): Promise<PatchStatus>;
  applyPatches(serverId: string, opts: { securityOnly: boolean; dryRun: boolean }): Promise<ApplyResult>;
  listPatchHistory(serverId: string): Promise<ApplyResult[]>;
  runPingTest(serverId: string): Promise<PingResult>;
  runLoadTest(serverId: string, kind: 'cpu' | 'ram' | 'disk'): Promise<LoadResult>;
  runDbTest(serverId: string): Promise<DbResult>;
  listSchedules(): Promise<Schedule[]>;
  addSchedule(input: Input): Promise<Schedule>;
  updateSchedule(id: string, patch: Patch<Schedule>): Promise<Schedule>;
  removeSchedule(id: string): Done;
  runScheduleNow(id: string): Promise<ScheduleRun>;
  listScheduleRuns(scheduleId: string): Promise<ScheduleRun[]>;
  // ---- integrations and Proxmox VE
  listIntegrations(): Promise<Integration[]>;
  connectIntegration(kind: string, config: Record<string, string>): Promise<Integration>;
  disconnectIntegration(id: string): Done;
  // Answers the provider's sentence.
  testAiConnection(integrationId: string): Promise<string>;
  listDiscoveredVms(integrationId: string): Promise<DiscoveredVm[]>;
  importVm(vmId: string): Promise<Server>;
  // `refresh`: a refresh of a view already open, which the event log does not note again.
  getPveOverview(integrationId: string, refresh?: boolean): Promise<PveOverview>;
  getPveVmInfo(serverId: string): Promise<PveVmInfo>;
  runPvePowerAction(serverId: string, action: string, confirmation: string): Promise<PveTask>;
  getPveTaskStatus(serverId: string, taskId: string): Promise<PveTask>;
  // ---- Cloudflare
  listZones(): Promise<CfZone[]>;
  listRecords(zoneId: string): Promise<DnsRecord[]>;
  addRecord(rec: Input): Promise<DnsRecord>;
  updateRecord(record: DnsRecord): Promise<DnsRecord>;
  deleteRecord(recordId: string): Done;
  transferRecord(recordId: string, targetZoneIds: string[], mode: 'copy' | 'cut'): Promise<MoveResult[]>;
  setSslMode(zoneId: string, mode: string): Done;
  batchOperation(op: string, zoneIds: string[]): Promise<BatchResult[]>;
  purgeCache(zoneIds: string[], scope: { kind: string; values?: string[] }): Promise<PurgeResult[]>;
  listZoneSettings(zoneId: string): Promise<ZoneSetting[]>;
  setZoneSetting(zoneId: string, settingId: string, value: string): Promise<ZoneSetting>;
  exportDns(zoneId: string): Promise<DnsExport>;
  importDns(zoneId: string, bind: string, proxied: boolean): Promise<ImportResult>;
  // Without a zone id the rule is the account's.
  listAccessRules(zoneId?: string): Promise<AccessRule[]>;
  addAccessRule(input: { mode: string; value: string; notes?: string }, zoneId?: string): Promise<AccessRule>;
  removeAccessRule(id: string, zoneId?: string): Done;
  listWafRulesets(zoneId: string): Promise<WafRuleset[]>;
  zoneAnalytics(zoneId: string, sinceHours: number): Promise<ZoneAnalytics>;
  listCertificates(zoneId: string): Promise<CertificateInfo[]>;
  listDomainExpiry(): Promise<DomainExpiry[]>;
  refreshDomainExpiry(zoneId?: string): Promise<DomainExpiry[]>;
  // ---- the event log and its alert mail
  listLogEvents(filter: Input): Promise<LogPage>;
  // Answers the path written.
  exportLogEvents(filter: Input, format: string, path: string): Promise<string>;
  // Answers how many month files went.
  purgeLogEvents(): Promise<number>;
  setLogRetention(months: number): Done;
  listMailRules(): Promise<MailRule[]>;
  addMailRule(input: Input): Promise<MailRule>;
  updateMailRule(id: string, patch: Patch<MailRule>): Promise<MailRule>;
  removeMailRule(id: string): Done;
  // Both answer the mail transport's sentence.
  testMailRule(id: string): Promise<string>;
  sendTestMail(to?: string): Promise<string>;
  // ---- the team server and its members
  brevaneStatus(): Promise<BrevaneStatus>;
  setBrevaneConfig(enabled: boolean, port: number, advertiseHost: string): Promise<BrevaneStatus>;
  setUserAccess(userId: string, serverIds: string[], level: string, features: string[]): Done;
  issueInvite(userId: string): Promise<InviteHandout>;
  revokeDevice(deviceId: string, revoked: boolean): Done;
  removeDevice(deviceId: string): Done;
  memberStatus(): Promise<Enrollment>;
  joinTeam(host: string, port: number, fingerprint: string, code: string, username: string, password: string): Promise<User>;
  enrollMember(host: string, port: number, fingerprint: string, code: string, username: string, password: string): Promise<Enrollment>;
  syncMember(): Promise<Enrollment>;
  exportTeamFile(userId: string, path: string, passphrase: string): Promise<TeamFileExport>;
  importTeamFile(path: string, passphrase: string): Promise<Enrollment>;
  leaveBrevane(): Done;
  listSupportTokens(): Promise<SupportToken[]>;
  mintSupportToken(input: Input): Promise<MintedToken>;
  revokeSupportToken(id: string): Done;
  openSupportSession(token: string): Promise<SupportSessionOpened>;
  writeSupportSession(sessionId: string, data: string): Done;
  resizeSupportSession(sessionId: string, cols: number, rows: number): Done;
  closeSupportSession(sessionId: string): Done;
  detectLocalIps(): Promise<string[]>;
  // ---- backups
  exportBackup(opts: Input): Promise<ExportResult>;
  importBackup(opts: Input): Promise<BackupImportResult>;
  gdriveStatus(): Promise<DriveStatus>;
  gdriveConnect(): Promise<DriveStatus>;
  gdriveDisconnect(): Done;
  gdriveList(): Promise<DriveFile[]>;
  gdriveBackupNow(opts: Input): Done;
  // Answers the local path the bundle was saved to.
  gdriveFetch(fileId: string): Promise<string>;
  gdriveDelete(fileId: string): Done;
}

// The signatures and the command table name the same methods, and each signature takes as many
// arguments as its table row has keys: a row or a signature added alone does not compile.
type Keys<K extends CommandMethod> = (typeof COMMANDS)[K] extends readonly [string, ...infer Rest] ? Rest : never;
type SameArity<K extends CommandMethod> = Required<Parameters<CommandFns[K]>>['length'] extends Keys<K>['length'] ? true : K;
type Mismatched = { [K in CommandMethod]: SameArity<K> extends true ? never : K }[CommandMethod];
const everyRowTyped: [Exclude<CommandMethod, keyof CommandFns>, Exclude<keyof CommandFns, CommandMethod>, Mismatched] extends [never, never, never] ? true : false = true;
void everyRowTyped;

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
