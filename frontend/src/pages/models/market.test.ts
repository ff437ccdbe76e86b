import { describe, expect, it } from 'vitest';
import type { MarketModel, MarketView } from '../../api/types';
import type { MarketGroup } from './market';
import {
  billingLabel, displayCurrency, footText, priceBasis, ratioHint, selectMarket, shownPrice, summaryText, tierLabel,
  tierLabels,
} from './market';

function model(id: string, groups: string[], extra: Partial<MarketModel> = {}): MarketModel {
  return {
    id, kind: 'tokens', input: 1, output: 2, cache: null, cacheWrite: null, perCall: null, tiers: [], groups,
    description: '', codex: false, ...extra,
  };
}

const GROUPS: MarketGroup[] = [
  { name: 'cheap', desc: '', ratio: 0.8 },
  { name: 'base', desc: '', ratio: 1 },
  { name: 'dear', desc: '', ratio: 1.2 },
  { name: 'also-cheap', desc: '', ratio: 0.8 },
];

describe('price basis', () => {
  it.each([
    // model groups, chosen group, basis
    [['dear', 'cheap'], null, { ratio: 0.8, group: 'cheap' }],
    [['base', 'dear'], null, { ratio: 1, group: 'base' }],
    // Equal ratios: the first of the model's own groups wins.
    [['also-cheap', 'cheap'], null, { ratio: 0.8, group: 'also-cheap' }],
    // Unlisted groups do not count; with none listed the model keeps its list price.
    [['gone', 'dear'], null, { ratio: 1.2, group: 'dear' }],
    [['gone'], null, { ratio: 1, group: null }],
    [[], null, { ratio: 1, group: null }],
    [['cheap', 'dear'], 'dear', { ratio: 1.2, group: 'dear' }],
    // A chosen group the model is not in, or one the market does not list, hides the model.
    [['cheap'], 'dear', null],
    [['gone'], 'gone', null],
  ] as const)('groups %j under %s', (groups, chosen, basis) => {
    expect(priceBasis(model('m', [...groups]), GROUPS, chosen)).toEqual(basis);
  });
});

describe('market selection', () => {
  const market: MarketView = {
    currency: { symbol: '$', rate: 1, tokens: false },
    groups: GROUPS,
    vendors: [
      { name: 'GPT', models: [model('gpt-5', ['cheap', 'base']), model('gpt-5-mini', ['base'])] },
      { name: 'Claude', models: [model('claude-sonnet', ['dear'])] },
      { name: 'Gemini', models: [model('gemini-pro', ['base'])] },
    ],
    modelCount: 4,
  };
  const ids = (s: ReturnType<typeof selectMarket>) => s.shown.map((v) => [v.name, v.models.map((m) => m.model.id)]);

  it.each([
    // search, group, tab, shown, vendors with tabs
    ['', null, '', [['GPT', ['gpt-5', 'gpt-5-mini']], ['Claude', ['claude-sonnet']], ['Gemini', ['gemini-pro']]], 3],
    ['  GPT-5-M ', null, '', [['GPT', ['gpt-5-mini']]], 1],
    ['', 'dear', '', [['Claude', ['claude-sonnet']]], 1],
    ['', 'base', 'Gemini', [['Gemini', ['gemini-pro']]], 2],
    // A tab whose vendor the group removed falls back to all that remain.
    ['', 'base', 'Claude', [['GPT', ['gpt-5', 'gpt-5-mini']], ['Gemini', ['gemini-pro']]], 2],
    ['nothing', null, '', [], 0],
  ] as const)('search %j, group %s, tab %j', (search, group, tab, shown, tabs) => {
    const s = selectMarket(market, search, group, tab);
    expect(ids(s)).toEqual(shown);
    expect(s.remaining.length).toBe(tabs);
    expect(s.shownCount).toBe(shown.reduce((n, [, list]) => n + list.length, 0));
  });

  it('prices each model at its own basis', () => {
    const [gpt] = selectMarket(market, '', null, '').shown;
    expect(gpt.models.map((m) => m.basis)).toEqual([
      { ratio: 0.8, group: 'cheap' },
      { ratio: 1, group: 'base' },
    ]);
  });
});

describe('price text', () => {
  it.each([
    [{ symbol: '$', rate: 1, tokens: false }, 2, 0.8, '$1.60'],
    [{ symbol: '¥', rate: 7.3, tokens: false }, 2, 1, '¥14.60'],
    // Counted in tokens: dollars at rate 1, whatever the site's own symbol and rate.
    [{ symbol: '', rate: 500000, tokens: true }, 2, 1, '$2.00'],
    // A rate that is not a number leaves the price as it is.
    [{ symbol: '¥', rate: null, tokens: false }, 2, 1, '¥2.00'],
    [{ symbol: '$', rate: 1, tokens: false }, null, 0.8, '—'],
  ] as const)('%j: %s at ×%s', (currency, value, ratio, text) => {
    expect(shownPrice(value, { ratio, group: null }, displayCurrency(currency))).toBe(text);
  });

  it.each([
    [1, '原价'],
    [0.8, '×0.8'],
    [1.25, '×1.25'],
    [0.33333, '×0.333'],
    [2, '×2'],
    [0.0004, '×0'],
  ])('ratio %s reads %s', (ratio, text) => expect(ratioHint(ratio)).toBe(text));
});

describe('tier wording', () => {
  it.each([
    [null, 200_000, '单次输入不超过 20 万 tokens'],
    [200_000, 1_000_000, '单次输入 20 万 ～ 100 万 tokens'],
    [200_000, null, '单次输入超过 20 万 tokens'],
    [null, null, '其余情况'],
    [null, 8000, '单次输入不超过 8000 tokens'],
    [32_000, 128_000, '单次输入 3.2 万 ～ 12.8 万 tokens'],
  ])('after %s up to %s', (previous, upTo, text) => expect(tierLabel(previous, upTo)).toBe(text));

  it('reads each tier against the bound before it', () => {
    const tier = (upTo: number | null) => ({ upTo, input: 1, output: 1, cache: null, cacheWrite: null });
    expect(tierLabels([tier(32_000), tier(200_000), tier(null)])).toEqual([
      '单次输入不超过 3.2 万 tokens',
      '单次输入 3.2 万 ～ 20 万 tokens',
      '单次输入超过 20 万 tokens',
    ]);
  });
});

describe('billing mode', () => {
  const tier = { upTo: null, input: 1, output: 1, cache: null, cacheWrite: null };
  it.each<[Partial<MarketModel>, string]>([
    [{ kind: 'request' }, '按次计费'],
    [{ kind: 'dynamic' }, '动态计费'],
    [{ kind: 'tokens', tiers: [tier, tier] }, '分段计价'],
    // One tier is no tier table.
    [{ kind: 'tokens', tiers: [tier] }, '按量计费'],
    [{ kind: 'tokens' }, '按量计费'],
    // Tiers only count for token pricing.
    [{ kind: 'request', tiers: [tier, tier] }, '按次计费'],
    [{ kind: 'unknown' }, '以网站为准'],
  ])('%j is %s', (extra, text) => expect(billingLabel(model('m', [], extra))).toBe(text));
});

describe('summary and foot', () => {
  it.each([
    [12, 12, '共 12 个模型'],
    [3, 12, '3 / 12 个模型'],
    [0, 0, '共 0 个模型'],
  ])('%s of %s', (shown, all, text) => expect(summaryText(shown, all)).toBe(text));

  it('shows the group without bidirectional formatting characters', () => {
    const groups = [...GROUPS, { name: 'v\u202Eip', desc: '', ratio: 1 }];
    expect(footText(groups, true, 'v\u202Eip')).toBe('实际扣费以密钥所属分组为准（当前：vip）');
  });

  it.each([
    [true, 'base', '实际扣费以密钥所属分组为准（当前：base）'],
    [true, 'gone', '实际扣费以密钥所属分组为准'],
    [false, 'base', '实际扣费以密钥所属分组为准'],
    [true, null, '实际扣费以密钥所属分组为准'],
  ])('managed %s, group %s', (managed, group, text) => expect(footText(GROUPS, managed, group)).toBe(text));
});
