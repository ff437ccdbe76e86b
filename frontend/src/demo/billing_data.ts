// The demo back end's wallet, usage log and shop: invented orders, requests and products held in
// memory. A demo payment arrives by itself a while after the order, as a real one would after the
// user paid in the browser.

import { previewParams as params } from '../api/mode';
import type { ArgsOf, CommandName, ResultOf } from '../api/contract';
import type { ShopView, StateView, TopupInfo, TopupRecord, UsageLogRow } from '../api/types';

type Handlers = { [N in CommandName]?: (args: ArgsOf<N>) => Promise<ResultOf<N>> };

export interface BillingDemoHost {
  state: () => StateView;
  setState: (next: StateView) => StateView;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const fail = (message: string, code: string) => ({ message, code });
const nowSecs = () => Math.floor(Date.now() / 1000);
const note = (action: string) => console.info(`[假内核] ${action}`);

/** How long after the order a demo payment arrives. */
export const DEMO_ARRIVAL_MS = 20_000;
/** The one redeem code the demo accepts (once). */
export const DEMO_REDEEM_CODE = 'QIRO-DEMO-2026';

const PRICE_PER_UNIT = 7.3;

const TOPUP_INFO: TopupInfo = {
  online: true,
  redemption: true,
  minAmount: 1,
  maxAmount: 4000,
  amountOptions: [10, 20, 50, 100, 200, 500],
  methods: [
    { id: 'alipay', name: '支付宝', minAmount: null },
    { id: 'wxpay', name: '微信支付', minAmount: 20 },
  ],
  discounts: [
    [100, 0.95],
    [500, 0.9],
  ],
  currency: { symbol: '$', rate: 1, tokens: false },
};

function price(amount: number): string {
  const factor = TOPUP_INFO.discounts.find(([a]) => a === amount)?.[1] ?? 1;
  return (amount * PRICE_PER_UNIT * factor).toFixed(2);
}

const LOG_MODELS = ['gpt-5.2-codex', 'claude-sonnet-4-5', 'gpt-5-mini'];
const LOG_KEYS = ['Codex 一键配置', '我的脚本'];

function logRow(i: number, at: number): UsageLogRow {
  const model = LOG_MODELS[i % LOG_MODELS.length];
  const keyName = LOG_KEYS[i % 5 === 0 ? 1 : 0];
  const input = 1200 + ((i * 733) % 9000);
  const output = 80 + ((i * 211) % 1500);
  const cache = i % 3 === 0 ? 1024 * (1 + (i % 4)) : 0;
  const seconds = 1 + (i % 14);
  const stream = i % 4 !== 3;
  const cost = `$${(0.0007 * (1 + (i % 9))).toFixed(4)}`;
  const speed = Math.round(output / seconds);
  const firstMs = stream ? 400 + ((i * 97) % 2400) : null;
  return {
    at,
    model,
    keyName,
    group: 'default',
    inputTokens: input,
    outputTokens: output,
    cacheTokens: cache,
    cost,
    seconds,
    firstMs,
    stream,
    writeTokens: i % 7 === 0 ? 256 : 0,
    speed,
    summary: model.startsWith('claude') ? '$6.00 / $30.00' : '$2.50 / $20.00',
    sections: [
      {
        title: '概览',
        rows: [
          { label: '请求 ID', value: `req-demo-${1000 + i}` },
          { label: '模型', value: model },
          { label: '密钥', value: keyName },
          { label: '分组', value: 'default' },
          { label: '方式', value: stream ? '流式' : '非流式' },
          { label: '用时', value: `${seconds} 秒${firstMs ? `（首字 ${(firstMs / 1000).toFixed(1).replace(/\.0$/, '')} 秒）` : ''}` },
        ],
      },
      {
        title: 'Token 明细',
        rows: [
          { label: '输入', value: input.toLocaleString('en-US') },
          { label: '输出', value: output.toLocaleString('en-US') },
          ...(cache ? [{ label: '缓存读取', value: cache.toLocaleString('en-US') }] : []),
          { label: '输出速度', value: `${speed} tokens / 秒` },
        ],
      },
      {
        title: '计费详情',
        rows: [
          { label: '计费方式', value: '按量计费' },
          { label: '输入单价', value: model.startsWith('claude') ? '$6.00 / 百万' : '$2.50 / 百万' },
          { label: '输出单价', value: model.startsWith('claude') ? '$30.00 / 百万' : '$20.00 / 百万' },
          { label: '分组倍率', value: '1x' },
          { label: '总费用', value: cost },
        ],
      },
    ],
  };
}

/** Requests of the last 30 days, newest first, one every 40 minutes. */
function demoLogs(now: number): UsageLogRow[] {
  return Array.from({ length: 130 }, (_, i) => logRow(i, now - 600 - i * 2400));
}

const PIXEL =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="120" fill="#dbeafe"/><circle cx="80" cy="60" r="28" fill="#3b82f6"/></svg>');

const SHOP: ShopView = {
  fetchedAt: 0,
  groups: [
    {
      name: '会员',
      items: [
        { slug: 'plus-monthly', title: 'Plus 月卡', detail: '教程', price: '¥25', soldOut: false, image: PIXEL, tags: ['热卖'], stock: '有货' },
        { slug: 'pro-yearly', title: 'Pro 年卡', detail: '', price: '¥1999', soldOut: true, image: null, tags: [], stock: '已售罄' },
      ],
    },
    {
      name: 'Team',
      items: [
        { slug: 'team-quarter', title: 'Team', detail: '三个月 · 五人', price: '¥99.90', soldOut: false, image: 'data:image/png;base64,AAAA', tags: [], stock: '库存 7' },
      ],
    },
    {
      name: '其他',
      items: [{ slug: 'gift-card', title: '礼品卡', detail: '电子版', price: '¥9.90', soldOut: false, image: null, tags: [], stock: '库存充足' }],
    },
  ],
};

export function billingHandlers(host: BillingDemoHost): Handlers {
  const records: TopupRecord[] = [
    { amount: 20, money: '146.00', method: '支付宝', createdAt: nowSecs() - 86400 * 3, status: 'success', statusLabel: '已到账' },
    { amount: 10, money: '73.00', method: '微信支付', createdAt: nowSecs() - 86400 * 9, status: 'expired', statusLabel: '已过期' },
  ];
  let redeemed = false;

  function addBalance(dollars: number) {
    const state = host.state();
    if (!state.account) return;
    const balance = (state.account.balance ?? 0) + dollars;
    host.setState({ ...state, account: { ...state.account, balance, balanceText: `$${balance.toFixed(2)}` } });
  }

  function requireLogin() {
    if (!host.state().loggedIn) throw fail('请先登录。', 'need_login');
  }

  return {
    async topup_info() {
      await sleep(300);
      requireLogin();
      if (params.topup === 'off') return { ...TOPUP_INFO, online: false, methods: [] };
      return structuredClone(TOPUP_INFO);
    },

    async topup_quote({ amount }) {
      note(`报价：${amount}`);
      await sleep(250);
      requireLogin();
      if (amount < TOPUP_INFO.minAmount) throw fail(`最少要充 ${TOPUP_INFO.minAmount}。`, 'invalid_input');
      if (amount > TOPUP_INFO.maxAmount) {
        throw fail(`单笔最多充 ${TOPUP_INFO.maxAmount}。要充更多请分几次，或者联系客服。`, 'invalid_input');
      }
      return price(amount);
    },

    async topup_pay({ amount, method }) {
      await sleep(500);
      requireLogin();
      const m = TOPUP_INFO.methods.find((x) => x.id === method);
      if (!m) throw fail('请选择一种支付方式。', 'invalid_input');
      const record: TopupRecord = {
        amount, money: price(amount), method: m.name, createdAt: nowSecs(), status: 'pending', statusLabel: '未支付',
      };
      records.unshift(record);
      setTimeout(() => {
        record.status = 'success';
        record.statusLabel = '已到账';
        addBalance(amount * (TOPUP_INFO.currency.rate ?? 1));
      }, DEMO_ARRIVAL_MS);
      return { money: record.money, opened: !host.state().sandbox };
    },

    async redeem_code({ code }) {
      await sleep(400);
      requireLogin();
      const trimmed = code.trim();
      if (!trimmed) throw fail('请输入兑换码。', 'invalid_input');
      if (trimmed !== DEMO_REDEEM_CODE || redeemed) throw fail('兑换码无效或已被使用', 'server');
      redeemed = true;
      addBalance(5);
      return { added: '$5.00' };
    },

    async topup_records() {
      note('读取充值记录');
      await sleep(250);
      requireLogin();
      return params.topup === 'empty' ? [] : structuredClone(records.slice(0, 20));
    },

    async usage() {
      await sleep(250);
      requireLogin();
      return { today: '$0.42', week: '$3.18' };
    },

    async usage_logs({ query }) {
      note(`使用日志：第 ${query.page} 页，自 ${query.start} 至 ${query.end}`);
      await sleep(300);
      requireLogin();
      const now = nowSecs();
      const end = query.end >= 1 && query.end <= now ? query.end : now;
      const rows = demoLogs(now).filter(
        (r) =>
          r.at >= query.start &&
          r.at <= end &&
          (!query.model || r.model === query.model) &&
          (!query.keyName || r.keyName === query.keyName),
      );
      const page = Math.min(Math.max(query.page, 1), 200);
      const slice = rows.slice((page - 1) * 50, page * 50);
      const cost = rows.reduce((sum, r) => sum + Number(r.cost.slice(1)), 0);
      return {
        rows: slice,
        total: rows.length,
        page,
        hasMore: page < 200 && (page - 1) * 50 + slice.length < rows.length,
        cost: `$${cost.toFixed(2)}`,
      };
    },

    async shop() {
      await sleep(350);
      if (params.shop === 'fail') throw fail('商城暂时无法访问，请稍后重试。', 'server');
      if (params.shop === 'empty') return { groups: [], fetchedAt: Date.now() };
      return { ...structuredClone(SHOP), fetchedAt: Date.now() };
    },

    async open_shop({ slug }) {
      await sleep(200);
      if (slug !== null && !/^[a-z0-9_-]{1,80}$/.test(slug.trim()) && slug.trim() !== '') {
        throw fail('不支持打开这个页面。', 'invalid_input');
      }
      return !host.state().sandbox;
    },
  };
}
