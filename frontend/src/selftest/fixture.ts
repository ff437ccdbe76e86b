// What the test world holds, as the steps expect to see it. The world is the real-window test's
// fake site, shop, status page, release store and update server (tests/window/fake_world); a plan
// is only run against it, so the two must agree.

/** One model of the status page: its last checks, oldest first, one letter each (O operational,
 * D degraded, T timeout, X outage, U unchecked). Check i of an operational model took
 * 300 + 17 × i ms, a degraded one 2600 ms; the others have no time. */
export interface StatusFixture {
  id: string;
  checks: string;
  uptime: string;
}

export const FIXTURE = {
  /** The password the site refuses. */
  wrongPassword: 'selftest-wrong-password',

  /** The cloud-drive mirror of the release store. */
  mirror: { label: '夸克网盘', code: 'qr42' },

  /** The Claude models of the groups, in the order the pickers list them. */
  claudeModels: ['claude-opus-4-1', 'claude-sonnet-4-5'],
  sonnet: 'claude-sonnet-4-5',
  opus: 'claude-opus-4-1',

  status: {
    minModels: 5,
    groups: ['Claude', 'GPT', 'Gemini'],
    compared: [
      { id: 'gpt-5', checks: 'OOOOOUOOOOOO', uptime: '100%' },
      { id: 'gpt-5-mini', checks: 'OOOOOOOOOTOO', uptime: '91.7%' },
      { id: 'claude-opus-4-1', checks: 'OOOOOOOOOOOO', uptime: '100%' },
      { id: 'claude-sonnet-4-5', checks: 'OOOOODOOOOOD', uptime: '100%' },
    ] as StatusFixture[],
    attention: ['gpt-5-mini', 'claude-sonnet-4-5'],
  },

  market: {
    columns: ['输入', '输出', '缓存命中', '缓存创建'],
    vendors: ['OpenAI', 'Anthropic', 'Google'],
    modelCount: 7,
    /** Prices per million tokens as the rows show them: input, output, cache read, cache write. */
    prices: {
      'gpt-5': ['$1.25', '$10.00', '$0.125', '—'],
      'gpt-5-mini': ['$0.25', '$2.00', '$0.025', '—'],
      'claude-opus-4-1': ['$15.00', '$75.00', '$1.50', '$18.75'],
      'claude-sonnet-4-5': ['$3.00', '$15.00', '$0.30', '$3.75'],
    } as Record<string, string[]>,
    tiered: 'claude-sonnet-4-5',
    tiers: ['单次输入不超过 20 万 tokens', '单次输入超过 20 万 tokens'],
    perCall: { id: 'gpt-image-1', price: '$0.04' },
    search: 'CLAUDE',
  },

  keys: {
    name: '自测密钥',
    badAmount: '1.234',
    amount: '12.5',
    remaining: '剩余 $12.50',
    expiry: '1 个月',
    limit: 'gpt-5',
    badIps: '300.1.2.3',
    ips: '203.0.113.0/24\n198.51.100.7',
  },

  community: '官方 QQ 群',
  announcement: '假站公告：Claude 线路扩容完成。',

  shop: {
    cards: 4,
    categories: ['会员', 'Team'],
    card: { title: 'Plus 月卡', tag: '1 个月', price: '¥25', stock: '库存充足', category: '会员' },
    broken: { title: 'Team', letter: 'T' },
    soldOut: 'Pro 年卡',
  },

  logs: {
    firstPage: 50,
    today: { total: 57, cost: '$1.14' },
    week: { total: 62, cost: '$2.14' },
    /** The key name under each row's time. */
    key: 'selftest-key',
    ip: '203.0.113.9',
    details: {
      概览: [['请求 ID', 'req-selftest-000'], ['模型', 'gpt-5'], ['方式', '流式'], ['用时', '3 秒（首字 1.5 秒）']],
      'Token 明细': [['输入', '12,000'], ['输出', '678'], ['缓存读取', '2,048'], ['输出速度', '226 tokens / 秒']],
      计费详情: [['计费方式', '按量计费'], ['输入单价', '$2.50 / 百万'], ['输出单价', '$10.00 / 百万'], ['总费用', '$0.02']],
    } as Record<string, [string, string][]>,
  },

  wallet: {
    today: '$1.14',
    week: '$2.14',
    amounts: ['$10', '$20', '$50', '$100'],
    methods: ['支付宝', '微信支付'],
    topUp: { pill: '$100', amount: 100, quote: '730.00' },
    tooMuch: { amount: '4295', message: '单笔上限为 4000' },
    wrongCode: 'SELFTEST-WRONG',
    code: 'SELFTEST-FIVE',
    codeAdds: 5,
  },
};

/** Every model of the status page, in the order of its groups when the model in use is opus. */
export const STATUS_MODELS = ['claude-opus-4-1', 'claude-sonnet-4-5', 'gpt-5', 'gpt-5-codex', 'gpt-5-mini', 'gemini-2.5-pro'];

const CHECK_LABELS: Record<string, string> = { O: '正常', D: '响应较慢', T: '暂时无响应', X: '暂不可用', U: '待检测' };

/** How each check's bar ends its tooltip: the label and, with a time, " · " and the time. */
export function expectedChecks(fx: StatusFixture): string[] {
  return Array.from(fx.checks).map((letter, i) => {
    const label = CHECK_LABELS[letter] ?? '状态待确认';
    if (letter === 'O') return `${label} · ${300 + 17 * i} ms`;
    if (letter === 'D') return `${label} · 2.6 秒`;
    return label;
  });
}

/** What the i-th newest request of today shows in the log's columns after its time: model and
 * mode, tokens and cache, duration and first token, price summary, cost. */
export function expectedLogRow(i: number): string[] {
  const model = i % 2 === 0 ? 'gpt-5' : 'claude-sonnet-4-5';
  const input = (12000 + i).toString().replace(/\B(?=(\d{3})+$)/g, ',');
  return [`${model} 流式 · 226 t/s`, `${input} / 678 缓存 ↓2,048`, '3 秒 首字 1.5 秒', '$2.50 / $10.00', '$0.02'];
}
