// 模型广场: every model the site sells, priced for a chosen group or for each model's cheapest group.

import { ChevronDown, Search } from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { useState, type KeyboardEvent } from 'react';
import { toUiError } from '../../api/errors';
import type { MarketView } from '../../api/types';
import type { MarketGroup } from './market';
import { useApp } from '../../app/context';
import { reads, useReadAccount } from '../../data/reads';
import { shownName } from '../../lib/format';
import {
  billingLabel, displayCurrency, footText, hasTierTable, priceCells, ratioHint, selectMarket, shownPrice,
  summaryText, tierLabels, type DisplayCurrency, type PricedModel,
} from './market';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { cls } from '../../ui/cls';
import { OneLine } from '../../ui/OneLine';
import { ReadError, SkeletonRows } from '../../ui/ListCard';
import { Select } from '../../ui/Select';
import { VendorIcon } from '../../ui/VendorIcon';
import { VendorTab } from '../../ui/VendorTab';
import './market.css';

/** Select value of "all groups"; group names come from the site, so this one cannot clash. */
const ALL_GROUPS = '\u0000all';
const PRICE_COLUMNS = ['输入', '输出', '缓存命中', '缓存创建'] as const;

export function MarketPage() {
  const { state } = useApp();
  // The cache keeps the account's last market: a new page shows it at once and reads afresh.
  const account = useReadAccount();
  const marketRead = useQuery(reads.market(account));
  const market = marketRead.data ?? null;
  // Kept quietly while a market is shown; shown with 重试 when there is none.
  const error = marketRead.error ? toUiError(marketRead.error).message : null;
  const loading = marketRead.isFetching;
  const load = () => void marketRead.refetch();
  const [search, setSearch] = useState('');
  const [group, setGroup] = useState<string | null>(null);
  const [tab, setTab] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());

  const toggle = (id: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <section className="page page-wide" aria-labelledby="page-title">
      <PageHead title="模型广场">
        <RefreshButton
          busy={loading && market !== null}
          disabled={loading}
          onClick={load}
        />
      </PageHead>
      {market ? (
        <MarketBody
          market={market}
          search={search}
          onSearch={setSearch}
          group={group}
          onGroup={setGroup}
          tab={tab}
          onTab={setTab}
          expanded={expanded}
          onToggle={toggle}
          currentModel={state.config.managed ? state.config.model : null}
          foot={footText(market.groups, state.config.managed, state.config.group)}
        />
      ) : error !== null && !loading ? (
        <ReadError message={error} onRetry={load} />
      ) : (
        <div className="card" role="status" aria-label="正在读取模型和价格">
          <SkeletonRows widths={[36, 48, 42, 30]} />
        </div>
      )}
    </section>
  );
}

interface BodyProps {
  market: MarketView;
  search: string;
  onSearch: (text: string) => void;
  group: string | null;
  onGroup: (group: string | null) => void;
  tab: string;
  onTab: (tab: string) => void;
  expanded: ReadonlySet<string>;
  onToggle: (id: string) => void;
  currentModel: string | null;
  foot: string;
}

function MarketBody(props: BodyProps) {
  const { market, search, group, tab, expanded, onToggle, currentModel } = props;
  const currency = displayCurrency(market.currency);
  const chosenGroup = group !== null && market.groups.some((g) => g.name === group) ? group : null;
  const selection = selectMarket(market, search, chosenGroup, tab);
  const activeTab = selection.remaining.some((v) => v.name === tab) ? tab : '';

  const groupOptions = [
    { value: ALL_GROUPS, label: '全部分组', hint: '按最低价' },
    ...market.groups.map((g) => ({ value: g.name, label: shownName(g.name), hint: ratioHint(g.ratio) })),
  ];

  return (
    <>
      <div className="market-tools">
        <label className="search-field">
          <Search size={15} aria-hidden="true" />
          <input
            type="search"
            placeholder="搜索模型"
            aria-label="搜索模型"
            value={search}
            onChange={(e) => props.onSearch(e.target.value)}
          />
        </label>
        <Select
          label="计价分组"
          options={groupOptions}
          value={chosenGroup ?? ALL_GROUPS}
          onChange={(v) => props.onGroup(v === ALL_GROUPS ? null : v)}
        />
      </div>
      {selection.remaining.length > 1 && (
        <div className="vendor-tabs" role="tablist" aria-label="模型厂商">
          <VendorTab
            name="全部"
            icon={false}
            count={selection.remainingCount}
            selected={activeTab === ''}
            onSelect={() => props.onTab('')}
          />
          {selection.remaining.map((v) => (
            <VendorTab
              key={v.name}
              name={v.name}
              iconSize={15}
              count={v.models.length}
              selected={activeTab === v.name}
              onSelect={() => props.onTab(v.name)}
            />
          ))}
        </div>
      )}
      <div className="market-summary note">
        <span>{summaryText(selection.shownCount, market.modelCount)}</span>
        <span>单位：每百万 tokens</span>
      </div>
      {selection.shownCount === 0 ? (
        <div className="card list-empty">{market.modelCount === 0 ? '暂无可用模型' : '未找到匹配的模型'}</div>
      ) : (
        selection.shown.map((vendor) => (
          <div className="card market-card" key={vendor.name}>
            <h2 className="market-vendor">
              <VendorIcon name={vendor.name} size={18} />
              <span>{vendor.name}</span>
              <span className="note">{vendor.models.length} 个模型</span>
            </h2>
            <table className="market-table" aria-label={`${vendor.name} 的模型和价格`}>
              <thead>
                <tr>
                  <th scope="col">模型</th>
                  {PRICE_COLUMNS.map((c) => (
                    <th scope="col" key={c}>
                      {c}
                    </th>
                  ))}
                  <th aria-hidden="true" />
                </tr>
              </thead>
              <tbody>
                {vendor.models.map((priced) => (
                  <ModelRows
                    key={priced.model.id}
                    priced={priced}
                    currency={currency}
                    groups={market.groups}
                    allGroups={chosenGroup === null}
                    inUse={priced.model.id === currentModel}
                    open={expanded.has(priced.model.id)}
                    onToggle={() => onToggle(priced.model.id)}
                  />
                ))}
              </tbody>
            </table>
          </div>
        ))
      )}
      <p className="page-foot note">{props.foot}</p>
    </>
  );
}

interface ModelRowsProps {
  priced: PricedModel;
  currency: DisplayCurrency;
  groups: MarketGroup[];
  allGroups: boolean;
  inUse: boolean;
  open: boolean;
  onToggle: () => void;
}

function ModelRows({ priced, currency, groups, allGroups, inUse, open, onToggle }: ModelRowsProps) {
  const { model, basis } = priced;
  const cells = priceCells(model);
  const price = (v: number | null) => shownPrice(v, basis, currency);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    onToggle();
  };
  const values = [model.input, model.output, model.cache, model.cacheWrite];
  const listed = groups.filter((g) => model.groups.includes(g.name));

  return (
    <>
      <tr className={cls('market-row', open && 'is-open')} tabIndex={0} aria-expanded={open} onClick={onToggle} onKeyDown={onKeyDown}>
        <td className="market-model">
          <span className="market-model-line">
            <OneLine className="mono" text={shownName(model.id)} />
            {inUse && <span className="tag tag-inuse">正在使用</span>}
          </span>
        </td>
        {cells.kind === 'tokens' &&
          values.map((v, i) => (
            <td key={PRICE_COLUMNS[i]} className="market-price" aria-label={`${PRICE_COLUMNS[i]} ${v === null ? '无' : price(v)}`}>
              {price(v)}
            </td>
          ))}
        {cells.kind === 'request' && (
          <td colSpan={4} className="market-wide">
            <span className="note">按次计费</span> <span className="market-price">{price(cells.perCall)}</span>
          </td>
        )}
        {cells.kind === 'note' && (
          <td colSpan={4} className="market-wide note">
            {cells.text}
          </td>
        )}
        <td className="market-chevron">
          <ChevronDown size={15} aria-hidden="true" />
        </td>
      </tr>
      {open && (
        <tr className="market-details">
          <td colSpan={6}>
            <div className="market-details-body">
              {model.description && <p className="selectable">{model.description}</p>}
              {hasTierTable(model) && (
                <table className="tier-table" aria-label="分段计价">
                  <tbody>
                    {tierLabels(model.tiers).map((label, i) => {
                      const t = model.tiers[i];
                      return (
                        <tr key={i}>
                          <th scope="row">{label}</th>
                          {[t.input, t.output, t.cache, t.cacheWrite].map((v, j) => (
                            <td key={j} aria-label={`${PRICE_COLUMNS[j]} ${v === null ? '无' : price(v)}`}>
                              {price(v)}
                            </td>
                          ))}
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )}
              <dl className="market-facts">
                <dt>计费方式</dt>
                <dd>{billingLabel(model)}</dd>
                {listed.length > 0 && (
                  <>
                    <dt>可用分组</dt>
                    <dd className="market-groups">
                      {listed.map((g) => (
                        <span key={g.name} className={cls('tag', allGroups && basis.group === g.name && 'is-basis')}>
                          {shownName(g.name)} {ratioHint(g.ratio)}
                        </span>
                      ))}
                    </dd>
                  </>
                )}
              </dl>
            </div>
          </td>
        </tr>
      )}
    </>
  );
}
