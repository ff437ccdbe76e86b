// 使用日志: the user's requests for a time range, filtered by model and key, paged on demand, with
// one request's details in a dialog. Rows and details come prepared from the back end.

import { ChevronRight } from 'lucide-react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { LogQuery, UsageLogPage, UsageLogRow } from '../../api/types';
import { useApp } from '../../app/context';
import { reads, useAskedRead, useReadAccount } from '../../data/reads';
import { formatDuration, formatFullTime, formatSeconds, formatWhen, nowSecs, shownName, todayStart } from '../../lib/format';
import {
  addNames, ALL, cacheParts, filterOptions, groupedDigits, LOG_RANGES, modeLine, rangeStart, rowNameLine, showsKeyName,
  type LogRange,
} from './usage_logs';
import { Button } from '../../ui/Button';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { DialogFrame } from '../../ui/DialogFrame';
import { ListCard } from '../../ui/ListCard';
import { Segmented } from '../../ui/Segmented';
import { OneLine, Parts } from '../../ui/OneLine';
import { Select } from '../../ui/Select';
import './logs.css';

interface LoadedLog extends UsageLogPage {
  /** The first page's query: further pages keep its end, so paging stays on one snapshot. */
  query: LogQuery;
}

export function UsageLogsPage() {
  const { toast } = useApp();
  const account = useReadAccount();
  const client = useQueryClient();
  const [range, setRange] = useState<LogRange>('today');
  const [model, setModel] = useState(ALL);
  const [keyName, setKeyName] = useState(ALL);
  // The model and key names met in the rows read on this page, for the filters.
  const [met, setMet] = useState<{ models: string[]; keys: string[] }>({ models: [], keys: [] });
  const meet = useCallback(
    (rows: UsageLogRow[]) =>
      setMet((m) => ({
        models: addNames(m.models, rows.map((r) => r.model)),
        keys: addNames(m.keys, rows.map((r) => r.keyName)),
      })),
    [],
  );
  const [detail, setDetail] = useState<UsageLogRow | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);

  // The first page of the filters chosen; the cache keeps it no longer than the filters are.
  const logKey = ['usage-logs', range, model, keyName];
  const logRead = useQuery({
    queryKey: logKey,
    queryFn: async (): Promise<LoadedLog> => {
      const query = {
        page: 1,
        start: rangeStart(range, todayStart()),
        end: nowSecs(),
        model: model === ALL ? '' : model,
        keyName: keyName === ALL ? '' : keyName,
      };
      const page = await api.usageLogs(query);
      meet(page.rows);
      return { ...page, query };
    },
    gcTime: 0,
  });
  const [refreshing, trackRefresh] = useAskedRead();
  const [retrying, trackRetry] = useAskedRead();
  // A failed read replaces the rows with its message (none while 重试 reads again).
  const shown = logRead.isError ? null : (logRead.data ?? null);
  const shownError = logRead.isError && !retrying ? toUiError(logRead.error).message : null;

  // The filters also offer every model of the market and every key, read with those pages' reads.
  const marketIds = useQuery(reads.market(account)).data?.vendors.flatMap((v) => v.models.map((x) => x.id)) ?? [];
  // The site filters by a key's whole name; the list's `name` may be cut.
  const keyNames = useQuery(reads.apiKeys(account)).data?.map((k) => k.fullName) ?? [];
  const models = addNames(met.models, marketIds);
  const keys = addNames(met.keys, keyNames);

  const refresh = () => void trackRefresh(logRead.refetch());
  const retry = () => void trackRetry(logRead.refetch());

  const more = useMutation({ mutationFn: (query: LogQuery) => api.usageLogs(query) });
  const loadingMore = more.isPending;
  const loadMore = () => {
    if (!shown || loadingMore) return;
    const base = shown.query;
    // Only while the page still shows the rows it was asked for.
    const current = () => client.getQueryData<LoadedLog>(logKey)?.query === base;
    more.mutate(
      { ...base, page: shown.page + 1 },
      {
        onSuccess: (page) => {
          meet(page.rows);
          client.setQueryData<LoadedLog>(logKey, (prev) =>
            prev && prev.query === base ? { ...prev, rows: [...prev.rows, ...page.rows], page: page.page, hasMore: page.hasMore } : prev,
          );
        },
        onError: (err) => {
          if (current()) toast(toUiError(err).message, 'error');
        },
      },
    );
  };

  const withKey = showsKeyName(keyName, keys);
  const openDetail = (row: UsageLogRow) => {
    setDetail(row);
    setDetailOpen(true);
  };

  return (
    <section className="page page-wide logs" aria-labelledby="page-title">
      <PageHead title="使用日志">
        <RefreshButton
          busy={refreshing && shown !== null}
          disabled={refreshing}
          onClick={refresh}
        />
      </PageHead>

      <div className="logs-tools">
        <Segmented
          label="时间范围"
          options={LOG_RANGES.map((r) => ({ value: r.value, label: r.label }))}
          value={range}
          onChange={(v) => setRange(v as LogRange)}
        />
        <Select
          label="模型"
          mono={model !== ALL}
          value={model}
          onChange={setModel}
          options={filterOptions('全部模型', models)}
        />
        <Select
          label="密钥"
          value={keyName}
          onChange={setKeyName}
          options={filterOptions('全部密钥', keys)}
        />
      </div>

      {shown && (
        <p className="logs-summary note">
          共 {shown.total} 次请求
          {shown.total > 0 && <> · 合计 {shown.cost}</>}
        </p>
      )}

      <ListCard
        loading={!shown && shownError === null}
        error={shownError}
        onRetry={retry}
        empty={!!shown && shown.rows.length === 0}
        emptyText="暂无使用记录"
      >
        <table className="logs-table" role="table" aria-label="使用日志">
          <thead role="rowgroup">
            <tr role="row">
              <th scope="col" role="columnheader">时间</th>
              <th scope="col" role="columnheader">模型</th>
              <th scope="col" role="columnheader">Tokens</th>
              <th scope="col" role="columnheader">耗时</th>
              <th scope="col" role="columnheader">单价 / 百万</th>
              <th scope="col" role="columnheader" className="num">
                费用
              </th>
            </tr>
          </thead>
          <tbody role="rowgroup">
            {(shown?.rows ?? []).map((row, i) => (
              <tr key={`${row.at}-${i}`} role="row">
                <td colSpan={6} className="logs-cell" role="cell">
                  <button type="button" className="logs-row" title="查看明细" onClick={() => openDetail(row)}>
                    <span className="logs-col">
                      <span className="logs-main">{formatWhen(row.at)}</span>
                      <OneLine className="note clamp" text={rowNameLine(row, withKey)} />
                    </span>
                    <span className="logs-col is-shrinking">
                      <OneLine className="mono logs-main" text={shownName(row.model)} />
                      <OneLine className="note fill" text={modeLine(row.stream, row.speed)} />
                    </span>
                    <span className="logs-col">
                      <span className="logs-main">
                        {groupedDigits(row.inputTokens)} / {groupedDigits(row.outputTokens)}
                      </span>
                      <Parts className="note" separator=" " parts={cacheParts(row.cacheTokens, row.writeTokens)} />
                    </span>
                    <span className="logs-col">
                      <span className="logs-main">{row.seconds > 0 ? formatDuration(row.seconds) : '—'}</span>
                      <span className="note logs-main">{row.firstMs !== null ? `首字 ${formatSeconds(row.firstMs)}` : '—'}</span>
                    </span>
                    <span className="logs-col" title={row.summary || undefined}>
                      <Parts separator=" / " parts={row.summary ? row.summary.split(' / ') : ['—']} />
                    </span>
                    <span className="logs-col num logs-cost">
                      <span className="logs-main">{row.cost}</span>
                      <ChevronRight size={14} aria-hidden="true" />
                    </span>
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </ListCard>

      {shown?.hasMore && (
        <div className="logs-more">
          <Button size="sm" busy={loadingMore} busyLabel="正在加载…" onClick={() => void loadMore()}>
            加载更多
          </Button>
        </div>
      )}

      <DialogFrame
        open={detailOpen}
        onClose={() => setDetailOpen(false)}
        title="日志详情"
        footer={<Button onClick={() => setDetailOpen(false)}>关闭</Button>}
      >
        {detail && (
          <div className="log-detail">
            {[detail.sections.slice(0, 1), detail.sections.slice(1)].map((column, c) => (
              <div className="log-detail-col" key={c}>
                {column.map((section, s) => (
                  <section className="log-section" key={section.title}>
                    <h3 className="log-section-title">{section.title}</h3>
                    <dl>
                      {c === 0 && s === 0 && (
                        <div className="log-detail-row">
                          <dt>时间</dt>
                          <dd className="selectable">{formatFullTime(detail.at)}</dd>
                        </div>
                      )}
                      {section.rows.map((r, i) => (
                        <div className={r.label === '总费用' ? 'log-detail-row is-total' : 'log-detail-row'} key={`${r.label}-${i}`}>
                          <dt>{r.label}</dt>
                          <dd className="selectable">{r.value}</dd>
                        </div>
                      ))}
                    </dl>
                  </section>
                ))}
              </div>
            ))}
          </div>
        )}
      </DialogFrame>
    </section>
  );
}
