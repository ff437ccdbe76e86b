// Shapes of the back end's answers and event payloads, member names exactly as the back end writes
// them. contract.ts ties each command and event to its shape.

// ---- launcher state ---------------------------------------------------------------------------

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
  registerEnabled: boolean;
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
  /** Why the running bridge could not be written into Codex's configuration, when it failed. */
  bridgeError: string | null;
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
  lastUsername: string | null;
}

// ---- log-in, groups and models ----------------------------------------------------------------

export interface LoginOutcome {
  kind: 'ok' | 'need2fa';
}

export interface GroupChoice {
  name: string;
  desc: string;
}

export interface ModelChoice {
  id: string;
  hint: string | null;
  recommended: boolean;
  native: boolean;
  bridge: boolean;
  vendor: string;
  preferred: boolean;
}

// ---- one-click configuration and Codex --------------------------------------------------------

export interface OneClickInput {
  group: string;
  model: string;
  effort: Effort;
  chinese: boolean;
}

export interface OneClickResult {
  createdKey: boolean;
  backupDir: string | null;
  viaBridge: boolean;
}

export type StepState = 'doing' | 'done' | 'fail';

export interface ProvisionProgress {
  step: 'key' | 'verify' | 'config';
  state: StepState;
  note: string | null;
}

export interface LaunchOutcome {
  started: boolean;
  message: string;
}

export interface SwitchOfficialResult {
  backupDir: string | null;
}

export interface DiagnoseItem {
  key: 'site' | 'login' | 'balance' | 'codex' | 'config' | 'key';
  title: string;
  status: 'ok' | 'warn' | 'fail' | 'skip';
  detail: string;
}

// ---- packages, installs and updates -----------------------------------------------------------

export interface PackageEntry {
  path: string;
  name: string;
  sizeBytes: number;
  kind: 'zip' | 'dmg' | 'app';
  source: 'bundled' | 'nearby' | 'picked' | 'downloaded';
}

export interface ReleaseInfo {
  codex: { version: string; file: string; sizeBytes: number } | null;
  codexIsNewer: boolean;
  mirror: { label: string; code: string | null } | null;
}

export interface DownloadProgress {
  received: number;
  total: number;
}

export interface InstallResult {
  version: string;
  path: string;
  replacedVersion: string | null;
}

export interface InstallProgress {
  step: 'unpack' | 'verify' | 'install';
  state: StepState;
  note: string | null;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

export interface UpdateProgress {
  phase: 'downloading' | 'installing';
  received: number;
  total: number | null;
}

// ---- site pages ---------------------------------------------------------------------------------

export interface Announcement {
  id: string;
  date: string;
  content: string;
  extra: string | null;
  kind: 'default' | 'error' | 'ongoing' | 'success' | 'warning';
  isNew: boolean;
}

export interface CommunityLink {
  name: string;
  desc: string;
  url: string;
}

export interface StatusCheck {
  status: string;
  label: string;
  latencyMs: number | null;
  checkedAt: string | null;
}

export interface StatusModel extends StatusCheck {
  id: string;
  codex: boolean;
  history: StatusCheck[];
  uptime: number | null;
}

export interface StatusGroup {
  id: string;
  name: string;
  models: StatusModel[];
}

export interface StatusPage {
  overallStatus: string;
  overallLabel: string;
  overallMessage: string;
  generatedAt: string | null;
  groups: StatusGroup[];
  /** The Codex-capable models of all groups. */
  models: StatusModel[];
  fetchedAt: number;
}

// ---- money ---------------------------------------------------------------------------------------

export interface CurrencyView {
  symbol: string;
  /** Null only when the site's rate cannot be written as a number. */
  rate: number | null;
  tokens: boolean;
}

export interface PriceTier {
  upTo: number | null;
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
}

export interface MarketModel {
  id: string;
  description: string;
  kind: 'tokens' | 'request' | 'dynamic' | 'unknown';
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
  perCall: number | null;
  tiers: PriceTier[];
  groups: string[];
  codex: boolean;
}

export interface MarketView {
  currency: CurrencyView;
  groups: { name: string; desc: string; ratio: number }[];
  vendors: { name: string; models: MarketModel[] }[];
  modelCount: number;
}

export interface PayMethod {
  id: string;
  name: string;
  minAmount: number | null;
}

export interface TopupInfo {
  online: boolean;
  redemption: boolean;
  minAmount: number;
  maxAmount: number;
  amountOptions: number[];
  methods: PayMethod[];
  /** [amount, price factor], ascending by amount. */
  discounts: [number, number][];
  currency: CurrencyView;
}

export interface TopupPayResult {
  money: string;
  opened: boolean;
}

export interface RedeemResult {
  added: string;
}

export interface TopupRecord {
  amount: number;
  money: string;
  method: string;
  createdAt: number;
  status: string;
  statusLabel: string;
}

export interface UsageSummary {
  today: string;
  week: string;
}

export interface LogQuery {
  page: number;
  start: number;
  end: number;
  model: string;
  keyName: string;
}

export interface LogSection {
  title: string;
  rows: { label: string; value: string }[];
}

export interface UsageLogRow {
  at: number;
  model: string;
  keyName: string;
  group: string;
  inputTokens: number;
  outputTokens: number;
  cacheTokens: number;
  cost: string;
  seconds: number;
  firstMs: number | null;
  stream: boolean;
  writeTokens: number;
  speed: number | null;
  summary: string;
  sections: LogSection[];
}

export interface UsageLogPage {
  rows: UsageLogRow[];
  total: number;
  page: number;
  hasMore: boolean;
  cost: string;
}

// ---- API keys -----------------------------------------------------------------------------------

export interface ApiKeyView {
  id: number;
  name: string;
  group: string;
  hint: string;
  status: 'enabled' | 'disabled' | 'expired' | 'exhausted';
  unlimited: boolean;
  remaining: string;
  used: string;
  createdAt: number;
  lastUsedAt: number;
  expiresAt: number | null;
  own: boolean;
  inUse: boolean;
  restricted: boolean;
  amount: number;
  modelLimits: string[];
  allowIps: string;
  crossGroupRetry: boolean;
  /** The site's whole name; `name` is cut to 60 characters for the list. */
  fullName: string;
}

export interface ApiKeyInput {
  name: string;
  group: string;
  expiresAt: number | null;
  unlimited: boolean;
  amount: number;
  modelLimits: string[];
  allowIps: string;
  crossGroupRetry: boolean;
  /** How many keys to create (null: one); ignored by an update. */
  count: number | null;
}

export interface KeyEditorModel {
  id: string;
  vendor: string;
}

// ---- shop -----------------------------------------------------------------------------------------

export interface ShopItem {
  slug: string;
  title: string;
  detail: string;
  price: string;
  soldOut: boolean;
  image: string | null;
  tags: string[];
  stock: string;
}

export interface ShopView {
  groups: { name: string; items: ShopItem[] }[];
  fetchedAt: number;
}

// ---- Claude Code ----------------------------------------------------------------------------------

export interface ClaudeStatus {
  cliPath: string | null;
  managed: boolean;
  invalid: boolean;
  otherUrl: string | null;
  group: string | null;
  model: string | null;
  keyHint: string | null;
  configPath: string;
  appliedAt: number | null;
  backupDir: string | null;
  otherAccount: boolean;
}

export interface ClaudeModel {
  id: string;
  recommended: boolean;
  native: boolean;
  vendor: string;
  preferred: boolean;
}

export interface ClaudeSetupResult {
  createdKey: boolean;
  backupDir: string | null;
  rebuilt: boolean;
  cliFound: boolean;
}

// ---- self-test ------------------------------------------------------------------------------------

export interface SelfTestPlan {
  username: string;
  password: string;
  pauseMs: number;
  updateTo: string | null;
  updateShouldFail: boolean;
  expectInstall: boolean;
  expectDownload: boolean;
  expectNoPackage: boolean;
  expectRestart: boolean;
  expectMirror: boolean;
}
