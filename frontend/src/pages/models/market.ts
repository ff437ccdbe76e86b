// Prices of the model market: which group's ratio prices a model, what survives the search, the
// group and the vendor tab, and the wording of tiers and billing modes.

import type { CurrencyView, MarketModel, MarketView, PriceTier } from '../../api/types';

export type MarketGroup = MarketView['groups'][number];
import { formatCount, formatPrice, shownName } from '../../lib/format';

export interface PriceBasis {
  ratio: number;
  /** The group that sets the price; null when no listed group offers the model. */
  group: string | null;
}

export interface DisplayCurrency {
  symbol: string;
  rate: number;
}

/** Prices counted in tokens are shown in dollars. */
export function displayCurrency(currency: CurrencyView): DisplayCurrency {
  if (currency.tokens) return { symbol: '$', rate: 1 };
  const rate = typeof currency.rate === 'number' && Number.isFinite(currency.rate) ? currency.rate : 1;
  return { symbol: currency.symbol, rate };
}

/**
 * The ratio a model is priced at. With a chosen group: that group's, if the market lists it and
 * the model is offered there, else none (the model is hidden). With all groups: the cheapest
 * listed group of the model (the first of equal ratios), else ratio 1 without a group.
 */
export function priceBasis(model: MarketModel, groups: MarketGroup[], chosen: string | null): PriceBasis | null {
  const listed = new Map<string, number>();
  for (const g of groups) if (!listed.has(g.name)) listed.set(g.name, g.ratio);
  if (chosen !== null) {
    const ratio = listed.get(chosen);
    return ratio !== undefined && model.groups.includes(chosen) ? { ratio, group: chosen } : null;
  }
  let best: PriceBasis | null = null;
  for (const name of model.groups) {
    const ratio = listed.get(name);
    if (ratio !== undefined && (best === null || ratio < best.ratio)) best = { ratio, group: name };
  }
  return best ?? { ratio: 1, group: null };
}

export interface PricedModel {
  model: MarketModel;
  basis: PriceBasis;
}

export interface ShownVendor {
  name: string;
  models: PricedModel[];
}

export interface MarketSelection {
  /** Vendors left after search and group, before the tab: these get tabs. */
  remaining: ShownVendor[];
  /** What the page lists: the remaining vendors, or only the tab's vendor while it remains. */
  shown: ShownVendor[];
  remainingCount: number;
  shownCount: number;
}

export function selectMarket(market: MarketView, search: string, group: string | null, tab: string): MarketSelection {
  const needle = search.trim().toLowerCase();
  const remaining: ShownVendor[] = [];
  for (const vendor of market.vendors) {
    const models: PricedModel[] = [];
    for (const model of vendor.models) {
      if (needle && !model.id.toLowerCase().includes(needle)) continue;
      const basis = priceBasis(model, market.groups, group);
      if (basis) models.push({ model, basis });
    }
    if (models.length) remaining.push({ name: vendor.name, models });
  }
  const tabbed = tab ? remaining.filter((v) => v.name === tab) : [];
  const shown = tabbed.length ? tabbed : remaining;
  const count = (list: ShownVendor[]) => list.reduce((n, v) => n + v.models.length, 0);
  return { remaining, shown, remainingCount: count(remaining), shownCount: count(shown) };
}

/** "原价" for ratio 1, else "×" and the ratio with at most three decimals. */
export function ratioHint(ratio: number): string {
  if (ratio === 1) return '原价';
  return `×${ratio.toFixed(3).replace(/\.?0+$/, '')}`;
}

/** A price under a basis in the display currency; "—" when the site gives none. */
export function shownPrice(value: number | null, basis: PriceBasis, currency: DisplayCurrency): string {
  if (value === null || value === undefined) return '—';
  return formatPrice(value * basis.ratio * currency.rate, currency.symbol);
}

/** The wording of a tier from the bound of the tier before it and its own. */
export function tierLabel(previousUpTo: number | null, upTo: number | null): string {
  if (previousUpTo === null && upTo !== null) return `单次输入不超过 ${formatCount(upTo)} tokens`;
  if (previousUpTo !== null && upTo !== null) return `单次输入 ${formatCount(previousUpTo)} ～ ${formatCount(upTo)} tokens`;
  if (previousUpTo === null) return '其余情况';
  return `单次输入超过 ${formatCount(previousUpTo)} tokens`;
}

export function tierLabels(tiers: PriceTier[]): string[] {
  return tiers.map((t, i) => tierLabel(i > 0 ? tiers[i - 1].upTo : null, t.upTo));
}

export function hasTierTable(model: MarketModel): boolean {
  return model.kind === 'tokens' && model.tiers.length > 1;
}

export function billingLabel(model: MarketModel): string {
  switch (model.kind) {
    case 'request':
      return '按次计费';
    case 'dynamic':
      return '动态计费';
    case 'tokens':
      return hasTierTable(model) ? '分段计价' : '按量计费';
    default:
      return '以网站为准';
  }
}

/** What the price cells of a row show. */
export type PriceCells =
  | { kind: 'tokens' }
  | { kind: 'request'; perCall: number }
  | { kind: 'note'; text: string };

export function priceCells(model: MarketModel): PriceCells {
  if (model.kind === 'tokens' && model.input !== null) return { kind: 'tokens' };
  if (model.kind === 'request' && model.perCall !== null) return { kind: 'request', perCall: model.perCall };
  return { kind: 'note', text: model.kind === 'dynamic' ? '动态计费，以网站为准' : '价格以网站为准' };
}

export function summaryText(shownCount: number, modelCount: number): string {
  return shownCount === modelCount ? `共 ${modelCount} 个模型` : `${shownCount} / ${modelCount} 个模型`;
}

export function footText(groups: MarketGroup[], managed: boolean, group: string | null): string {
  const base = '实际扣费以密钥所属分组为准';
  if (managed && group && groups.some((g) => g.name === group)) return `${base}（当前：${shownName(group)}）`;
  return base;
}
