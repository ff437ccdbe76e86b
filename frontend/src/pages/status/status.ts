// The service status page's rules: order, the "needs attention" filter and its texts.

import type { StatusCheck, StatusGroup, StatusModel } from '../../api/types';
import { formatClock, formatLatency, formatWhen, statusTone } from '../../lib/format';

/** Down now, or down at any recent check. A slow model with a clean history is fine. */
export function needsAttention(model: StatusModel): boolean {
  return model.status !== 'operational' || model.history.some((c) => statusTone(c.status) === 'red');
}

/** Groups holding the current model first, and in each of them that model first; else as given. */
export function orderGroups(groups: StatusGroup[], current: string | null): StatusGroup[] {
  if (!current) return groups;
  const holds = (g: StatusGroup) => g.models.some((m) => m.id === current);
  const lift = (g: StatusGroup): StatusGroup => ({
    ...g,
    models: [...g.models.filter((m) => m.id === current), ...g.models.filter((m) => m.id !== current)],
  });
  return [...groups.filter(holds).map(lift), ...groups.filter((g) => !holds(g))];
}

export type StatusFilter = 'all' | 'attention';

/** Keeps the models the filter asks for; groups left empty go. */
export function filterGroups(groups: StatusGroup[], filter: StatusFilter): StatusGroup[] {
  if (filter === 'all') return groups;
  return groups
    .map((g) => ({ ...g, models: g.models.filter(needsAttention) }))
    .filter((g) => g.models.length > 0);
}

export const allModels = (groups: StatusGroup[]) => groups.flatMap((g) => g.models);

const operational = (models: StatusModel[]) => models.filter((m) => m.status === 'operational').length;

export function summaryText(models: StatusModel[]): string {
  const ok = operational(models);
  return ok === models.length ? `${models.length} 个模型全部正常` : `${models.length} 个模型中 ${ok} 个正常`;
}

export function groupSummary(group: StatusGroup): string {
  const n = group.models.length;
  const ok = operational(group.models);
  return ok === n ? `${n} 个 · 全部正常` : `${n} 个 · ${ok} 个正常`;
}

/** The hint above the groups, when any model has history. */
export function historyHint(models: StatusModel[]): string | null {
  const longest = models.reduce((n, m) => Math.max(n, m.history.length), 0);
  return longest ? `最近 ${longest} 次检测，左侧较早、右侧最新` : null;
}

/** Milliseconds of a date-time text, or null when it does not parse. */
export function parseTime(text: string | null | undefined): number | null {
  if (!text || !text.trim()) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

export function checkTitle(check: StatusCheck, now: Date = new Date()): string {
  const parts: string[] = [];
  const at = parseTime(check.checkedAt);
  if (at !== null) parts.push(formatWhen(Math.floor(at / 1000), now));
  parts.push(check.label);
  if (check.latencyMs !== null && check.latencyMs !== undefined) parts.push(formatLatency(check.latencyMs));
  return parts.join(' · ');
}

export function historyLabel(model: StatusModel): string {
  const base = `最近 ${model.history.length} 次检测`;
  return model.uptime === null ? base : `${base}，可用率 ${model.uptime}%`;
}

export function statusFoot(generatedAt: string | null): string {
  const at = parseTime(generatedAt);
  return at === null ? '约每 30 分钟检测一次' : `约每 30 分钟检测一次 · 更新于 ${formatClock(at)}`;
}
