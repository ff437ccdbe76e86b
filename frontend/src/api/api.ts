// One method per back-end command, and the event subscriptions, over whichever back end serves
// this page (see channel.ts).

import { MISSING_CHANNEL_MESSAGE } from './channel';
import { createCommandLayer, type Transport, type Unlisten } from './commands';
import type { ArgsOf, CommandName, EventName, Events, NoArgs, ResultOf } from './contract';
import { mode } from './mode';
import type { ApiKeyInput, LogQuery, OneClickInput } from './types';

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
export function invokeRaw<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<ResultOf<N>> {
  return transport.invoke(name, args) as Promise<ResultOf<N>>;
}

const NO_ARGS: NoArgs = {};

function call<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<ResultOf<N>> {
  return layer.invokeCommand<ResultOf<N>>(name, args);
}

export const api = {
  getState: () => call('get_state', NO_ARGS),
  login: (username: string, password: string) => call('login', { username, password }),
  login2fa: (code: string) => call('login_2fa', { code }),
  logout: () => call('logout', NO_ARGS),
  refreshAccount: () => call('refresh_account', NO_ARGS),
  listGroups: () => call('list_groups', NO_ARGS),
  listModels: (group: string) => call('list_models', { group }),
  oneClick: (input: OneClickInput) => call('one_click', { input }),
  launchCodex: (restart = false) => call('launch_codex', { restart }),
  serviceStatus: (force = false) => call('service_status', { force }),
  switchOfficial: () => call('switch_official', NO_ARGS),
  openConfigFile: () => call('open_config_file', NO_ARGS),
  openBackups: () => call('open_backups', NO_ARGS),
  openLogs: () => call('open_logs', NO_ARGS),
  openPage: (kind: string) => call('open_page', { kind }),
  chooseCodexApp: () => call('choose_codex_app', NO_ARGS),
  clearCodexApp: () => call('clear_codex_app', NO_ARGS),
  codexPackages: () => call('codex_packages', NO_ARGS),
  releaseInfo: (force = false) => call('release_info', { force }),
  downloadCodex: () => call('download_codex', NO_ARGS),
  cancelDownload: () => call('cancel_download', NO_ARGS),
  checkUpdate: () => call('check_update', NO_ARGS),
  installUpdate: () => call('install_update', NO_ARGS),
  chooseCodexPackage: () => call('choose_codex_package', NO_ARGS),
  installCodex: (path: string) => call('install_codex', { path }),
  diagnose: () => call('diagnose', NO_ARGS),
  announcements: () => call('announcements', NO_ARGS),
  markAnnouncementsSeen: (ids: string[]) => call('mark_announcements_seen', { ids }),
  market: () => call('market', NO_ARGS),
  topupInfo: () => call('topup_info', NO_ARGS),
  topupQuote: (amount: number) => call('topup_quote', { amount }),
  topupPay: (amount: number, method: string) => call('topup_pay', { amount, method }),
  redeemCode: (code: string) => call('redeem_code', { code }),
  topupRecords: () => call('topup_records', NO_ARGS),
  usage: (todayStart: number) => call('usage', { todayStart }),
  usageLogs: (query: LogQuery) => call('usage_logs', { query }),
  apiKeys: () => call('api_keys', NO_ARGS),
  apiKeyCreate: (input: ApiKeyInput) => call('api_key_create', { input }),
  apiKeyUpdate: (id: number, input: ApiKeyInput) => call('api_key_update', { id, input }),
  apiKeyModels: (group: string) => call('api_key_models', { group }),
  currency: () => call('currency', NO_ARGS),
  apiKeySetEnabled: (id: number, enabled: boolean) => call('api_key_set_enabled', { id, enabled }),
  apiKeyDelete: (id: number) => call('api_key_delete', { id }),
  apiKeyReveal: (id: number) => call('api_key_reveal', { id }),
  communities: () => call('communities', NO_ARGS),
  openCommunity: (url: string) => call('open_community', { url }),
  shop: (force = false) => call('shop', { force }),
  openShop: (slug: string | null) => call('open_shop', { slug }),
  claudeStatus: () => call('claude_status', NO_ARGS),
  claudeModels: (group: string) => call('claude_models', { group }),
  claudeSetup: (group: string, model: string) => call('claude_setup', { group, model }),
  claudeRemove: () => call('claude_remove', NO_ARGS),
};

const on = <E extends EventName>(event: E) => (cb: (payload: Events[E]) => void): Unlisten =>
  layer.subscribe(event, cb as (payload: unknown) => void);

export const onStateChanged = on('state-changed');
export const onProvisionProgress = on('provision-progress');
export const onInstallProgress = on('install-progress');
export const onDownloadProgress = on('download-progress');
export const onUpdateProgress = on('update-progress');
