// 服务状态: the site's model checks, read by the main frame on its schedule and shown here.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { StatusModel } from '../../api/types';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { readForced, reads, useAskedRead, useFrameRead } from '../../data/reads';
import { formatLatency, shownName, statusTone } from '../../lib/format';
import {
  allModels, checkTitle, filterGroups, groupSummary, historyHint, historyLabel, orderGroups, statusFoot, summaryText,
  type StatusFilter,
} from './status';
import { Button } from '../../ui/Button';
import { OutsideMark } from '../../ui/OutsideMark';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { ReadError } from '../../ui/ListCard';
import { cls } from '../../ui/cls';
import { Segmented } from '../../ui/Segmented';
import { VendorIcon } from '../../ui/VendorIcon';
import './status.css';

const FILTERS = [
  { value: 'all', label: '全部模型' },
  { value: 'attention', label: '需要关注' },
];

export function StatusPage() {
  const { state } = useApp();
  const client = useQueryClient();
  const { busy, run } = useBusyAction();
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [retrying, track] = useAskedRead();
  // The frame reads the status on its schedule; the page's own read goes past the back end's cache.
  const read = useFrameRead(reads.serviceStatus);
  const data = read.data ?? null;
  const current = state.config.managed ? state.config.model : null;
  const reload = () => readForced(client, reads.serviceStatus.queryKey, () => api.serviceStatus(true));

  // Without data the failure shows inline, so 重试 adds no toast.
  const retry = () => void track(reload());

  const groups = data ? orderGroups(data.groups, current) : [];
  const models = allModels(groups);
  const shownGroups = filterGroups(groups, filter);
  const hint = historyHint(models);

  return (
    <section className="page" aria-labelledby="page-title">
      <PageHead title="服务状态">
        <Button
          size="sm"
          variant="ghost"
          icon={<OutsideMark />}
          disabled={busy !== null}
          onClick={() => run('status-page', () => api.openPage('status'))}
        >
          完整状态页
        </Button>
        <RefreshButton
          busy={busy === 'refresh' || (retrying && data !== null)}
          disabled={busy !== null || retrying}
          onClick={() => (data ? run('refresh', reload) : retry())}
        />
      </PageHead>
      {!data ? (
        read.error && !retrying ? (
          <ReadError message={toUiError(read.error).message} onRetry={retry} />
        ) : (
          <div className="card status-skeleton" role="status" aria-label="正在读取服务状态">
            {[52, 64, 44].map((w) => (
              <div className="status-skeleton-row" key={w}>
                <span className="dot" />
                <div className="skeleton-bar" style={{ width: `${w}%` }} />
              </div>
            ))}
          </div>
        )
      ) : (
        <>
          <div className="card status-summary">
            <span className={cls('dot', `dot-${statusTone(data.overallStatus)}`)} aria-hidden="true" />
            <strong>{data.overallLabel}</strong>
            {models.length > 0 && <span className="note">{summaryText(models)}</span>}
          </div>
          {models.length > 0 && (
            <div className="status-tools">
              {hint && <span className="note">{hint}</span>}
              <Segmented
                label="显示哪些模型"
                options={FILTERS}
                value={filter}
                onChange={(v) => setFilter(v as StatusFilter)}
              />
            </div>
          )}
          {models.length === 0 ? (
            <div className="card list-empty">暂无状态数据</div>
          ) : shownGroups.length === 0 ? (
            <div className="card list-empty">没有需要关注的模型</div>
          ) : (
            shownGroups.map((g) => (
              <section className="card status-group" key={g.id} aria-label={g.name}>
                <h2 className="status-group-head">
                  <span>{g.name}</span>
                  <span className="note">{groupSummary(g, filter)}</span>
                </h2>
                {g.models.map((m) => (
                  <StatusRow key={m.id} model={m} inUse={m.id === current} />
                ))}
              </section>
            ))
          )}
          <p className="page-foot note">{statusFoot(data.generatedAt)}</p>
        </>
      )}
    </section>
  );
}

function StatusRow({ model, inUse }: { model: StatusModel; inUse: boolean }) {
  const tone = statusTone(model.status);
  return (
    <div className="status-model" data-model={model.id}>
      <div className="status-line">
        <span className={cls('dot', `dot-${tone}`)} aria-hidden="true" />
        <VendorIcon name={shownName(model.id)} size={15} />
        <span className="mono selectable status-id" title={shownName(model.id)}>
          {shownName(model.id)}
        </span>
        {inUse && <span className="tag tag-inuse">正在使用</span>}
        <span className={cls('status-label', tone === 'amber' && 'warn-text', tone === 'red' && 'error-text')}>
          {model.label}
        </span>
        <span className="status-latency note">{model.latencyMs === null ? '—' : formatLatency(model.latencyMs)}</span>
      </div>
      {model.history.length > 0 && (
        <div className="status-history">
          <div className="status-bars" role="group" aria-label={historyLabel(model)}>
            {model.history.map((c, i) => (
              <span key={i} className={cls('status-bar', `bar-${statusTone(c.status)}`)} title={checkTitle(c)} />
            ))}
          </div>
          <span className="status-uptime note">{model.uptime === null ? '—' : `${model.uptime}%`}</span>
        </div>
      )}
    </div>
  );
}
