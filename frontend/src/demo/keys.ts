// Demo back end of the API keys page: five invented keys held in memory (the second account has
// one of its own), the editor's model list and currency, with the back end's checks and messages.
// The editor's groups are the workbench's (DEMO_GROUPS, which mock.ts answers list_groups with).

import { previewParams as params } from '../api/mode';
import type { ArgsOf, ResultOf } from '../api/contract';
import type { ApiKeyInput, ApiKeyView, KeyEditorModel } from '../api/types';
import { nowSecs } from '../lib/format';
import { DemoError } from './handler';
import { DEMO_CURRENCY, DEMO_GROUPS } from './service_data';

type KeyCommand =
  | 'api_keys' | 'api_key_create' | 'api_key_update' | 'api_key_models' | 'currency'
  | 'api_key_set_enabled' | 'api_key_delete' | 'api_key_reveal';
type KeyHandlers = { [N in KeyCommand]: (args: ArgsOf<N>) => Promise<ResultOf<N>> };

const MODELS: Record<string, string[]> = {
  'Codex 专线': ['gpt-5.2-codex', 'gpt-5.2', 'gpt-5-mini', 'gpt-image-1'],
  默认分组: ['gpt-5.2', 'gpt-5-mini', 'claude-sonnet-4-5', 'claude-opus-4-5', 'gemini-2.5-pro', 'deepseek-v3.2',
    'glm-4.6', 'kimi-k2', 'grok-4', 'text-embedding-3-large'],
};

const VENDORS: [string, string][] = [
  ['gpt', 'GPT'], ['claude', 'Claude'], ['gemini', 'Gemini'], ['grok', 'Grok'], ['deepseek', 'DeepSeek'], ['glm', 'GLM'],
  ['kimi', 'Kimi'],
];
const vendorOf = (id: string) => VENDORS.find(([prefix]) => id.startsWith(prefix))?.[1] ?? '其他';

/** A demo key's full text, made from its id: nothing secret is stored. */
const fullKey = (id: number) => `sk-demo${String(id).padStart(4, '0')}qiro7f3a${(id * 7919).toString(36).padStart(6, 'k')}`;

/** With keys "bidi" this key's hint holds a right-to-left override, as a site's masked key might. */
const TURNED_HINT_KEY = 38;

function hintOf(id: number): string {
  const body = fullKey(id).slice(3);
  const tail = body.slice(-4);
  const turned = params.keys === 'bidi' && id === TURNED_HINT_KEY;
  return `sk-${body.slice(0, 4)}…${turned ? `${tail.slice(0, 2)}\u202E${tail.slice(2)}` : tail}`;
}

const money = (dollars: number) => `$${Math.max(dollars, 0).toFixed(2)}`;

/** With open "keys-slow" a key's switch and deletion take effect at once and answer this much later. */
const SLOW_ANSWER_MS = 3000;
const answerLate = () =>
  params.open === 'keys-slow' ? new Promise<void>((resolve) => setTimeout(resolve, SLOW_ANSWER_MS)) : Promise.resolve();

interface DemoKey {
  id: number;
  name: string;
  group: string;
  enabled: boolean;
  unlimited: boolean;
  amount: number;
  used: number;
  createdAt: number;
  lastUsedAt: number;
  expiresAt: number | null;
  own: boolean;
  inUse: boolean;
  modelLimits: string[];
  allowIps: string;
  crossGroupRetry: boolean;
}

function initialKeys(): DemoKey[] {
  if (params.keys === 'off') return [];
  const now = nowSecs();
  const base = { unlimited: true, amount: 0, modelLimits: [], allowIps: '', crossGroupRetry: false, own: false, inUse: false };
  return [
    { ...base, id: 41, name: 'Qiro 客户端自动创建，请勿删除！', group: 'Codex 专线', enabled: true, used: 3.21,
      createdAt: now - 86400 * 20, lastUsedAt: now - 300, expiresAt: null, own: true, inUse: true },
    { ...base, id: 38, name: '脚本专用', group: '默认分组', enabled: true, unlimited: false, amount: 12.5, used: 7.5,
      createdAt: now - 86400 * 40, lastUsedAt: now - 86400 * 3, expiresAt: now + 86400 * 30,
      modelLimits: ['gpt-5.2', 'claude-sonnet-4-5'], allowIps: '192.0.2.0/24\n198.51.100.0/24' },
    { ...base, id: 33, name: 'Qiro 客户端自动创建，请勿删除！', group: '默认分组', enabled: true, used: 0.42,
      createdAt: now - 86400 * 60, lastUsedAt: now - 86400 * 45, expiresAt: null, own: true },
    { ...base, id: 21, name: '旧笔记本', group: '默认分组', enabled: false, used: 1.08, createdAt: now - 86400 * 120,
      lastUsedAt: 0, expiresAt: null },
    // Named on the site, longer than a new name may be: the list cuts it to 60 characters.
    { ...base, id: 17, name: 'nightly-integration-pipeline-build-server-shared-by-the-platform-team',
      group: '默认分组', enabled: true, used: 0.3, createdAt: now - 86400 * 200, lastUsedAt: now - 86400 * 7,
      expiresAt: null },
  ];
}

/** The demo's second account: one key of its own. */
function otherAccountKeys(): DemoKey[] {
  const now = nowSecs();
  return [
    { id: 45, name: '另一个账号的密钥', group: '默认分组', enabled: true, unlimited: true, amount: 0, used: 0.9,
      createdAt: now - 86400 * 10, lastUsedAt: now - 3600, expiresAt: null, own: false, inUse: false, modelLimits: [],
      allowIps: '', crossGroupRetry: false },
  ];
}

const firstAccountKeys = initialKeys();
const secondAccountKeys = otherAccountKeys();
const keysOf = (otherAccount: boolean) => (otherAccount ? secondAccountKeys : firstAccountKeys);
let nextId = 50;

function view(k: DemoKey): ApiKeyView {
  const now = nowSecs();
  const status: ApiKeyView['status'] = !k.enabled
    ? 'disabled'
    : k.expiresAt !== null && k.expiresAt <= now
      ? 'expired'
      : !k.unlimited && k.amount <= 0
        ? 'exhausted'
        : 'enabled';
  return {
    id: k.id, name: [...k.name].slice(0, 60).join(''), fullName: k.name, group: k.group, hint: hintOf(k.id), status, unlimited: k.unlimited,
    remaining: k.unlimited ? '' : money(k.amount), used: money(k.used), createdAt: k.createdAt,
    lastUsedAt: k.lastUsedAt > k.createdAt ? k.lastUsedAt : 0, expiresAt: k.expiresAt, own: k.own, inUse: k.inUse,
    restricted: k.modelLimits.length > 0 || k.allowIps.trim() !== '', amount: k.unlimited ? 0 : k.amount,
    modelLimits: [...k.modelLimits], allowIps: k.allowIps.trim(), crossGroupRetry: k.crossGroupRetry,
  };
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
const IPV6 = /^[0-9a-f:.]+$/i;

function checkInput(input: ApiKeyInput, existing?: DemoKey): void {
  const name = input.name.trim();
  if (!name) throw new DemoError('请输入密钥名称。', 'invalid_input');
  // An edited key's own name is taken unchanged, however long the site let it be.
  if (name !== existing?.name.trim() && new TextEncoder().encode(name).length > 50) {
    throw new DemoError('名称过长（最多 16 个汉字或 50 个英文字符）。', 'invalid_input');
  }
  if (!DEMO_GROUPS.some((g) => g.name === input.group) && existing?.group !== input.group) {
    throw new DemoError('所选分组当前不可用，请重新选择。', 'not_found');
  }
  if (input.expiresAt !== null && input.expiresAt !== existing?.expiresAt && input.expiresAt <= nowSecs() + 30) {
    throw new DemoError('过期时间需晚于当前时间。', 'invalid_input');
  }
  for (const piece of input.allowIps.split(/[\s,，;]+/).filter(Boolean)) {
    const [address, prefix] = piece.split('/', 2);
    const v4 = IPV4.test(address);
    if (!v4 && !(address.includes(':') && IPV6.test(address))) {
      throw new DemoError(`IP 白名单里的“${[...piece].slice(0, 40).join('')}”格式不正确。`, 'invalid_input');
    }
    if (piece.includes('/') && !(/^\+?\d+$/.test(prefix) && Number(prefix) <= (v4 ? 32 : 128))) {
      throw new DemoError(`IP 白名单里的“${[...piece].slice(0, 40).join('')}”网段写法不正确。`, 'invalid_input');
    }
  }
}

const normalizedIps = (text: string) => [...new Set(text.split(/[\s,，;]+/).filter(Boolean))].join('\n');

function settings(input: ApiKeyInput) {
  return {
    name: input.name.trim(),
    group: input.group,
    unlimited: input.unlimited,
    amount: input.unlimited ? 0 : input.amount,
    expiresAt: input.expiresAt,
    modelLimits: [...new Set(input.modelLimits.map((m) => m.trim()).filter(Boolean))],
    allowIps: normalizedIps(input.allowIps),
    crossGroupRetry: input.group === 'auto' && input.crossGroupRetry,
  };
}

function find(keys: DemoKey[], id: number): DemoKey {
  const key = keys.find((k) => k.id === id);
  if (!key) throw new DemoError('令牌不存在', 'server');
  return key;
}

const SUFFIX = 'abcdefghijklmnopqrstuvwxyz0123456789';
const suffix = () => Array.from({ length: 6 }, () => SUFFIX[Math.floor(Math.random() * SUFFIX.length)]).join('');

/** The key commands, on the second account's keys while `otherAccount` says it is logged in. */
export const keyHandlers = (otherAccount: () => boolean): KeyHandlers => ({
  async api_keys() {
    if (params.open === 'keys-error') throw new DemoError('网站暂时出了点问题，请稍后重试。', 'server');
    return keysOf(otherAccount()).map(view);
  },

  async api_key_create({ input }) {
    const keys = keysOf(otherAccount());
    checkInput(input);
    const count = input.count ?? 1;
    if (!(count >= 1 && count <= 20)) throw new DemoError('一次最多创建 20 个。', 'invalid_input');
    const fields = settings(input);
    const now = nowSecs();
    for (let i = 0; i < count; i++) {
      const name = i === 0 ? fields.name : `${fields.name}-${suffix()}`;
      keys.unshift({ ...fields, name, id: nextId++, enabled: true, used: 0, createdAt: now, lastUsedAt: 0, own: false,
        inUse: false });
    }
    return count;
  },

  async api_key_update({ id, input }) {
    const key = keysOf(otherAccount()).find((k) => k.id === id);
    if (!key) throw new DemoError('该密钥已不存在，请刷新后重试。', 'not_found');
    checkInput(input, key);
    Object.assign(key, settings(input));
    return null;
  },

  async api_key_models({ group }): Promise<KeyEditorModel[]> {
    return (MODELS[group] ?? []).map((id) => ({ id, vendor: vendorOf(id) }));
  },

  async currency() {
    return { ...DEMO_CURRENCY };
  },

  async api_key_set_enabled({ id, enabled }) {
    find(keysOf(otherAccount()), id).enabled = enabled;
    await answerLate();
    return null;
  },

  async api_key_delete({ id }) {
    const keys = keysOf(otherAccount());
    keys.splice(keys.indexOf(find(keys, id)), 1);
    await answerLate();
    return null;
  },

  async api_key_reveal({ id }) {
    find(keysOf(otherAccount()), id);
    return fullKey(id);
  },
});
