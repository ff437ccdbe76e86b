// The demo back end's wallet, usage log and shop: invented orders, requests and products held in
// memory. A demo payment arrives by itself a while after the order, as a real one would after the
// user paid in the browser.

import { previewParams as params } from '../api/mode';
import type { ShopItem, ShopView, StateView, TopupInfo, TopupRecord, UsageLogRow } from '../api/types';
import { nowSecs } from '../lib/format';
import { DemoError, note, requireLogin, type Handlers } from './handler';
import { DEMO_DISCOUNTS, logMoney, newestLogAt, payMoney, shopTags } from './rules';
import { DEMO_CURRENCY } from './service_data';

export interface BillingDemoHost {
  state: () => StateView;
  setState: (next: StateView) => StateView;
}

/** How long after the order a demo payment arrives (unless the preview waits for ever). */
export const DEMO_ARRIVAL_MS = 4000;
/** The one redeem code the demo accepts. */
export const DEMO_REDEEM_CODE = 'QIRO-DEMO-2026';

const TOPUP_INFO: TopupInfo = {
  online: true,
  redemption: true,
  minAmount: 5,
  maxAmount: 4000,
  amountOptions: [10, 20, 50, 100, 200, 500],
  methods: [
    { id: 'alipay', name: '支付宝', minAmount: null },
    { id: 'wxpay', name: '微信支付', minAmount: 20 },
  ],
  discounts: DEMO_DISCOUNTS,
  currency: DEMO_CURRENCY,
};

/** The site's limits on one top-up, with its own messages. */
function checkAmount(amount: number): void {
  if (amount < TOPUP_INFO.minAmount) throw new DemoError(`最少要充 ${TOPUP_INFO.minAmount}。`, 'invalid_input');
  if (amount > TOPUP_INFO.maxAmount) {
    throw new DemoError(`单笔最多充 ${TOPUP_INFO.maxAmount}。要充更多请分几次，或者联系客服。`, 'invalid_input');
  }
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
  const cost = logMoney(rowCost(i));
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

/** What request i cost: mostly fractions of a cent, now and then less than the smallest shown, or more than a cent. */
function rowCost(i: number): number {
  if (i % 11 === 4) return 0.00004;
  if (i % 7 === 2) return 0.0125 * (1 + (i % 3));
  return 0.0007 * (1 + (i % 9));
}

/** The demo's 72 requests, newest first, one every two and a half hours (about a week); the newest
 * one today at any hour. */
const LOG_ROWS = 72;
function demoLogs(now: number): { row: UsageLogRow; cost: number }[] {
  const newest = newestLogAt(now);
  return Array.from({ length: LOG_ROWS }, (_, i) => ({ row: logRow(i, newest - i * 9000), cost: rowCost(i) }));
}

const PIXEL =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="120" fill="#dbeafe"/><circle cx="80" cy="60" r="28" fill="#3b82f6"/></svg>');

type DemoItem = Omit<ShopItem, 'tags'>;

/** Four categories; the second card has no picture and the Team card's picture does not load. */
const SHOP_GROUPS: { name: string; items: DemoItem[] }[] = [
  {
    name: '会员',
    items: [
      { slug: 'plus-monthly', title: 'Plus 月卡', detail: '教程', price: '¥25', soldOut: false, image: PIXEL, stock: '有货' },
      { slug: 'pro-yearly', title: 'Pro 年卡', detail: '', price: '¥1999', soldOut: true, image: null, stock: '已售罄' },
    ],
  },
  {
    name: 'Team',
    items: [
      { slug: 'team-quarter', title: 'Team', detail: '三个月 · 五人', price: '¥99.90', soldOut: false, image: 'data:image/png;base64,AAAA', stock: '库存 7' },
    ],
  },
  {
    name: 'API 额度',
    items: [
      { slug: 'credit-100', title: '额度 $100', detail: '即时到账 · 可开票', price: '¥699', soldOut: false, image: PIXEL, stock: '库存充足' },
    ],
  },
  {
    name: '其他',
    items: [{ slug: 'gift-card', title: '礼品卡', detail: '电子版', price: '¥9.90', soldOut: false, image: null, stock: '库存充足' }],
  },
];

function demoShop(pictures: boolean): ShopView {
  return {
    fetchedAt: Date.now(),
    groups: SHOP_GROUPS.map((g) => ({
      name: g.name,
      items: g.items.map((item) => ({ ...item, image: pictures ? item.image : null, tags: shopTags(item.detail) })),
    })),
  };
}

export function billingHandlers(host: BillingDemoHost): Handlers {
  const records: TopupRecord[] = [
    { amount: 20, money: payMoney(20), method: '支付宝', createdAt: nowSecs() - 86400 * 3, status: 'success', statusLabel: '已到账' },
    { amount: 10, money: payMoney(10), method: '微信支付', createdAt: nowSecs() - 86400 * 9, status: 'expired', statusLabel: '已过期' },
    { amount: 100, money: payMoney(100), method: '支付宝', createdAt: nowSecs() - 86400 * 20, status: 'success', statusLabel: '已到账' },
  ];

  function addBalance(dollars: number) {
    const state = host.state();
    if (!state.account) return;
    const balance = (state.account.balance ?? 0) + dollars;
    host.setState({ ...state, account: { ...state.account, balance, balanceText: `$${balance.toFixed(2)}` } });
  }

  return {
    async topup_info() {
      requireLogin(host.state());
      if (params.topup === 'off') return { ...TOPUP_INFO, online: false, methods: [] };
      return structuredClone(TOPUP_INFO);
    },

    async topup_quote({ amount }) {
      note(`报价：${amount}`);
      requireLogin(host.state());
      checkAmount(amount);
      return payMoney(amount);
    },

    async topup_pay({ amount, method }) {
      requireLogin(host.state());
      checkAmount(amount);
      const m = TOPUP_INFO.methods.find((x) => x.id === method);
      if (!m) throw new DemoError('请选择一种支付方式。', 'invalid_input');
      if (params.open === 'pay-failed') throw new DemoError('网站返回的支付信息不完整，没有打开支付页。请再试一次。', 'server');
      const record: TopupRecord = {
        amount, money: payMoney(amount), method: m.name, createdAt: nowSecs(), status: 'pending', statusLabel: '未支付',
      };
      records.unshift(record);
      const opened = !host.state().sandbox;
      if (opened) note(`打开支付页：${amount}`);
      if (params.open !== 'pay-waiting') {
        setTimeout(() => {
          record.status = 'success';
          record.statusLabel = '已到账';
          addBalance(amount * (TOPUP_INFO.currency.rate ?? 1));
        }, DEMO_ARRIVAL_MS);
      }
      return { money: record.money, opened };
    },

    async redeem_code({ code }) {
      requireLogin(host.state());
      const trimmed = code.trim();
      if (!trimmed) throw new DemoError('请输入兑换码。', 'invalid_input');
      if (trimmed !== DEMO_REDEEM_CODE) throw new DemoError('兑换失败，请检查兑换码', 'server');
      addBalance(5);
      return { added: '$5.00' };
    },

    async topup_records() {
      note('读取充值记录');
      requireLogin(host.state());
      return params.topup === 'empty' ? [] : structuredClone(records.slice(0, 20));
    },

    async usage() {
      requireLogin(host.state());
      return params.topup === 'empty' ? { today: '$0.00', week: '$0.00' } : { today: '$0.42', week: '$3.18' };
    },

    async usage_logs({ query }) {
      note(`使用日志：第 ${query.page} 页，自 ${query.start} 至 ${query.end}`);
      requireLogin(host.state());
      if (params.open === 'logs-error') throw new DemoError('网站暂时出了点问题，请稍后重试。', 'server');
      const now = nowSecs();
      const end = query.end >= 1 && query.end <= now ? query.end : now;
      const rows = demoLogs(now).filter(
        ({ row: r }) =>
          r.at >= query.start &&
          r.at <= end &&
          (!query.model || r.model === query.model) &&
          (!query.keyName || r.keyName === query.keyName),
      );
      const page = Math.max(query.page, 1);
      const cost = rows.reduce((sum, r) => sum + r.cost, 0);
      return {
        rows: rows.slice((page - 1) * 50, page * 50).map((r) => r.row),
        total: rows.length,
        page,
        hasMore: page * 50 < rows.length,
        // The range's cost is worked out for its first page only.
        cost: page === 1 ? `$${cost.toFixed(2)}` : '',
      };
    },

    async shop() {
      if (params.open === 'shop-error') throw new DemoError('商城暂时无法访问，请稍后重试。', 'server');
      if (params.open === 'shop-empty') return { groups: [], fetchedAt: Date.now() };
      return demoShop(params.open !== 'shop-noimg');
    },

    async open_shop({ slug }) {
      if (slug !== null && !/^[a-z0-9_-]{1,80}$/.test(slug.trim()) && slug.trim() !== '') {
        throw new DemoError('不支持打开这个页面。', 'invalid_input');
      }
      note(`打开商城：${slug ?? '首页'}`);
      return false;
    },
  };
}
