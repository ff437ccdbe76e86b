// The usage-log page's rules: time ranges, the filter names it has seen, and what a row shows.

import type { UsageLogRow } from '../../api/types';
import { shownName } from '../../lib/format';

export type LogRange = 'today' | 'week' | 'month';

export const LOG_RANGES: { value: LogRange; label: string; days: number }[] = [
  { value: 'today', label: '今天', days: 1 },
  { value: 'week', label: '近 7 天', days: 7 },
  { value: 'month', label: '近 30 天', days: 30 },
];

export const ALL = '__all__';

/** Unix seconds of the range's first day, counted back from today's local midnight. */
export function rangeStart(range: LogRange, todayStart: number): number {
  const days = LOG_RANGES.find((r) => r.value === range)?.days ?? 1;
  return todayStart - (days - 1) * 86400;
}

/** The known names with the new ones appended in first-seen order, empty names left out. */
export function addNames(known: string[], names: Iterable<string>): string[] {
  const seen = new Set(known);
  const out = [...known];
  for (const n of names) {
    if (!n || seen.has(n)) continue;
    seen.add(n);
    out.push(n);
  }
  return out;
}

/** Rows name their key instead of their group when several keys are mixed in the list. */
export function showsKeyName(keyFilter: string, knownKeys: string[]): boolean {
  return keyFilter === ALL && knownKeys.length > 1;
}

/** A filter's choices: each name shown without bidirectional formatting characters, chosen by its bytes. */
export function filterOptions(allLabel: string, names: string[]): { value: string; label: string }[] {
  return [{ value: ALL, label: allLabel }, ...names.map((n) => ({ value: n, label: shownName(n) }))];
}

/** The line under a row's time: its key's name or its group, or a dash. */
export function rowNameLine(row: Pick<UsageLogRow, 'keyName' | 'group'>, withKey: boolean): string {
  return shownName(withKey && row.keyName ? row.keyName : row.group) || '—';
}

export function groupedDigits(n: number): string {
  const v = Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0));
  return v.toLocaleString('en-US');
}

/** The line under the token counts: cache reads and writes, or a dash. */
export function cacheLine(cacheTokens: number, writeTokens: number): string {
  return cacheParts(cacheTokens, writeTokens).join(' ');
}

/** The parts of that line, blank-separated: the page keeps each part on one line. */
export function cacheParts(cacheTokens: number, writeTokens: number): string[] {
  const parts: string[] = [];
  if (cacheTokens > 0) parts.push(`缓存 ↓${groupedDigits(cacheTokens)}`);
  if (writeTokens > 0) parts.push(`↑${groupedDigits(writeTokens)}`);
  return parts.length ? parts : ['—'];
}

export function modeLine(stream: boolean, speed: number | null): string {
  const mode = stream ? '流式' : '非流式';
  return speed === null ? mode : `${mode} · ${speed} t/s`;
}
