// The API keys page's pure rules: the row summary, the editor's checks and the expiry it sends.

import { formatWhen, pad2, shownName } from '../../lib/format';
import type { ApiKeyView } from '../../api/types';

type KeyStatus = ApiKeyView['status'];

export const STATUS_LABEL: Record<KeyStatus, string> = {
  enabled: '正常',
  disabled: '已停用',
  expired: '已过期',
  exhausted: '额度已用完',
};

export type ExpiryChoice = 'never' | 'hour' | 'day' | 'month' | 'custom';

export const EXPIRY_OPTIONS: { value: ExpiryChoice; label: string }[] = [
  { value: 'never', label: '永不过期' },
  { value: 'hour', label: '1 小时' },
  { value: 'day', label: '1 天' },
  { value: 'month', label: '1 个月' },
  { value: 'custom', label: '自定义' },
];

export const NAME_MAX_BYTES = 50;
export const THIRTY_DAYS = 2_592_000;

export const utf8Bytes = (text: string): number => new TextEncoder().encode(text).length;

/** The entries of an allow-list: split at blanks, line breaks, ",", "，" and ";" (not "；"). */
export function ipEntries(text: string): string[] {
  return text.split(/[\s,，;]+/).filter((piece) => piece !== '');
}

/** When the key was last used, relative to now (both in unix seconds). */
export function lastUseText(lastUsedAt: number, nowSecs: number, now: Date = new Date(nowSecs * 1000)): string {
  if (!(lastUsedAt > 0)) return '未使用';
  const t = nowSecs - lastUsedAt;
  if (t < 90) return '刚刚使用';
  if (t < 3600) return `${Math.floor(t / 60)} 分钟前使用`;
  if (t < 86400) return `${Math.floor(t / 3600)} 小时前使用`;
  if (t < 2_592_000) return `${Math.floor(t / 86400)} 天前使用`;
  return `${formatWhen(lastUsedAt, now)} 使用`;
}

/** A key's name as the page shows it (the row, its actions, the dialogs); the name sent back keeps its bytes. */
export function keyTitle(name: string, none = '未命名'): string {
  return shownName(name) || none;
}

/** The masked key under a row's name, as the site's text may hold bidirectional formatting characters. */
export const keyHint = (hint: string): string => shownName(hint);

/** The title of the dialog that asks before a key is disabled or deleted. */
export function confirmTitle(kind: 'disable' | 'delete', row: Pick<ApiKeyView, 'name' | 'inUse'>): string {
  if (kind === 'disable') return '停用 Codex 正在使用的密钥？';
  return row.inUse ? '删除 Codex 正在使用的密钥？' : `删除“${keyTitle(row.name)}”？`;
}

/** The one-line summary under a row's name. */
export function rowSummary(row: ApiKeyView, nowSecs: number, now: Date = new Date(nowSecs * 1000)): string {
  return rowSummaryParts(row, nowSecs, now).join(' · ');
}

/** The parts of the row summary, each of which the list keeps on one line. */
export function rowSummaryParts(row: ApiKeyView, nowSecs: number, now: Date = new Date(nowSecs * 1000)): string[] {
  const parts = [
    `分组 ${shownName(row.group || '默认')}`,
    `已用 ${row.used}`,
    row.unlimited ? '不限额度' : `剩余 ${row.remaining}`,
    row.expiresAt === null ? '永不过期' : `${formatWhen(row.expiresAt, now)} 到期`,
  ];
  if (row.modelLimits.length) parts.push(`限 ${row.modelLimits.length} 个模型`);
  if (row.allowIps) parts.push(`IP 白名单 ${ipEntries(row.allowIps).length} 条`);
  parts.push(lastUseText(row.lastUsedAt, nowSecs, now));
  return parts;
}

/** A check of one field: whether it passes and the message to show under it, if any. */
export interface Check {
  ok: boolean;
  message: string | null;
}

const pass: Check = { ok: true, message: null };
const blocked: Check = { ok: false, message: null };

/**
 * The name field. `kept` is an edited row's whole name: the site may hold a longer one than a new
 * name may be, and the back end accepts it unchanged, so the form does too.
 */
export function checkName(name: string, kept?: string): Check {
  const trimmed = name.trim();
  if (!trimmed) return blocked;
  if (kept !== undefined && trimmed === kept.trim()) return pass;
  if (utf8Bytes(trimmed) > NAME_MAX_BYTES) return { ok: false, message: '名称过长，最多 16 个汉字或 50 个英文字符' };
  return pass;
}

/** The amount field (already trimmed as typed); empty blocks without a message. */
export function checkAmount(text: string, tokens: boolean): Check {
  if (!text) return blocked;
  if (tokens) return /^\d{1,12}$/.test(text) ? pass : { ok: false, message: '请输入整数' };
  return /^\d{1,9}(\.\d{1,2})?$/.test(text) ? pass : { ok: false, message: '请输入金额，最多两位小数' };
}

export function checkCount(text: string): Check {
  const n = Number(text);
  return /^\d{1,2}$/.test(text) && n >= 1 && n <= 20 ? pass : { ok: false, message: '一次可创建 1–20 个' };
}

/** A local date-and-time field's value ("YYYY-MM-DDTHH:MM") as unix seconds; null when it does not parse. */
export function parseLocalTime(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi] = m.map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) return null;
  return Math.floor(date.getTime() / 1000);
}

/** Unix seconds as a local date-and-time field's value, to the minute. */
export function localTimeValue(secs: number): string {
  const d = new Date(secs * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The back end takes an expiry only when it lies more than this many seconds ahead. */
export const EXPIRY_MIN_AHEAD_SECS = 30;

export function checkCustomExpiry(text: string, nowSecs: number): Check {
  if (!text) return blocked;
  const at = parseLocalTime(text);
  return at !== null && at > nowSecs + EXPIRY_MIN_AHEAD_SECS ? pass : { ok: false, message: '过期时间需晚于当前时间' };
}

/** Two decimals without trailing zeros: the amount field's start value. */
export function amountFieldValue(amount: number): string {
  return String(Number(amount.toFixed(2)));
}

/**
 * The same local time one calendar month later, on the last day of that month where it is shorter:
 * 31 January gives the end of February, not early March.
 */
export function oneMonthLater(secs: number): number {
  const d = new Date(secs * 1000);
  const lastDay = new Date(d.getFullYear(), d.getMonth() + 2, 0).getDate();
  const later = new Date(d.getFullYear(), d.getMonth() + 1, Math.min(d.getDate(), lastDay),
    d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
  return Math.floor(later.getTime() / 1000);
}

/** The expiry sent for a choice; `kept` is an edited row's untouched expiry. */
export function expiresAtFor(
  choice: ExpiryChoice,
  nowSecs: number,
  custom: string,
  kept?: { touched: boolean; expiresAt: number | null },
): number | null {
  if (kept && !kept.touched) return kept.expiresAt;
  switch (choice) {
    case 'never':
      return null;
    case 'hour':
      return nowSecs + 3600;
    case 'day':
      return nowSecs + 86400;
    case 'month':
      return oneMonthLater(nowSecs);
    case 'custom':
      return parseLocalTime(custom);
  }
}
