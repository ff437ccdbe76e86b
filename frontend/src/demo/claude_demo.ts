// The demo back end's Claude Code and diagnosis commands (the groups are the key editor's). The query parameter "claude" picks the
// start: "nocli" (no tool found), "ready" (configured with a Claude model), "other" (pointing at
// another relay), otherwise not configured.

import type { ClaudeModel, ClaudeStatus, DiagnoseItem, StateView } from '../api/types';
import { DemoError, note, requireLogin, type Handlers } from './handler';

export interface DemoContext {
  state: () => StateView;
  open: string;
  /** False once the site has dropped the login (the diagnosis reports it and leaves it to others). */
  loginAccepted: () => boolean;
}

const CLAUDE_PATH = '/Users/demo/.local/bin/claude';
const SETTINGS_PATH = '/Users/demo/.claude/settings.json';

const CLAUDE_MODELS: Record<string, ClaudeModel[]> = {
  'Codex 专线': [
    { id: 'claude-opus-4-5', recommended: false, native: true, vendor: 'Claude', preferred: false },
    { id: 'claude-sonnet-4-5', recommended: true, native: true, vendor: 'Claude', preferred: true },
    { id: 'gpt-5.2-codex', recommended: false, native: false, vendor: 'GPT', preferred: true },
  ],
  默认分组: [
    { id: 'claude-sonnet-4-5', recommended: true, native: true, vendor: 'Claude', preferred: true },
    { id: 'claude-haiku-4-5', recommended: false, native: true, vendor: 'Claude', preferred: false },
    { id: 'gemini-3-pro', recommended: false, native: false, vendor: 'Gemini', preferred: true },
    { id: 'deepseek-v3.2', recommended: false, native: false, vendor: 'DeepSeek', preferred: true },
  ],
};

function initialClaude(start: string | null, otherAccount = false): ClaudeStatus {
  const ready = start === 'ready';
  return {
    cliPath: start === 'nocli' ? null : CLAUDE_PATH,
    managed: ready,
    invalid: false,
    otherUrl: start === 'other' ? 'https://other-relay.example.net/v1' : null,
    group: ready ? 'Codex 专线' : null,
    model: ready ? 'claude-sonnet-4-5' : null,
    keyHint: ready ? 'sk-…9c2e' : null,
    configPath: SETTINGS_PATH,
    appliedAt: ready ? Date.now() - 3_600_000 : null,
    backupDir: null,
    otherAccount: ready && otherAccount,
  };
}

function diagnosis(state: StateView, loginAccepted: boolean): DiagnoseItem[] {
  const items: DiagnoseItem[] = [];
  const line = state.line;
  items.push(
    line.ok
      ? { key: 'site', title: '连接网站', status: 'ok', detail: `正常（${line.latencyMs ?? 86} ms）` }
      : { key: 'site', title: '连接网站', status: 'fail', detail: line.message ?? '连不上网站' },
  );
  if (!state.loggedIn) {
    items.push({ key: 'login', title: '登录状态', status: 'warn', detail: '未登录' });
  } else if (!line.ok) {
    items.push({ key: 'login', title: '登录状态', status: 'skip', detail: '无法连接网站，暂未检查' });
  } else if (!loginAccepted) {
    items.push({ key: 'login', title: '登录状态', status: 'fail', detail: '登录已失效，请重新登录。' });
  } else {
    items.push({ key: 'login', title: '登录状态', status: 'ok', detail: '已登录' });
    const balance = state.account?.balance ?? 0;
    const text = state.account?.balanceText ?? '$0.00';
    items.push(
      balance <= 0
        ? { key: 'balance', title: '账户余额', status: 'fail', detail: `余额 ${text}，请先充值` }
        : { key: 'balance', title: '账户余额', status: 'ok', detail: text },
    );
  }
  const codex = state.codex;
  items.push(
    codex.installed
      ? { key: 'codex', title: 'Codex 桌面版', status: 'ok', detail: codex.version ? `已安装（版本 ${codex.version}）` : '已安装' }
      : { key: 'codex', title: 'Codex 桌面版', status: 'fail', detail: '未找到。请先安装，或在“安装与更新”中手动选择位置' },
  );
  const config = state.config;
  const model = config.model ?? '';
  if (!config.managed) {
    items.push({ key: 'config', title: 'Codex 配置', status: 'warn', detail: '尚未配置，请执行一键配置' });
    items.push({ key: 'key', title: '密钥和模型', status: 'skip', detail: '完成配置后检查' });
    return items;
  }
  items.push(
    config.viaBridge && !config.bridgeRunning
      ? { key: 'config', title: 'Codex 配置', status: 'fail', detail: '本机转换服务未运行，请重新打开 Qiro。' }
      : config.modelUnsupported
        ? { key: 'config', title: 'Codex 配置', status: 'fail', detail: `当前模型 ${model} 需通过本机转换使用，请重新执行一键配置。` }
      : {
          key: 'config', title: 'Codex 配置', status: 'ok',
          detail: config.viaBridge ? `已配置（模型 ${model}，本机转换运行中）` : `已配置（模型 ${model}）`,
        },
  );
  items.push(
    line.ok
      ? { key: 'key', title: '密钥和模型', status: 'ok', detail: `密钥有效，${model} 可用` }
      : { key: 'key', title: '密钥和模型', status: 'skip', detail: '无法连接网站，暂未检查' },
  );
  return items;
}

export function claudeDemoHandlers(ctx: DemoContext): Handlers {
  let claude = initialClaude(new URLSearchParams(window.location.search).get('claude'), ctx.open === 'other-account');
  const copy = () => structuredClone(claude);
  return {
    async claude_status() {
      return copy();
    },
    async claude_models(args) {
      requireLogin(ctx.state());
      return structuredClone(CLAUDE_MODELS[args.group] ?? []);
    },
    async claude_setup(args) {
      requireLogin(ctx.state());
      if (ctx.open === 'claude-fail') {
        throw new DemoError(`所选分组不包含模型 ${args.model}，请更换模型或分组。`, 'model_unavailable');
      }
      const before = claude.managed || claude.otherUrl !== null;
      const backupDir = before ? '/Users/demo/Library/Application Support/Qiro/backups/20261213-101500Z-a1b2c3' : null;
      const createdKey = claude.keyHint === null;
      claude = {
        ...claude, managed: true, invalid: false, otherUrl: null, group: args.group, model: args.model,
        keyHint: claude.keyHint ?? 'sk-…9c2e', appliedAt: Date.now(), backupDir, otherAccount: false,
      };
      return { createdKey, backupDir, rebuilt: false, cliFound: claude.cliPath !== null };
    },
    async claude_remove() {
      const was = claude.managed;
      claude = { ...initialClaude(claude.cliPath === null ? 'nocli' : null) };
      return was;
    },
    async diagnose() {
      return diagnosis(ctx.state(), ctx.loginAccepted());
    },
    async open_logs() {
      note('打开日志文件夹');
      return null;
    },
  };
}
