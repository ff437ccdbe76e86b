// Demo back end: answers the page's commands from invented data held in memory, so the interface
// runs in a plain browser. Loaded only outside the desktop shell; it never touches the network.

import { previewParams as params } from '../api/api';
import { DEMO_WRONG_PASSWORD as WRONG_PASSWORD } from '../preview';
import type { ArgsOf, CommandName, EventName, Events, ResultOf } from '../api/contract';
import { billingHandlers } from './billing_data';
import { keyHandlers } from './keys';
import type { Announcement, StateView, UpdateInfo } from '../api/types';
import { DEMO_COMMUNITIES, DEMO_MARKET, demoStatusPage } from './service_data';
import { claudeDemoHandlers } from './claude_demo';

/** The demo's commands, each typed by the contract: a wrong answer shape fails the type check. */
type Handlers = { [N in CommandName]?: (args: ArgsOf<N>) => Promise<ResultOf<N>> };
type AnyHandler = (args: Record<string, unknown>) => Promise<unknown>;

class DemoError {
  constructor(
    readonly message: string,
    readonly code: string,
  ) {}
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const forever = () => new Promise<never>(() => {});
const copy = <T>(v: T): T => structuredClone(v);
const note = (action: string) => console.info(`[假内核] ${action}`);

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
/** The second-factor codes the demo refuses or treats as expired. */
const WRONG_CODE = '000000';
const EXPIRED_CODE = '999999';

const scenario = params.demo;
const loggedOutAtStart = scenario === 'signedout' || scenario === 'need2fa';

function account(balance: number) {
  return { ...DEMO_USER, group: 'default', balanceText: `$${balance.toFixed(2)}`, balance, syncedAt: Date.now() };
}

function initialState(): StateView {
  const balance = scenario === 'zero' ? 0 : 14.99;
  const installed = scenario !== 'nocodex';
  const managed = scenario !== 'unconfigured' && scenario !== 'nocodex';
  return {
    version: '0.1.0',
    platform: params.platform,
    canInstall: params.platform === 'macos' || params.platform === 'windows',
    sandbox: params.sandbox === '1',
    loggedIn: !loggedOutAtStart,
    account: loggedOutAtStart ? null : account(balance),
    site: { systemName: 'Qiro API', origin: DEMO_ORIGIN, docsUrl: `${DEMO_ORIGIN}/docs`, registerEnabled: true },
    codex: {
      installed,
      path: installed ? '/Applications/Codex.app' : null,
      version: installed ? (params.codex === 'latest' ? '26.1.3' : '26.1.2') : null,
      running: scenario === 'restart',
      needsRestart: scenario === 'restart',
      source: installed ? 'auto' : null,
    },
    config: {
      managed,
      group: managed ? 'Codex 专线' : null,
      model: managed ? 'gpt-5.2-codex' : null,
      effort: managed ? 'high' : null,
      chinese: true,
      keyHint: managed ? 'sk-…7f3a' : null,
      configPath: '/Users/demo/.codex/config.toml',
      appliedAt: managed ? Math.floor(Date.now() / 1000) - 3600 : null,
      backupDir: null,
      otherAccount: false,
      modelUnsupported: false,
      viaBridge: false,
      bridgeRunning: false,
      bridgeError: null,
    },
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
const seenAnnouncements = new Set<string>();

function setState(next: StateView): StateView {
  state = next;
  emit('state-changed', state);
  return copy(state);
}

function logIn(): StateView {
  pendingSecondFactor = false;
  return setState({ ...state, loggedIn: true, account: account(scenario === 'zero' ? 0 : 14.99), lastUsername: null });
}

// ---- fixtures --------------------------------------------------------------------------------

const ANNOUNCEMENTS: Omit<Announcement, 'isNew'>[] = [
  { id: 'a1'.padEnd(64, '0'), date: '2026-12-10', content: '演示公告：Claude 线路扩容完成。', extra: null, kind: 'success' },
  { id: 'a2'.padEnd(64, '0'), date: '2026-12-02', content: '演示公告：12 月 20 日凌晨例行维护。', extra: null, kind: 'warning' },
  { id: 'a3'.padEnd(64, '0'), date: '2026-11-18', content: '演示公告：新用户指南已更新。', extra: null, kind: 'default' },
];

const UPDATE: UpdateInfo = { version: '0.8.0', current: '0.1.0', notes: '1. 演示更新说明一\n2. 演示更新说明二' };
const UPDATE_TOTAL = 5_900_000;

// ---- commands --------------------------------------------------------------------------------

const handlers: Handlers = {
  ...billingHandlers({ state: () => state, setState }),
  ...keyHandlers,
  // Claude Code, diagnosis; the handlers written out below take precedence over these.
  ...claudeDemoHandlers({
    state: () => state,
    open: params.open,
    sleep,
    fail: (message, code) => new DemoError(message, code),
  }),

  async get_state() {
    await sleep(300);
    return copy(state);
  },

  async login(args) {
    await sleep(700);
    const username = String(args.username ?? '');
    const password = String(args.password ?? '');
    if (!username || !password) throw new DemoError('请输入用户名和密码', 'bad_request');
    if (password === WRONG_PASSWORD) throw new DemoError('用户名或密码错误', 'invalid_credentials');
    if (scenario === 'need2fa') {
      pendingSecondFactor = true;
      return { kind: 'need2fa' };
    }
    logIn();
    return { kind: 'ok' };
  },

  async login_2fa(args) {
    await sleep(600);
    const code = String(args.code ?? '');
    if (!pendingSecondFactor || code === EXPIRED_CODE) {
      pendingSecondFactor = false;
      throw new DemoError('验证已过期，请重新输入密码登录。', 'need_login');
    }
    if (code.length < 6 || code === WRONG_CODE) throw new DemoError('验证码不正确', 'invalid_2fa');
    logIn();
    return { kind: 'ok' };
  },

  async logout() {
    await sleep(300);
    const username = state.account?.username ?? null;
    setState({ ...state, loggedIn: false, account: null, lastUsername: username });
    return null;
  },

  async refresh_account() {
    await sleep(600);
    if (!state.loggedIn) throw new DemoError('请先登录', 'need_login');
    const line = scenario === 'linefail' ? state.line : { ok: true, latencyMs: 60 + Math.floor(Math.random() * 60), message: null };
    return setState({ ...state, line });
  },

  async check_update() {
    await sleep(600);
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
    await sleep(400);
    if (params.news === 'off') return [];
    return ANNOUNCEMENTS.map((a, i) => ({ ...a, isNew: i < 2 && !seenAnnouncements.has(a.id) }));
  },

  async mark_announcements_seen(args) {
    await sleep(150);
    const ids = Array.isArray(args.ids) ? args.ids : [];
    for (const id of ids) if (typeof id === 'string') seenAnnouncements.add(id);
    return null;
  },

  async service_status() {
    await sleep(500);
    if (scenario === 'linefail') throw new DemoError('服务状态暂时读不到，稍后会自动重试。', 'network');
    return demoStatusPage(Date.now());
  },

  async market() {
    await sleep(500);
    if (scenario === 'linefail') throw new DemoError('网络连接失败，请检查网络后重试。', 'network');
    return copy(DEMO_MARKET);
  },

  async communities() {
    await sleep(200);
    return params.group === 'off' ? [] : copy(DEMO_COMMUNITIES);
  },

  async open_community(args) {
    await sleep(200);
    note(`打开加群页面：${String(args.url)}`);
    return !state.sandbox;
  },

  async release_info() {
    await sleep(200);
    const codex = params.remote === 'on' ? { version: '26.1.3', file: 'Codex-26.1.3.dmg', sizeBytes: 212_000_000 } : null;
    const mirror =
      params.mirror === 'none' ? null : { label: '演示网盘', code: params.mirror === 'nocode' ? null : 'qiro' };
    const newer = !!codex && state.codex.installed && state.codex.version !== codex.version;
    return { codex, codexIsNewer: newer, mirror };
  },

  async codex_packages() {
    await sleep(200);
    if (params.pkg === 'off') return [];
    const name = 'Codex-26.1.2.dmg';
    return [{ path: `/Users/demo/Downloads/${name}`, name, sizeBytes: 208_000_000, kind: 'dmg', source: 'bundled' }];
  },

  async open_page(args) {
    await sleep(150);
    // A demo-only scenario that lets the error toast of the page links be seen.
    if (params.open === 'page-failed') throw new DemoError('没有打开浏览器，请稍后再试。', 'io');
    note(`打开网页：${String(args.kind)}`);
    return null;
  },
};

export async function mockInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  const known = Object.prototype.hasOwnProperty.call(handlers, name);
  const handler = known ? (handlers[name as CommandName] as AnyHandler | undefined) : undefined;
  if (!handler) {
    await sleep(150);
    throw new DemoError('演示模式还没有这个功能。', 'unsupported');
  }
  return handler(args ?? {});
}
