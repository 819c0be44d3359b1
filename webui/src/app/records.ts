// The records the core answers with, as the pages read them: one declaration each, shared by the
// pages, the command client's signatures and the preview.

// ---------------------------------------------------------------- servers, their readings and what a member may do with them

export interface Disk {
  mount: string;
  usedGb: number;
  totalGb: number;
  pct: number;
}

export interface Metrics {
  serverId: string;
  updatedAt: string;
  cpuPct: number;
  cpuCores?: number;
  memPct: number;
  memUsedGb: number;
  memTotalGb: number;
  netRxKbps: number;
  netTxKbps: number;
  networkAvailable?: boolean;
  uptimeSec?: number;
  disks: Disk[];
}

export interface AccessMethod {
  protocol: string;
  port: number;
  authId: string | null;
}

export interface Server {
  id: string;
  name: string;
  host: string;
  group?: string | null;
  tags?: string[];
  source?: string;
  status?: string;
  os?: string;
  metricSource?: string;
  pollIntervalSec?: number;
  access?: AccessMethod[];
  isSandbox?: boolean;
  cloudProvider?: string | null;
  instanceType?: string | null;
  jumpServerId?: string | null;
  dbEngine?: string | null;
  sourceIntegrationId?: string;
  sourceVmid?: number;
  sourceNode?: string;
  notes?: unknown[];
  [key: string]: unknown;
}

// One page of the server list (list_servers_page): its servers, how many the list holds in all,
// and the kept reading the pages after it come from ("" when there is none).
export interface ServerPage {
  listing: string;
  servers: Server[];
  total: number;
}

export interface PatchUpdate {
  name?: string;
  current?: string;
  candidate?: string;
  security?: boolean;
}

export interface PatchStatus {
  serverId: string;
  pm?: string;
  scannedAt?: string;
  error?: string | null;
  // Set on a scan that succeeded from package lists it could not refresh: the updates still stand.
  warning?: string | null;
  updates?: PatchUpdate[];
  rebootRequired?: boolean;
}

export interface Credential {
  id: string;
  name: string;
  kind: string;
  hint?: string | null;
}

// What a team member may do on one server; an administrator has no grants and may do everything.
export interface Grant {
  serverId: string;
  features?: string[];
  writable?: boolean;
}

export interface BulkResult {
  serverId: string;
  serverName: string;
  ok: boolean;
  exitCode?: number | null;
  ms: number;
  output: string;
}

export interface ApplyResult {
  id?: string;
  startedAt?: string;
  ok: boolean;
  dryRun?: boolean;
  securityOnly?: boolean;
  exitCode?: number | null;
  output?: string;
}

// ---------------------------------------------------------------- Proxmox VE

export interface PveGuestLive {
  cpu: number | null;
  cpuCores: number | null;
  memoryUsed: number | null;
  memoryTotal: number | null;
  diskUsed: number | null;
  diskTotal: number | null;
}

export interface PveGuest extends PveGuestLive {
  serverId?: string | null;
  vmid: number;
  node: string;
  type: string;
  name?: string | null;
  status?: string | null;
  uptimeSeconds?: number | null;
}

export interface PveStorage {
  node: string;
  storage: string;
  type: string;
  content: string;
  status: string;
  used?: number | null;
  total?: number | null;
  available?: number | null;
}

export interface PveOverview {
  integrationId: string;
  capturedAt?: string;
  nodes: unknown[];
  guests: PveGuest[];
  storage: PveStorage[];
  tasks: PveTask[];
}

export interface PveTask {
  id: string;
  serverId: string;
  node: string;
  vmid: number;
  action: string;
  upid?: string | null;
  state: string;
  message?: string | null;
  updatedAt?: string;
}

// ---------------------------------------------------------------- files

export interface FsEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink?: boolean;
  size: number;
  modified?: number;
}

// ---------------------------------------------------------------- the vault

// A stored credential; its secret stays in the vault and is never sent back.
export interface Authentication {
  id: string;
  name: string;
  kind: string;
  hint?: string;
  addedAt?: string;
}

// A pinned SSH host key.
export interface KnownHost {
  host: string;
  port: number;
  algorithm: string;
  fingerprint: string;
  addedAt?: string;
}

// ---------------------------------------------------------------- schedules

export interface Cadence {
  kind: string;
  at?: string;
  everyMin?: number;
  time?: string;
  weekday?: number;
}

export interface CfAction {
  kind: string;
  mode?: string;
  op?: string;
  zoneIds?: string[];
}

export interface Schedule {
  id: string;
  name: string;
  kind: string;
  enabled: boolean;
  serverIds?: string[];
  script?: string;
  cfAction?: CfAction;
  cadence: Cadence;
  nextRunAt?: string;
  lastRun?: { at: string; ok: boolean; missed: boolean };
}

export interface ScheduleRun {
  id: string;
  scheduleId: string;
  startedAt: string;
  finishedAt: string;
  ok: boolean;
  missed: boolean;
  message: string;
  results?: { target: string; ok: boolean; detail: string }[];
}

// ---------------------------------------------------------------- integrations

export interface Integration {
  id: string;
  kind: string;
  name: string;
  status: string;
  detail?: string;
  config?: Record<string, string>;
  // A Proxmox VE key file this machine does not have (as after restoring a backup made elsewhere).
  keyMissing?: string;
}

// ---------------------------------------------------------------- Cloudflare

export interface CfZone {
  id: string;
  name: string;
  status: string;
  plan: string;
  sslMode: string;
  wafEnabled: boolean;
  alwaysHttps: boolean;
  // null when Cloudflare refused the count (scope, rate limit): unknown, not an empty zone.
  recordCount: number | null;
}

export interface DnsRecord {
  id: string;
  zoneId: string;
  type: string;
  name: string;
  content: string;
  proxied: boolean;
  ttl: number;
  priority?: number;
  data?: Record<string, unknown>;
}

export interface DomainExpiry {
  zoneId: string;
  domain: string;
  expiresOn?: string;
  daysLeft?: number;
  error?: string;
}

export interface MoveResult {
  zoneId: string;
  zoneName: string;
  ok: boolean;
  message: string;
}

export interface ImportResult {
  added: number;
  failed: number;
  errors: string[];
}

export interface BatchResult {
  zoneId: string;
  zoneName: string;
  ok: boolean;
  skipped: boolean;
  message: string;
}

export interface AnalyticsPoint {
  ts: string;
  requests: number;
  threats: number;
}

export interface ZoneSetting {
  id: string;
  label: string;
  value: string;
  editable: boolean;
  kind: string;
  options?: string[];
}

export interface AccessRule {
  id: string;
  mode: string;
  target: string;
  value: string;
  notes?: string;
  addedOn?: string;
}

export interface ZoneAnalytics {
  requests: number;
  bytes: number;
  threats: number;
  pageViews: number;
  cachedRequests: number;
  cachedBytes: number;
  series: AnalyticsPoint[];
}

export interface WafRuleset {
  id: string;
  name: string;
  phase: string;
  kind: string;
  rules: number;
  lastUpdated: string;
}

export interface CertificateInfo {
  id: string;
  hosts: string[];
  issuer: string;
  status: string;
  expiresOn: string;
  type: string;
}

// ---------------------------------------------------------------- the event log and its alert rules

export interface AppEvent {
  id: string;
  ts: string;
  category: string;
  severity: string;
  title: string;
  body?: string;
  meta?: Record<string, unknown>;
}

export interface MailRule {
  id: string;
  name: string;
  enabled: boolean;
  categories: string[];
  minSeverity: string;
  recipients: string[];
  throttleMin: number;
}

// ---------------------------------------------------------------- the team

// A signed-in person of this installation; role "admin" alone makes an administrator.
export interface User {
  id: string;
  username: string;
  role: 'admin' | 'member' | string;
  addedAt: string;
  displayName: string;
  email: string;
}

export interface UserAccess {
  userId: string;
  serverIds?: string[];
  level?: string;
  features?: string[];
}

export interface MemberDevice {
  id: string;
  userId: string;
  name: string;
  lastSeenAt?: string | null;
  revoked?: boolean;
}

export interface Invite {
  code?: string;
  userId: string;
  expiresAt: string;
  usedAt?: string | null;
}

export interface BrevaneStatus {
  enabled: boolean;
  running: boolean;
  port: number;
  advertiseHost: string;
  certFingerprint: string;
  devices: MemberDevice[];
  invites: Invite[];
  access: UserAccess[];
}

export interface InviteHandout {
  code: string;
  expiresAt: string;
  host: string;
  port: number;
  fingerprint: string;
}

export interface SupportToken {
  id: string;
  label: string;
  host: string;
  port: number;
  addedAt: string;
  expiresAt: string;
  usedAt?: string | null;
  // null: a shell on this machine.
  targetServerId?: string | null;
  status: string;
}

export interface Enrollment {
  host?: string;
  port?: number;
  username?: string;
  offlineFile?: boolean;
  accessLevel?: string;
  lastSyncAt?: string | null;
  snapshotVersion?: string;
  snapshotExpiresAt?: string;
  deviceId?: string;
}

// ---------------------------------------------------------------- the organisation

// The organisation profile form: the five texts, compared exactly and saved trimmed.
export interface OrgForm {
  name: string;
  contactEmail: string;
  website: string;
  phone: string;
  address: string;
}

// ---------------------------------------------------------------- support tickets

export interface Ticket {
  id: string;
  subject: string;
  body: string;
  status: string;
  addedAt: string;
  remoteId?: string | null;
  reply?: string | null;
  lastError?: string | null;
}

// ---------------------------------------------------------------- backups

export interface BackupSummary {
  servers?: number;
  auths?: number;
  integrations?: number;
  users?: number;
  schedules?: number;
  secrets?: number;
}

export interface BackupImportResult {
  mode: string;
  items: BackupSummary;
  backupPath: string;
  secretsExpected?: number;
  secretsFailed?: number;
  navrilloSecretsExpected?: number;
  navrilloSecretsFailed?: number;
  navrilloRestoreFailed?: boolean;
  secretsRollbackPath?: string;
}

export interface ExportResult {
  bundlePath: string;
  keyPath?: string | null;
  mode: string;
  bytes: number;
  items: BackupSummary;
}

export interface DriveFile {
  id: string;
  name: string;
  size: number | string;
  addedTime: string;
}

// ---------------------------------------------------------------- answers of single commands

// Whether anyone has registered, who is signed in, and a damaged store the core set aside at start.
export interface AuthState {
  hasUsers: boolean;
  currentUser: User | null;
  orgName?: string;
  dataDir?: string;
  storeRecovery?: { copyPath: string; message: string };
}

export interface Notification {
  id: string;
  kind?: string;
  title: string;
  body?: string;
  severity?: string;
  addedAt: string;
  readAt: string | null;
}

// One page of the event log and how many events match in all.
export interface LogPage {
  events: AppEvent[];
  total: number;
  retentionMonths?: number;
}

export interface PingResult {
  sent: number;
  received: number;
  lossPct: number;
  avgMs: number;
  minMs: number;
  maxMs: number;
}
export interface LoadResult {
  score: number;
  unit: string;
  detail: string;
  ms: number;
}
export interface DbResult {
  engine: string;
  queries: number;
  qps: number;
  avgMs: number;
}

export interface PveVmInfo {
  serverId: string;
  node: string;
  vmid: number;
  status: string;
  maxCpu?: number;
  maxMemGb?: number;
  maxDiskGb?: number;
  uptimeSec?: number;
}

// A guest a hypervisor integration reports, before or after its import as a server.
export interface DiscoveredVm {
  id: string;
  name: string;
  os?: string;
  ip?: string;
  powerState?: string;
  imported: boolean;
}

// An RDP certificate seen for the first time, waiting for the user's trust.
export interface PendingPin {
  host: string;
  port: number;
  fingerprint: string;
}

export interface PurgeResult {
  zoneId: string;
  zoneName: string;
  ok: boolean;
  message: string;
}

export interface DnsExport {
  bind: string;
  records: number;
}

export interface DriveStatus {
  configured: boolean;
  connected: boolean;
  // Why Drive cannot be used here, where it cannot.
  reason?: string;
}

export interface TeamFileExport {
  path: string;
  servers: number;
  expiresAt: string;
}

// A freshly minted support token: its text is shown once.
export interface MintedToken {
  token: string;
  expiresAt: string;
}

export interface SupportSessionOpened {
  sessionId: string;
  tokenLabel: string;
}
