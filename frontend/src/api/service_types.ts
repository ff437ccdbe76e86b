// Shapes of the answers behind the model market, service status and support pages.

export interface CurrencyView {
  symbol: string;
  /** null when the site's rate is not a finite number. */
  rate: number | null;
  /** The site counts in tokens: prices are then shown in dollars. */
  tokens: boolean;
}

export interface MarketGroup {
  name: string;
  desc: string;
  ratio: number;
}

export interface PriceTier {
  upTo: number | null;
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
}

export interface MarketModel {
  id: string;
  /** "tokens", "request", "dynamic" or anything else the site may add. */
  kind: string;
  input: number | null;
  output: number | null;
  cache: number | null;
  cacheWrite: number | null;
  perCall: number | null;
  tiers: PriceTier[];
  groups: string[];
  description: string;
  codex: boolean;
}

export interface MarketVendor {
  name: string;
  models: MarketModel[];
}

export interface MarketView {
  currency: CurrencyView;
  groups: MarketGroup[];
  vendors: MarketVendor[];
  modelCount: number;
}

export interface StatusCheck {
  status: string;
  label: string;
  latencyMs: number | null;
  /** A date-time text as the status page gives it. */
  checkedAt: string | null;
}

export interface StatusModel extends StatusCheck {
  id: string;
  codex: boolean;
  history: StatusCheck[];
  /** Percent with one decimal; null when no check counted. */
  uptime: number | null;
}

export interface StatusGroup {
  id: string;
  name: string;
  models: StatusModel[];
}

export interface StatusPage {
  overallStatus: string;
  overallLabel: string;
  overallMessage: string;
  generatedAt: string | null;
  groups: StatusGroup[];
  /** The Codex-capable models of all groups. */
  models: StatusModel[];
  fetchedAt: number;
}

export interface CommunityLink {
  name: string;
  desc: string;
  url: string;
}
