// Shapes of the back end's answers that the front end reads.

export type Effort = 'low' | 'medium' | 'high' | 'xhigh';

export interface AccountView {
  id: number;
  username: string;
  displayName: string;
  emailMasked: string | null;
  group: string;
  balanceText: string;
  balance: number | null;
  syncedAt: number;
}

export interface SiteView {
  systemName: string;
  origin: string;
  docsUrl: string | null;
  registerEnabled?: boolean;
}

export interface CodexView {
  installed: boolean;
  path: string | null;
  version: string | null;
  running: boolean;
  needsRestart: boolean;
  source: 'custom' | 'auto' | null;
}

export interface ConfigView {
  managed: boolean;
  group: string | null;
  model: string | null;
  effort: Effort | null;
  chinese: boolean;
  keyHint: string | null;
  configPath: string;
  appliedAt: number | null;
  backupDir: string | null;
  otherAccount: boolean;
  modelUnsupported: boolean;
  viaBridge: boolean;
  bridgeRunning: boolean;
}

export interface LineStatus {
  ok: boolean;
  latencyMs: number | null;
  message: string | null;
}

export interface Prefs {
  group: string | null;
  model: string | null;
  effort: Effort;
  chinese: boolean;
}

export interface StateView {
  version: string;
  platform: string;
  canInstall: boolean;
  sandbox: boolean;
  loggedIn: boolean;
  account: AccountView | null;
  site: SiteView | null;
  codex: CodexView;
  config: ConfigView;
  line: LineStatus;
  prefs: Prefs;
  lastUsername?: string | null;
}

export interface LoginOutcome {
  kind: 'ok' | 'need2fa' | string;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

export interface UpdateProgress {
  phase: 'downloading' | 'installing' | string;
  received: number;
  total: number | null;
}

export interface Announcement {
  id: string;
  date: string;
  content: string;
  extra: string | null;
  kind: string;
  isNew: boolean;
}

export interface ReleaseInfo {
  codex: { version: string; file: string; sizeBytes: number } | null;
  codexIsNewer: boolean;
  mirror: { label: string; code: string | null } | null;
}

export interface PackageEntry {
  path: string;
  name: string;
  sizeBytes: number;
  kind?: string;
  source?: string;
}
