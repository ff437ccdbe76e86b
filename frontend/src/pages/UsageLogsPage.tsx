// 使用日志: the user's requests for a time range, filtered by model and key, paged on demand, with
// one request's details in a dialog. Rows and details come prepared from the back end.

import { ChevronRight, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { toUiError } from '../api/errors';
import type { UsageLogPage, UsageLogRow } from '../api/types';
import { useApp, useMounted } from '../app/context';
import { formatDuration, formatFullTime, formatSeconds, formatWhen, todayStart } from '../lib/format';
import {
  addNames, ALL, cacheLine, groupedDigits, LOG_RANGES, modeLine, rangeStart, showsKeyName, type LogRange,
} from '../lib/usage_logs';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { ListCard } from '../ui/ListCard';
import { Segmented } from '../ui/Segmented';
import { Select } from '../ui/Select';
import './billing_pages.css';

interface LoadedLog extends UsageLogPage {
  until: number;
}

export function UsageLogsPage() {
  const { state, toast } = useApp();
  const mounted = useMounted();
  const accountId = state.account?.id ?? 0;

  const [range, setRange] = useState<LogRange>('today');
  const [model, setModel] = useState(ALL);
  const [keyName, setKeyName] = useState(ALL);
  const [log, setLog] = useState<LoadedLog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [models, setModels] = useState<string[]>([]);
  const [keys, setKeys] = useState<string[]>([]);
  const [detail, setDetail] = useState<UsageLogRow | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);
  const request = useRef(0);

  const query = useCallback(
    (page: number, until: number) => ({
      page,
      start: rangeStart(range, todayStart()),
      end: until,
      model: model === ALL ? '' : model,
      keyName: keyName === ALL ? '' : keyName,
    }),
    [range, model, keyName],
  );

  const noteNames = useCallback((rows: UsageLogRow[]) => {
    setModels((known) => addNames(known, rows.map((r) => r.model)));
    setKeys((known) => addNames(known, rows.map((r) => r.keyName)));
  }, []);

  const loadFirst = useCallback(
    async (keep: boolean) => {
      const n = ++request.current;
      if (!keep) {
        setLog(null);
        setError(null);
      }
      const until = Math.floor(Date.now() / 1000);
      setLoading(true);
      try {
        const page = await api.usageLogs(query(1, until));
        if (!mounted.current || n !== request.current) return;
        setLog({ ...page, until });
        setError(null);
        noteNames(page.rows);
      } catch (err) {
        if (!mounted.current || n !== request.current) return;
        setLog(null);
        setError(toUiError(err).message);
      } finally {
        if (mounted.current && n === request.current) setLoading(false);
      }
    },
    [query, mounted, noteNames],
  );

  useEffect(() => {
    void loadFirst(false);
  }, [loadFirst, accountId]);

  useEffect(() => {
    api.market().then(
      (m) => mounted.current && setModels((known) => addNames(known, m.vendors.flatMap((v) => v.models.map((x) => x.id)))),
      () => {},
    );
    api.apiKeys().then(
      (list) => mounted.current && setKeys((known) => addNames(known, list.map((k) => k.name))),
      () => {},
    );
  }, [accountId, mounted]);

  const loadMore = async () => {
    if (!log || loadingMore) return;
    const n = request.current;
    setLoadingMore(true);
    try {
      const page = await api.usageLogs(query(log.page + 1, log.until));
      if (!mounted.current || n !== request.current) return;
      setLog((prev) => (prev ? { ...prev, rows: [...prev.rows, ...page.rows], page: page.page, hasMore: page.hasMore } : prev));
      noteNames(page.rows);
    } catch (err) {
      if (mounted.current && n === request.current) toast(toUiError(err).message, 'error');
    } finally {
      if (mounted.current) setLoadingMore(false);
    }
  };

  const withKey = showsKeyName(keyName, keys);
  const openDetail = (row: UsageLogRow) => {
    setDetail(row);
    setDetailOpen(true);
  };

  return (
    <section className="page page-wide logs" aria-labelledby="page-title">
      <header className="page-head">
        <h1 className="page-title" id="page-title">
          使用日志
        </h1>
        <div className="page-actions">
          <Button
            size="sm"
            icon={<RefreshCw size={14} aria-hidden="true" />}
            busy={loading && log !== null}
            busyLabel="正在刷新…"
            disabled={loading}
            onClick={() => void loadFirst(true)}
          >
            刷新
          </Button>
        </div>
      </header>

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
          options={[{ value: ALL, label: '全部模型' }, ...models.map((m) => ({ value: m, label: m }))]}
        />
        <Select
          label="密钥"
          value={keyName}
          onChange={setKeyName}
          options={[{ value: ALL, label: '全部密钥' }, ...keys.map((k) => ({ value: k, label: k }))]}
        />
      </div>

      {log && (
        <p className="logs-summary note">
          共 {log.total} 次请求
          {log.total > 0 && <> · 合计 {log.cost}</>}
        </p>
      )}

      <ListCard
        loading={!log && error === null}
        error={log ? null : error}
        onRetry={() => void loadFirst(false)}
        empty={!!log && log.rows.length === 0}
        emptyText="暂无使用记录"
      >
        <table className="logs-table" aria-label="使用日志">
          <thead>
            <tr>
              <th scope="col">时间</th>
              <th scope="col">模型</th>
              <th scope="col">Tokens</th>
              <th scope="col">耗时</th>
              <th scope="col">单价 / 百万</th>
              <th scope="col" className="num">
                费用
              </th>
            </tr>
          </thead>
          <tbody>
            {(log?.rows ?? []).map((row, i) => (
              <tr key={`${row.at}-${i}`}>
                <td colSpan={6} className="logs-cell">
                  <button type="button" className="logs-row" title="查看明细" onClick={() => openDetail(row)}>
                    <span className="logs-col">
                      {formatWhen(row.at)}
                      <span className="note">{(withKey && row.keyName ? row.keyName : row.group) || '—'}</span>
                    </span>
                    <span className="logs-col">
                      <span className="mono">{row.model}</span>
                      <span className="note">{modeLine(row.stream, row.speed)}</span>
                    </span>
                    <span className="logs-col">
                      {groupedDigits(row.inputTokens)} / {groupedDigits(row.outputTokens)}
                      <span className="note">{cacheLine(row.cacheTokens, row.writeTokens)}</span>
                    </span>
                    <span className="logs-col">
                      {row.seconds > 0 ? formatDuration(row.seconds) : '—'}
                      <span className="note">{row.firstMs !== null ? `首字 ${formatSeconds(row.firstMs)}` : '—'}</span>
                    </span>
                    <span className="logs-col logs-summary-col" title={row.summary || undefined}>
                      {row.summary || '—'}
                    </span>
                    <span className="logs-col num logs-cost">
                      {row.cost}
                      <ChevronRight size={14} aria-hidden="true" />
                    </span>
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </ListCard>

      {log?.hasMore && (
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
