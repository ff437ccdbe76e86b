// The command contract between the page and the back end: every command the page may invoke, with
// the argument object it passes and the result it gets, and every event with its payload. api.ts
// and the demo back end are both typed by these maps; a test compares the command names with the
// back end's table.

import type {
  Announcement, ApiKeyInput, ApiKeyView, ClaudeModel, ClaudeSetupResult, ClaudeStatus, CommunityLink,
  CurrencyView, DiagnoseItem, DownloadProgress, GroupChoice, InstallProgress, InstallResult, KeyEditorModel,
  LaunchOutcome, LogQuery, LoginOutcome, MarketView, ModelChoice, OneClickInput, OneClickResult, PackageEntry,
  ProvisionProgress, RedeemResult, ReleaseInfo, SelfTestPlan, ShopView, StateView, StatusPage,
  SwitchOfficialResult, TopupInfo, TopupPayResult, TopupRecord, UpdateInfo, UpdateProgress, UsageLogPage,
  UsageSummary,
} from './types';

/** A command invoked with an empty argument object. */
export type NoArgs = Record<string, never>;

interface Command<A, R> {
  args: A;
  result: R;
}

export interface Commands {
  get_state: Command<NoArgs, StateView>;
  login: Command<{ username: string; password: string }, LoginOutcome>;
  login_2fa: Command<{ code: string }, LoginOutcome>;
  logout: Command<NoArgs, null>;
  refresh_account: Command<NoArgs, StateView>;
  list_groups: Command<NoArgs, GroupChoice[]>;
  list_models: Command<{ group: string }, ModelChoice[]>;
  one_click: Command<{ input: OneClickInput }, OneClickResult>;
  launch_codex: Command<{ restart: boolean }, LaunchOutcome>;
  service_status: Command<{ force: boolean }, StatusPage>;
  switch_official: Command<NoArgs, SwitchOfficialResult>;
  open_config_file: Command<NoArgs, null>;
  open_backups: Command<NoArgs, null>;
  open_logs: Command<NoArgs, null>;
  open_page: Command<{ kind: string }, null>;
  choose_codex_app: Command<NoArgs, StateView>;
  clear_codex_app: Command<NoArgs, StateView>;
  codex_packages: Command<NoArgs, PackageEntry[]>;
  release_info: Command<{ force: boolean }, ReleaseInfo>;
  download_codex: Command<NoArgs, PackageEntry>;
  cancel_download: Command<NoArgs, null>;
  check_update: Command<NoArgs, UpdateInfo | null>;
  /** Never answers on success: the launcher restarts. */
  install_update: Command<NoArgs, null>;
  choose_codex_package: Command<NoArgs, PackageEntry | null>;
  install_codex: Command<{ path: string }, InstallResult>;
  diagnose: Command<NoArgs, DiagnoseItem[]>;
  announcements: Command<NoArgs, Announcement[]>;
  mark_announcements_seen: Command<{ ids: string[] }, null>;
  market: Command<NoArgs, MarketView>;
  topup_info: Command<NoArgs, TopupInfo>;
  /** The price text of the amount. */
  topup_quote: Command<{ amount: number }, string>;
  topup_pay: Command<{ amount: number; method: string }, TopupPayResult>;
  redeem_code: Command<{ code: string }, RedeemResult>;
  topup_records: Command<NoArgs, TopupRecord[]>;
  usage: Command<{ todayStart: number }, UsageSummary>;
  usage_logs: Command<{ query: LogQuery }, UsageLogPage>;
  api_keys: Command<NoArgs, ApiKeyView[]>;
  /** The number of keys created. */
  api_key_create: Command<{ input: ApiKeyInput }, number>;
  api_key_update: Command<{ id: number; input: ApiKeyInput }, null>;
  api_key_models: Command<{ group: string }, KeyEditorModel[]>;
  currency: Command<NoArgs, CurrencyView>;
  api_key_set_enabled: Command<{ id: number; enabled: boolean }, null>;
  api_key_delete: Command<{ id: number }, null>;
  /** The full key. */
  api_key_reveal: Command<{ id: number }, string>;
  communities: Command<NoArgs, CommunityLink[]>;
  /** False when nothing was opened (sandbox mode). */
  open_community: Command<{ url: string }, boolean>;
  shop: Command<{ force: boolean }, ShopView>;
  /** False when nothing was opened (sandbox mode); null slug: the shop's home. */
  open_shop: Command<{ slug: string | null }, boolean>;
  claude_status: Command<NoArgs, ClaudeStatus>;
  claude_models: Command<{ group: string }, ClaudeModel[]>;
  claude_setup: Command<{ group: string; model: string }, ClaudeSetupResult>;
  /** Whether Claude Code's settings were changed. */
  claude_remove: Command<NoArgs, boolean>;
  // Called only by the self-test driver.
  selftest_plan: Command<NoArgs, SelfTestPlan | null>;
  selftest_report: Command<{ line: string }, null>;
}

export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]['args'];
export type ResultOf<N extends CommandName> = Commands[N]['result'];

export interface Events {
  'state-changed': StateView;
  'provision-progress': ProvisionProgress;
  'install-progress': InstallProgress;
  'download-progress': DownloadProgress;
  'update-progress': UpdateProgress;
}

export type EventName = keyof Events;
