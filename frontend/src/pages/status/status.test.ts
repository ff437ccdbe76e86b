import { describe, expect, it } from 'vitest';
import type { StatusCheck, StatusGroup, StatusModel } from '../../api/types';
import {
  checkTitle, filterGroups, groupSummary, historyHint, historyLabel, needsAttention, orderGroups, statusFoot, summaryText,
} from './status';

const check = (status: string, extra: Partial<StatusCheck> = {}): StatusCheck => ({
  status, label: status, latencyMs: null, checkedAt: null, ...extra,
});

function model(id: string, status: string, history: string[] = [], uptime: number | null = null): StatusModel {
  return { ...check(status), id, codex: false, history: history.map((s) => check(s)), uptime };
}

const group = (id: string, models: StatusModel[]): StatusGroup => ({ id, name: id.toUpperCase(), models });

describe('needs attention', () => {
  it.each([
    ['operational', [], false],
    ['operational', ['operational', 'degraded', 'unchecked'], false],
    // Fine now, but one red point in its history.
    ['operational', ['operational', 'timeout', 'operational'], true],
    ['operational', ['outage'], true],
    // Anything but operational now.
    ['degraded', [], true],
    ['timeout', ['operational'], true],
    ['unknown', [], true],
    ['stale', [], true],
  ])('now %s, history %j: %s', (status, history, attention) => {
    expect(needsAttention(model('m', status, history))).toBe(attention);
  });

  it('drops groups the filter empties and keeps the order of the rest', () => {
    const groups = [
      group('a', [model('a1', 'operational'), model('a2', 'operational', ['outage'])]),
      group('b', [model('b1', 'operational')]),
      group('c', [model('c1', 'degraded')]),
    ];
    const ids = (gs: StatusGroup[]) => gs.map((g) => [g.id, g.models.map((m) => m.id)]);
    expect(ids(filterGroups(groups, 'attention'))).toEqual([['a', ['a2']], ['c', ['c1']]]);
    expect(filterGroups(groups, 'all')).toBe(groups);
    expect(filterGroups([group('b', [model('b1', 'operational')])], 'attention')).toEqual([]);
  });
});

describe('order', () => {
  const groups = [
    group('a', [model('a1', 'operational')]),
    group('b', [model('b1', 'operational'), model('cur', 'operational')]),
    group('c', [model('c1', 'operational'), model('cur', 'operational')]),
  ];
  const ids = (gs: StatusGroup[]) => gs.map((g) => `${g.id}:${g.models.map((m) => m.id).join(',')}`);

  it.each([
    // The current model's groups come first, and it comes first in each of them.
    ['cur', ['b:cur,b1', 'c:cur,c1', 'a:a1']],
    ['a1', ['a:a1', 'b:b1,cur', 'c:c1,cur']],
    ['missing', ['a:a1', 'b:b1,cur', 'c:c1,cur']],
    [null, ['a:a1', 'b:b1,cur', 'c:c1,cur']],
  ])('current %s', (current, order) => expect(ids(orderGroups(groups, current))).toEqual(order));
});

describe('texts', () => {
  it.each([
    [['operational', 'operational'], '2 个模型全部正常', '2 个 · 全部正常'],
    [['operational', 'degraded', 'outage'], '3 个模型中 1 个正常', '3 个 · 1 个正常'],
    [['timeout'], '1 个模型中 0 个正常', '1 个 · 0 个正常'],
  ])('%j', (statuses, summary, perGroup) => {
    const models = statuses.map((s, i) => model(`m${i}`, s));
    expect(summaryText(models)).toBe(summary);
    expect(groupSummary(group('g', models))).toBe(perGroup);
  });

  it('hints at the longest history, and only when there is one', () => {
    expect(historyHint([model('a', 'operational', ['operational']), model('b', 'operational', Array(24).fill('operational'))]))
      .toBe('最近 24 次检测，左侧较早、右侧最新');
    expect(historyHint([model('a', 'operational')])).toBeNull();
  });

  it.each([
    [99.5, '最近 3 次检测，可用率 99.5%'],
    [null, '最近 3 次检测'],
  ])('history strip with uptime %s', (uptime, label) => {
    expect(historyLabel(model('m', 'operational', ['operational', 'operational', 'outage'], uptime))).toBe(label);
  });

  const now = new Date(2026, 11, 13, 18, 0);
  const at = (h: number, m: number) => new Date(2026, 11, 13, h, m).toISOString();
  it.each([
    [check('operational', { label: '正常', latencyMs: 640, checkedAt: at(9, 5) }), '今天 09:05 · 正常 · 640 ms'],
    [check('degraded', { label: '响应较慢', latencyMs: 2400, checkedAt: at(17, 30) }), '今天 17:30 · 响应较慢 · 2.4 秒'],
    [check('timeout', { label: '暂时无响应', checkedAt: at(8, 0) }), '今天 08:00 · 暂时无响应'],
    // A time that does not parse is left out, with its separator.
    [check('operational', { label: '正常', latencyMs: 12, checkedAt: 'yesterday' }), '正常 · 12 ms'],
    [check('unchecked', { label: '待检测' }), '待检测'],
  ])('bar tooltip %#', (c, title) => expect(checkTitle(c, now)).toBe(title));

  it.each([
    [new Date(2026, 11, 13, 9, 7).toISOString(), '约每 30 分钟检测一次 · 更新于 09:07'],
    ['not a time', '约每 30 分钟检测一次'],
    [null, '约每 30 分钟检测一次'],
  ])('foot for %s', (generatedAt, text) => expect(statusFoot(generatedAt)).toBe(text));
});
