// One method per back-end command, and the event subscriptions, over whichever back end serves
// this page (see channel.ts).

import { detectMode, MISSING_CHANNEL_MESSAGE, type Mode } from './channel';
import { createCommandLayer, type Transport, type Unlisten } from './commands';
import { parsePreviewParams } from '../preview';
import type {
  Announcement, LoginOutcome, PackageEntry, ReleaseInfo, StateView, UpdateInfo, UpdateProgress,
} from './types';

export const mode: Mode = detectMode();
export const inShell = mode !== 'demo';
export const previewParams = parsePreviewParams(window.location.search, inShell);

type DemoModule = typeof import('../demo/mock');
let demoModule: Promise<DemoModule> | null = null;
const loadDemo = () => (demoModule ??= import('../demo/mock'));

function makeTransport(): Transport {
  if (mode === 'shell') {
    const channel = window.__QIRO__!;
    return {
      invoke: (name, args) => channel.invoke(name, args),
      listen: (event, cb) => channel.listen(event, cb),
    };
  }
  if (mode === 'demo') {
    return {
      invoke: async (name, args) => (await loadDemo()).mockInvoke(name, args),
      listen: (event, cb) => loadDemo().then((m) => m.mockListen(event, cb)),
    };
  }
  return {
    invoke: () => Promise.reject(MISSING_CHANNEL_MESSAGE),
    listen: () => () => {},
  };
}

const transport = makeTransport();
const layer = createCommandLayer(transport, { resync: mode === 'shell' });

/** The raw command invocation, without the wrapper (for parts of the page loaded separately). */
export const invokeRaw = transport.invoke;

const call = <T>(name: string, args: Record<string, unknown> = {}) => layer.invokeCommand<T>(name, args);

export const api = {
  getState: () => call<StateView>('get_state'),
  login: (username: string, password: string) => call<LoginOutcome>('login', { username, password }),
  login2fa: (code: string) => call<LoginOutcome>('login_2fa', { code }),
  logout: () => call<unknown>('logout'),
  refreshAccount: () => call<StateView>('refresh_account'),
  listGroups: () => call<unknown>('list_groups'),
  listModels: (group: string) => call<unknown>('list_models', { group }),
  oneClick: (input: { group: string; model: string; effort: string; chinese: boolean }) =>
    call<unknown>('one_click', { input }),
  launchCodex: (restart = false) => call<unknown>('launch_codex', { restart }),
  serviceStatus: (force = false) => call<unknown>('service_status', { force }),
  switchOfficial: () => call<unknown>('switch_official'),
  openConfigFile: () => call<unknown>('open_config_file'),
  openBackups: () => call<unknown>('open_backups'),
  openLogs: () => call<unknown>('open_logs'),
  openPage: (kind: string) => call<unknown>('open_page', { kind }),
  chooseCodexApp: () => call<StateView>('choose_codex_app'),
  clearCodexApp: () => call<StateView>('clear_codex_app'),
  codexPackages: () => call<PackageEntry[]>('codex_packages'),
  releaseInfo: (force = false) => call<ReleaseInfo>('release_info', { force }),
  downloadCodex: () => call<PackageEntry>('download_codex'),
  cancelDownload: () => call<unknown>('cancel_download'),
  checkUpdate: () => call<UpdateInfo | null>('check_update'),
  installUpdate: () => call<unknown>('install_update'),
  chooseCodexPackage: () => call<PackageEntry | null>('choose_codex_package'),
  installCodex: (path: string) => call<unknown>('install_codex', { path }),
  diagnose: () => call<unknown>('diagnose'),
  announcements: () => call<Announcement[]>('announcements'),
  markAnnouncementsSeen: (ids: string[]) => call<unknown>('mark_announcements_seen', { ids }),
  market: () => call<unknown>('market'),
  topupInfo: () => call<unknown>('topup_info'),
  topupQuote: (amount: number) => call<unknown>('topup_quote', { amount }),
  topupPay: (amount: number, method: string) => call<unknown>('topup_pay', { amount, method }),
  redeemCode: (code: string) => call<unknown>('redeem_code', { code }),
  topupRecords: () => call<unknown>('topup_records'),
  usage: (todayStart: number) => call<unknown>('usage', { todayStart }),
  usageLogs: (query: { page: number; start: number; end: number; model: string; keyName: string }) =>
    call<unknown>('usage_logs', { query }),
  apiKeys: () => call<unknown>('api_keys'),
  apiKeyCreate: (input: Record<string, unknown>) => call<unknown>('api_key_create', { input }),
  apiKeyUpdate: (id: number, input: Record<string, unknown>) => call<unknown>('api_key_update', { id, input }),
  apiKeyModels: (group: string) => call<unknown>('api_key_models', { group }),
  currency: () => call<unknown>('currency'),
  apiKeySetEnabled: (id: number, enabled: boolean) => call<unknown>('api_key_set_enabled', { id, enabled }),
  apiKeyDelete: (id: number) => call<unknown>('api_key_delete', { id }),
  apiKeyReveal: (id: number) => call<unknown>('api_key_reveal', { id }),
  communities: () => call<unknown>('communities'),
  openCommunity: (url: string) => call<unknown>('open_community', { url }),
  shop: (force = false) => call<unknown>('shop', { force }),
  openShop: (slug: string | null) => call<unknown>('open_shop', { slug }),
  claudeStatus: () => call<unknown>('claude_status'),
  claudeModels: (group: string) => call<unknown>('claude_models', { group }),
  claudeSetup: (group: string, model: string) => call<unknown>('claude_setup', { group, model }),
  claudeRemove: () => call<unknown>('claude_remove'),
};

const on = <T>(event: string) => (cb: (payload: T) => void): Unlisten =>
  layer.subscribe(event, cb as (payload: unknown) => void);

export const onStateChanged = on<StateView>('state-changed');
export const onProvisionProgress = on<unknown>('provision-progress');
export const onInstallProgress = on<unknown>('install-progress');
export const onDownloadProgress = on<unknown>('download-progress');
export const onUpdateProgress = on<UpdateProgress>('update-progress');
