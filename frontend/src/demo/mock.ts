// Demo back end: answers the page's commands from invented data held in memory, so the interface
// runs in a plain browser. Loaded only outside the desktop shell; it never touches the network.

import { previewParams as params } from '../api/mode';
import { DEMO_LOCAL_PACKAGE, DEMO_REMOTE_PACKAGE, DEMO_WRONG_PASSWORD as WRONG_PASSWORD } from '../preview';
import type { CommandName, EventName, Events } from '../api/contract';
import { billingHandlers } from './billing_data';
import { DEMO_DELAYS } from './delays';
import { nowSecs } from '../lib/format';
import { DemoError, note, requireLogin, type Handlers } from './handler';
import { keyHandlers } from './keys';
import type {
  Announcement, ConfigView, InstallProgress, ModelChoice, PackageEntry, ProvisionProgress, StateView,
  UpdateInfo,
} from '../api/types';
import {
  DOWNLOAD_FAIL_STEP, DOWNLOAD_STEP_MS, DOWNLOAD_STEPS, DOWNLOAD_STOP_STEP, downloadReceived, installNote, packageVersion,
} from './rules';
import { DEMO_COMMUNITIES, DEMO_GROUPS, DEMO_MARKET, demoStatusPage } from './service_data';
import { claudeDemoHandlers } from './claude_demo';

type AnyHandler = (args: Record<string, unknown>) => Promise<unknown>;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const forever = () => new Promise<never>(() => {});
const copy = <T>(v: T): T => structuredClone(v);

// ---- event bus -------------------------------------------------------------------------------

const bus = new Map<string, Set<(payload: unknown) => void>>();

export function mockListen(event: string, cb: (payload: unknown) => void): () => void {
  const handlers = bus.get(event) ?? new Set();
  bus.set(event, handlers);
  const entry = (payload: unknown) => cb(payload);
  handlers.add(entry);
  return () => handlers.delete(entry);
}

function emit<E extends EventName>(event: E, payload: Events[E]): void {
  for (const cb of [...(bus.get(event) ?? [])]) cb(copy(payload));
}

// ---- demo state ------------------------------------------------------------------------------

const DEMO_ORIGIN = 'https://relay.example.com';
const DEMO_USER = { id: 1001, username: 'demo', displayName: '演示用户', emailMasked: 'de•••@example.com' };
/** A second account, for the user name "other": keys of its own, the rest as the first one's. */
const OTHER_USER = { id: 1002, username: 'other', displayName: '另一位用户', emailMasked: 'ot•••@example.com' };
/** The second-factor code the demo refuses. */
const WRONG_CODE = '000000';
/** The newest Codex of the demo, and the names of the app before and after its rename. */
const NEWEST_CODEX = DEMO_REMOTE_PACKAGE.version;
const CODEX_APP_OLD_NAME = '/Applications/Codex.app';
const CODEX_APP_NEW_NAME = '/Applications/ChatGPT.app';
/** Where the launcher finds Codex by itself: the newest goes by the new name. */
const FOUND_CODEX_APP = params.codex === 'latest' ? CODEX_APP_NEW_NAME : CODEX_APP_OLD_NAME;

const scenario = params.demo;
const loggedOutAtStart = scenario === 'signedout' || scenario === 'need2fa';
/**
 * With open "account-late" the launcher starts logged in without its account record, which comes
 * a minute later (as after a first read of the user that failed: the launcher's next refresh).
 */
const accountLate = params.open === 'account-late' && !loggedOutAtStart;
const ACCOUNT_LATE_MS = 60_000;

function account(balance: number, user = DEMO_USER) {
  return { ...user, group: 'default', balanceText: `$${balance.toFixed(2)}`, balance, syncedAt: Date.now() };
}

/** A configuration written by the launcher, as the workbench previews find it. */
function configuredAs(config: ConfigView): ConfigView {
  const claude = { ...config, group: 'Codex 专线', model: 'claude-sonnet-4-5' };
  switch (params.open) {
    case 'bridge':
      return { ...claude, viaBridge: true, bridgeRunning: true };
    case 'bridge-down':
      return { ...claude, viaBridge: true, bridgeRunning: false, bridgeError: null };
    case 'model-unsupported':
      // Written for the relay directly, although Codex can use this model only through the bridge.
      return { ...claude, modelUnsupported: true };
    case 'other-account':
      return { ...config, otherAccount: true };
    default:
      return config;
  }
}

function initialState(): StateView {
  const balance = scenario === 'zero' ? 0 : 14.99;
  const installed = scenario !== 'nocodex';
  const managed = scenario !== 'unconfigured' && scenario !== 'nocodex';
  const latest = params.codex === 'latest';
  const config: ConfigView = {
    managed,
    group: managed ? 'Codex 专线' : null,
    model: managed ? 'gpt-5.2-codex' : null,
    effort: managed ? 'high' : null,
    chinese: true,
    keyHint: managed ? 'sk-…7f3a' : null,
    configPath: '/Users/demo/.codex/config.toml',
    appliedAt: managed ? nowSecs() - 3600 : null,
    backupDir: null,
    otherAccount: false,
    modelUnsupported: false,
    viaBridge: false,
    bridgeRunning: false,
    bridgeError: null,
  };
  return {
    version: '0.1.0',
    platform: params.platform,
    canInstall: params.platform === 'macos' || params.platform === 'windows',
    sandbox: params.sandbox === '1',
    loggedIn: !loggedOutAtStart,
    account: loggedOutAtStart || accountLate ? null : account(balance),
    site: { systemName: 'Qiro API', origin: DEMO_ORIGIN, docsUrl: `${DEMO_ORIGIN}/docs`, registerEnabled: true },
    codex: {
      installed,
      path: installed ? FOUND_CODEX_APP : null,
      version: installed ? (latest ? NEWEST_CODEX : '26.1.2') : null,
      running: scenario === 'restart',
      needsRestart: scenario === 'restart',
      source: installed ? 'auto' : null,
    },
    config: managed ? configuredAs(config) : config,
    line:
      scenario === 'linefail'
        ? { ok: false, latencyMs: null, message: '连不上 relay.example.com，请检查网络' }
        : { ok: true, latencyMs: 86, message: null },
    prefs: { group: null, model: null, effort: 'medium', chinese: true },
    lastUsername: null,
  };
}

let state = initialState();
/** A password step passed and waiting for its second factor (the need2fa preview starts there). */
let pendingSecondFactor = scenario === 'need2fa';
/** The site has dropped the login; the next command that needs it finds out (the relogin preview). */
let loginExpired = params.open === 'relogin' && state.loggedIn;
const seenAnnouncements = new Set<string>();
let downloading = false;
let downloadCancel = false;

function setState(next: StateView): StateView {
  state = next;
  emit('state-changed', state);
  return copy(state);
}

if (accountLate) {
  setTimeout(() => {
    if (state.loggedIn && !state.account) setState({ ...state, account: account(scenario === 'zero' ? 0 : 14.99) });
  }, ACCOUNT_LATE_MS);
}

/** The user name of the password step, for the second factor. */
let loggingIn = '';

function logIn(): StateView {
  pendingSecondFactor = false;
  loginExpired = false;
  const user = loggingIn === OTHER_USER.username ? OTHER_USER : DEMO_USER;
  return setState({ ...state, loggedIn: true, account: account(scenario === 'zero' ? 0 : 14.99, user), lastUsername: null });
}

/** The account is forgotten; its user name stays for the log-in form. */
function logOut(): void {
  setState({ ...state, loggedIn: false, account: null, lastUsername: state.account?.username ?? null });
}

// ---- fixtures --------------------------------------------------------------------------------

const ANNOUNCEMENTS: Omit<Announcement, 'isNew'>[] = [
  { id: 'a1'.padEnd(64, '0'), date: '2026-12-10', content: '演示公告：Claude 线路扩容完成。', extra: null, kind: 'success' },
  { id: 'a2'.padEnd(64, '0'), date: '2026-12-02', content: '演示公告：12 月 20 日凌晨例行维护。', extra: null, kind: 'warning' },
  { id: 'a3'.padEnd(64, '0'), date: '2026-11-18', content: '演示公告：新用户指南已更新。', extra: null, kind: 'default' },
];

const UPDATE: UpdateInfo = { version: '0.8.0', current: '0.1.0', notes: '1. 演示更新说明一\n2. 演示更新说明二' };
const UPDATE_TOTAL = 5_900_000;

// ---- workbench fixtures ------------------------------------------------------------------------

const MODELS: Record<string, ModelChoice[]> = {
  'Codex 专线': [
    { id: 'gpt-5.2-codex', vendor: 'GPT', hint: '写代码首选', recommended: true, preferred: true, native: true, bridge: false },
    { id: 'gpt-5.2', vendor: 'GPT', hint: '通用', recommended: false, preferred: false, native: true, bridge: false },
    { id: 'gpt-5-mini', vendor: 'GPT', hint: '更快更省', recommended: false, preferred: false, native: true, bridge: false },
    { id: 'claude-opus-4-5', vendor: 'Claude', hint: null, recommended: false, preferred: false, native: false, bridge: true },
    { id: 'claude-sonnet-4-5', vendor: 'Claude', hint: null, recommended: false, preferred: true, native: false, bridge: true },
  ],
  默认分组: [
    { id: 'gpt-5.2', vendor: 'GPT', hint: '通用', recommended: true, preferred: true, native: true, bridge: false },
    { id: 'gemini-2.5-pro', vendor: 'Gemini', hint: null, recommended: false, preferred: true, native: false, bridge: false },
    { id: 'deepseek-v3.2', vendor: 'DeepSeek', hint: null, recommended: false, preferred: true, native: false, bridge: false },
  ],
};

const PICKED_PACKAGE: PackageEntry = { path: '/Users/demo/Downloads/Codex-26.1.3.dmg', name: 'Codex-26.1.3.dmg', sizeBytes: 212_000_000, kind: 'dmg', source: 'picked' };
/**
 * With pkg "bidi" the package found and the one picked are named with a right-to-left override,
 * which would show "ChatGPTpiz.dmg" for a zip.
 */
const TURNED_NAME = 'ChatGPT\u202Egmd.zip';
const TURNED_FOUND: PackageEntry = { path: `/Users/demo/Qiro/${TURNED_NAME}`, name: TURNED_NAME, sizeBytes: 208_000_000, kind: 'zip', source: 'nearby' };
const TURNED_PICKED: PackageEntry = { ...TURNED_FOUND, path: `/Users/demo/Downloads/${TURNED_NAME}`, source: 'picked' };

function progress(step: ProvisionProgress['step'], stepState: ProvisionProgress['state'], note: string | null = null): void {
  emit('provision-progress', { step, state: stepState, note });
}

// ---- commands --------------------------------------------------------------------------------

const handlers: Handlers = {
  ...billingHandlers({ state: () => state, setState }),
  ...keyHandlers(() => state.account?.id === OTHER_USER.id),
  // Claude Code, diagnosis; the handlers written out below take precedence over these.
  ...claudeDemoHandlers({
    state: () => state,
    open: params.open,
    loginAccepted: () => !loginExpired,
  }),

  async get_state() {
    return copy(state);
  },

  async login(args) {
    const username = String(args.username ?? '');
    const password = String(args.password ?? '');
    if (!username || !password) throw new DemoError('请输入用户名和密码', 'bad_request');
    if (password === WRONG_PASSWORD) throw new DemoError('用户名或密码错误', 'invalid_credentials');
    loggingIn = username.trim();
    if (scenario === 'need2fa') {
      pendingSecondFactor = true;
      return { kind: 'need2fa' };
    }
    logIn();
    return { kind: 'ok' };
  },

  async login_2fa(args) {
    const code = String(args.code ?? '');
    if (!pendingSecondFactor) throw new DemoError('这次登录已经过期，请重新输入账号和密码。', 'need_login');
    if (code.length < 6 || code === WRONG_CODE) throw new DemoError('验证码不正确', 'invalid_2fa');
    logIn();
    return { kind: 'ok' };
  },

  async logout() {
    logOut();
    return null;
  },

  async refresh_account() {
    requireLogin(state);
    const line = scenario === 'linefail' ? state.line : { ok: true, latencyMs: 60 + Math.floor(Math.random() * 60), message: null };
    return setState({ ...state, line });
  },

  async check_update() {
    if (params.update === 'unsupported') throw new DemoError('这个版本没有接入自动更新。', 'unsupported');
    return params.update === 'available' ? { ...UPDATE, current: state.version } : null;
  },

  async install_update() {
    note('下载并安装启动器更新');
    const stopAt = params.open === 'update-progress' ? 6 : Infinity;
    for (let step = 0; step <= 10; step++) {
      if (step > 0) await sleep(160);
      emit('update-progress', { phase: 'downloading', received: (UPDATE_TOTAL * step) / 10, total: UPDATE_TOTAL });
      if (step === stopAt) return forever();
    }
    if (params.open === 'update-failed') {
      throw new DemoError('更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。', 'invalid_input');
    }
    emit('update-progress', { phase: 'installing', received: 0, total: null });
    return forever();
  },

  async announcements() {
    if (params.news === 'off') return [];
    return ANNOUNCEMENTS.map((a, i) => ({ ...a, isNew: i < 2 && !seenAnnouncements.has(a.id) }));
  },

  async mark_announcements_seen(args) {
    const ids = Array.isArray(args.ids) ? args.ids : [];
    for (const id of ids) if (typeof id === 'string') seenAnnouncements.add(id);
    return null;
  },

  async service_status() {
    if (scenario === 'linefail') throw new DemoError('服务状态暂时读不到，稍后会自动重试。', 'network');
    return demoStatusPage(Date.now());
  },

  async market() {
    if (scenario === 'linefail') throw new DemoError('网络连接失败，请检查网络后重试。', 'network');
    return copy(DEMO_MARKET);
  },

  async communities() {
    return params.group === 'off' ? [] : copy(DEMO_COMMUNITIES);
  },

  async open_community(args) {
    note(`打开加群页面：${String(args.url)}`);
    return !state.sandbox;
  },

  async release_info() {
    const codex = params.remote === 'on' ? { ...DEMO_REMOTE_PACKAGE } : null;
    const mirror =
      params.mirror === 'none' ? null : { label: '演示网盘', code: params.mirror === 'nocode' ? null : 'qiro' };
    const newer = !!codex && state.codex.installed && state.codex.version !== codex.version;
    return { codex, codexIsNewer: newer, mirror };
  },

  async codex_packages() {
    if (params.pkg === 'bidi') return [{ ...TURNED_FOUND }];
    return params.pkg === 'off' ? [] : [{ ...DEMO_LOCAL_PACKAGE }];
  },

  async list_groups() {
    return copy(DEMO_GROUPS);
  },

  async list_models(args) {
    const group = String(args.group ?? '');
    if (!(group in MODELS)) throw new DemoError('所选分组当前不可用，请重新选择。', 'not_found');
    return copy(MODELS[group]);
  },

  async one_click(args) {
    const input = (args.input ?? {}) as { group?: string; model?: string; effort?: string; chinese?: boolean };
    const group = String(input.group ?? '');
    const model = String(input.model ?? '');
    note(`一键配置：${group} / ${model}`);
    progress('key', 'doing');
    await sleep(800);
    const reused = !!state.config.keyHint;
    progress('key', 'done', reused ? '已复用' : '已创建');
    progress('verify', 'doing');
    if (params.open === 'progress') return forever();
    await sleep(900);
    if (scenario === 'error' || params.open === 'failed') {
      progress('verify', 'fail', '没有响应');
      throw new DemoError(`${model} 在“${group}”下没有响应，换一个模型或稍后再试。`, 'verify_failed');
    }
    progress('verify', 'done', '86 ms');
    progress('config', 'doing');
    await sleep(700);
    progress('config', 'done', '已备份原配置');
    const viaBridge = model.startsWith('claude');
    const effort = (['low', 'medium', 'high', 'xhigh'] as const).find((e) => e === input.effort) ?? 'medium';
    setState({
      ...state,
      codex: { ...state.codex, needsRestart: state.codex.running },
      config: {
        ...state.config,
        managed: true,
        group,
        model,
        effort,
        chinese: !!input.chinese,
        keyHint: state.config.keyHint ?? 'sk-…7f3a',
        appliedAt: nowSecs(),
        backupDir: '/Users/demo/.codex/backups/qiro-20261213-101500',
        otherAccount: false,
        modelUnsupported: false,
        viaBridge,
        bridgeRunning: viaBridge,
      },
      prefs: { group, model, effort, chinese: !!input.chinese },
    });
    return { createdKey: !reused, backupDir: state.config.backupDir, viaBridge };
  },

  async launch_codex(args) {
    if (params.open === 'launch') return forever();
    const restart = args.restart === true && state.codex.running;
    await sleep(restart ? 1800 : 900);
    if (!state.codex.installed) throw new DemoError('没有找到 Codex 桌面版', 'codex_not_found');
    if (state.sandbox) {
      return { started: false, message: restart ? '沙盒模式：没有真的重启 Codex。' : '沙盒模式：没有真的启动 Codex。' };
    }
    const wasRunning = state.codex.running;
    setState({ ...state, codex: { ...state.codex, running: true, needsRestart: false } });
    note(restart ? '重启 Codex' : '启动 Codex');
    return {
      started: true,
      message: restart ? 'Codex 已重启，新配置已生效' : wasRunning ? 'Codex 已在运行' : 'Codex 已启动',
    };
  },

  async choose_codex_app() {
    note('打开选择 Codex 桌面版的窗口');
    return setState({
      ...state,
      codex: { ...state.codex, installed: true, path: CODEX_APP_NEW_NAME, version: state.codex.version ?? '26.1.2', source: 'custom' },
    });
  },

  async clear_codex_app() {
    const auto = scenario !== 'nocodex';
    return setState({
      ...state,
      codex: auto
        ? { ...state.codex, path: FOUND_CODEX_APP, source: 'auto' }
        : { installed: false, path: null, version: null, running: false, needsRestart: false, source: null },
    });
  },

  async choose_codex_package() {
    note('打开选择 Codex 安装包的窗口');
    return copy(params.pkg === 'bidi' ? TURNED_PICKED : PICKED_PACKAGE);
  },

  async switch_official() {
    if (!state.config.managed) throw new DemoError('当前配置并非由 Qiro 写入，无需切换。', 'invalid_input');
    note('切换为官方登录');
    const backupDir = '/Users/demo/.codex/backups/qiro-20261213-110000';
    setState({
      ...state,
      config: {
        ...state.config,
        managed: false, group: null, model: null, effort: null, keyHint: null, appliedAt: null,
        otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
      },
    });
    return { backupDir };
  },

  async open_config_file() {
    note(`打开配置文件：${state.config.configPath}`);
    return null;
  },

  async open_backups() {
    note('打开备份文件夹');
    return null;
  },

  async download_codex() {
    if (downloading) throw new DemoError('已经在下载了，请稍等。', 'invalid_input');
    downloading = true;
    downloadCancel = false;
    note('下载 Codex 安装包');
    try {
      const { file: name, sizeBytes: total } = DEMO_REMOTE_PACKAGE;
      for (let step = 0; step <= DOWNLOAD_STEPS; step++) {
        if (step > 0) await sleep(DOWNLOAD_STEP_MS);
        if (downloadCancel) throw new DemoError('已取消下载。下次会从断的地方接着下。', 'cancelled');
        emit('download-progress', { received: downloadReceived(total, step), total });
        if (params.open === 'download-progress' && step === DOWNLOAD_STOP_STEP) return forever();
        if (params.open === 'download-failed' && step === DOWNLOAD_FAIL_STEP) {
          throw new DemoError('下载中断了，再试一次会从断的地方接着下。', 'network');
        }
      }
      return { path: `/Users/demo/Library/Application Support/Qiro/downloads.noindex/${name}`, name, sizeBytes: total, kind: 'dmg', source: 'downloaded' };
    } finally {
      downloading = false;
    }
  },

  async cancel_download() {
    downloadCancel = true;
    return null;
  },

  async install_codex(args) {
    note(`安装 Codex：${args.path}`);
    const version = packageVersion(String(args.path ?? ''), NEWEST_CODEX);
    const old = state.codex.installed ? state.codex.version : null;
    const step = (id: InstallProgress['step'], stepState: InstallProgress['state'], stepNote: string | null = null) =>
      emit('install-progress', { step: id, state: stepState, note: stepNote });
    step('unpack', 'doing');
    if (params.open === 'install-progress') return forever();
    await sleep(1400);
    step('unpack', 'done', `版本 ${version}`);
    step('verify', 'doing');
    await sleep(1100);
    if (params.open === 'install-failed') {
      step('verify', 'fail');
      throw new DemoError('安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。没有安装，请换一个安装包。', 'invalid_input');
    }
    step('verify', 'done', 'OpenAI 原版');
    step('install', 'doing');
    await sleep(700);
    step('install', 'done', installNote(old, version));
    const path = state.codex.installed && state.codex.path ? state.codex.path : CODEX_APP_OLD_NAME;
    setState({ ...state, codex: { ...state.codex, installed: true, path, version, source: 'auto' } });
    return { version, path, replacedVersion: old };
  },

  async open_page(args) {
    // A demo-only scenario that lets the error toast of the page links be seen.
    if (params.open === 'page-failed') throw new DemoError('没有打开浏览器，请稍后再试。', 'io');
    note(`打开网页：${String(args.kind)}`);
    return null;
  },
};

/** Commands that reach the site with the user's login: they are the ones that find it expired. */
const NEEDS_LOGIN = new Set<string>([
  'refresh_account', 'list_groups', 'list_models', 'one_click', 'topup_info', 'topup_quote', 'topup_pay', 'redeem_code',
  'topup_records', 'usage', 'usage_logs', 'api_keys', 'api_key_create', 'api_key_update', 'api_key_models',
  'api_key_set_enabled', 'api_key_delete', 'api_key_reveal', 'claude_models', 'claude_setup',
]);

/** The site said the login is gone: the launcher forgets it, and the window goes back to log-in. */
function dropExpiredLogin(): never {
  loginExpired = false;
  logOut();
  throw new DemoError('登录已失效，请重新登录。', 'unauthorized');
}

// Commands not yet answered, on the root element as data-demo-pending: the browser tests wait for
// none before they judge a whole page, instead of guessing how long its reads take.
let pending = 0;
function countPending(change: number) {
  pending += change;
  document.documentElement.dataset.demoPending = String(pending);
}

declare global {
  interface Window {
    /** How often each command was asked, by name: the browser tests count what the screens ask. */
    __demoAsked?: Record<string, number>;
  }
}
const asked: Record<string, number> = {};
window.__demoAsked = asked;

export async function mockInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  const known = Object.prototype.hasOwnProperty.call(handlers, name);
  const handler = known ? (handlers[name as CommandName] as AnyHandler | undefined) : undefined;
  asked[name] = (asked[name] ?? 0) + 1;
  countPending(1);
  try {
    await sleep(known ? DEMO_DELAYS[name as CommandName] : 150);
    if (!handler) throw new DemoError('演示模式还没有这个功能。', 'unsupported');
    if (loginExpired && NEEDS_LOGIN.has(name)) dropExpiredLogin();
    return await handler(args ?? {});
  } finally {
    countPending(-1);
  }
}
