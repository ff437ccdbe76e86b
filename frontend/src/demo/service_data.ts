// Invented data of the demo back end for the account's groups, the model market, the service status
// page and support.

import type {
  CommunityLink, CurrencyView, GroupChoice, MarketModel, MarketView, PriceTier, StatusCheck, StatusModel, StatusPage,
} from '../api/types';

const LINE = 'Codex 专线';
const DEFAULT = '默认分组';

/** The site's one currency: prices and amounts in dollars. */
export const DEMO_CURRENCY: CurrencyView = { symbol: '$', rate: 1, tokens: false };

/** The account's groups: what list_groups answers, and the ones the key editor's checks accept. */
export const DEMO_GROUPS: GroupChoice[] = [
  { name: LINE, desc: 'Codex 专用，低延迟' },
  { name: DEFAULT, desc: '' },
];

function tokens(id: string, input: number, output: number, cache: number | null, groups: string[], description = ''): MarketModel {
  return {
    id, kind: 'tokens', input, output, cache, cacheWrite: cache === null ? null : input * 1.25, perCall: null,
    tiers: [], groups, description, codex: id.startsWith('gpt'),
  };
}

function tier(upTo: number | null, input: number, output: number, cache: number): PriceTier {
  return { upTo, input, output, cache, cacheWrite: null };
}

export const DEMO_MARKET: MarketView = {
  currency: DEMO_CURRENCY,
  groups: [
    { name: LINE, desc: '为 Codex 优化的线路', ratio: 0.8 },
    { name: DEFAULT, desc: '', ratio: 1 },
  ],
  vendors: [
    {
      name: 'GPT',
      models: [
        tokens('gpt-5.2-codex', 1.25, 10, 0.125, [LINE, DEFAULT], '为编程任务调过的模型，Codex 默认使用。'),
        tokens('gpt-5.2', 1.25, 10, 0.125, [LINE, DEFAULT]),
        tokens('gpt-5-mini', 0.25, 2, 0.025, [DEFAULT]),
        {
          id: 'gpt-image-1', kind: 'request', input: null, output: null, cache: null, cacheWrite: null, perCall: 0.04,
          tiers: [], groups: [DEFAULT], description: '图片生成，每张按次计费。', codex: false,
        },
      ],
    },
    {
      name: 'Claude',
      models: [
        tokens('claude-sonnet-4-5', 3, 15, 0.3, [LINE, DEFAULT], '长上下文，适合大型代码库。'),
        tokens('claude-opus-4-1', 15, 75, 1.5, [DEFAULT]),
        tokens('claude-haiku-4-5', 1, 5, 0.1, [LINE]),
      ],
    },
    {
      name: 'Gemini',
      models: [
        {
          id: 'gemini-2.5-pro', kind: 'tokens', input: 1.25, output: 10, cache: 0.31, cacheWrite: null, perCall: null,
          tiers: [tier(200_000, 1.25, 10, 0.31), tier(null, 2.5, 15, 0.625)],
          groups: [DEFAULT], description: '按单次输入长度分段计价。', codex: false,
        },
        tokens('gemini-2.5-flash', 0.3, 2.5, 0.075, [DEFAULT]),
      ],
    },
    {
      name: 'DeepSeek',
      models: [
        tokens('deepseek-v3.2', 0.28, 0.42, 0.028, [DEFAULT]),
        {
          id: 'deepseek-reasoner-x', kind: 'dynamic', input: null, output: null, cache: null, cacheWrite: null,
          perCall: null, tiers: [], groups: [DEFAULT], description: '', codex: false,
        },
      ],
    },
  ],
  modelCount: 11,
};

const LABELS: Record<string, string> = {
  operational: '正常', degraded: '响应较慢', timeout: '暂时无响应', outage: '暂不可用',
};

const CHECKS = 24;
const CHECK_EVERY_MS = 30 * 60_000;

/** A model's recent checks: all fine, except the statuses given at chosen positions (0 is oldest). */
function history(now: number, base: number, odd: Record<number, string>): StatusCheck[] {
  return Array.from({ length: CHECKS }, (_, i) => {
    const status = odd[i] ?? 'operational';
    const latency = status === 'timeout' || status === 'outage' ? null : base + ((i * 37) % 90) + (status === 'degraded' ? 2400 : 0);
    return {
      status, label: LABELS[status], latencyMs: latency,
      checkedAt: new Date(now - (CHECKS - 1 - i) * CHECK_EVERY_MS).toISOString(),
    };
  });
}

/** Uptime as the launcher computes it: operational and degraded checks over all counted ones. */
function uptime(checks: StatusCheck[]): number | null {
  const counted = checks.filter((c) => !['unchecked', 'unknown', 'stale'].includes(c.status));
  if (!counted.length) return null;
  const good = counted.filter((c) => c.status === 'operational' || c.status === 'degraded').length;
  return Math.round((1000 * good) / counted.length) / 10;
}

function model(id: string, now: number, base: number, odd: Record<number, string> = {}): StatusModel {
  const checks = history(now, base, odd);
  const last = checks[checks.length - 1];
  return {
    id, status: last.status, label: last.label, latencyMs: last.latencyMs, checkedAt: last.checkedAt,
    codex: id.startsWith('gpt'), history: checks, uptime: uptime(checks),
  };
}

export function demoStatusPage(now: number): StatusPage {
  const groups = [
    {
      id: 'claude', name: 'Claude',
      models: [model('claude-sonnet-4-5', now, 820), model('claude-opus-4-1', now, 1300, { 23: 'degraded', 22: 'degraded' })],
    },
    {
      id: 'gpt', name: 'GPT',
      // Fine now, but one check an hour ago timed out: still worth a look.
      models: [model('gpt-5.2', now, 640), model('gpt-5.2-codex', now, 590, { 21: 'timeout' })],
    },
    { id: 'gemini', name: 'Gemini', models: [model('gemini-2.5-pro', now, 910), model('gemini-2.5-flash', now, 420)] },
    {
      id: 'deepseek', name: 'DeepSeek',
      models: [model('deepseek-v3.2', now, 700, { 3: 'outage', 4: 'outage', 23: 'outage' })],
    },
  ];
  return {
    overallStatus: 'degraded', overallLabel: '部分模型异常', overallMessage: '',
    generatedAt: new Date(now).toISOString(), groups,
    models: groups.flatMap((g) => g.models).filter((m) => m.codex), fetchedAt: now,
  };
}

export const DEMO_COMMUNITIES: CommunityLink[] = [
  { name: '官方 QQ 群', desc: '使用问题、线路公告和新模型上线消息', url: 'https://qm.qq.com/q/QiroDemo01' },
];
