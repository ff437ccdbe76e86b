import { describe, expect, it } from 'vitest';
import {
  amountFieldValue, checkAmount, checkCount, checkCustomExpiry, checkName, confirmTitle, expiresAtFor, ipEntries,
  keyHint, keyTitle, lastUseText, localTimeValue, oneMonthLater, parseLocalTime, rowSummary,
} from './rules';
import type { ApiKeyView } from '../../api/types';

const NOW = Math.floor(new Date(2026, 11, 13, 12, 0).getTime() / 1000);

const row = (extra: Partial<ApiKeyView> = {}): ApiKeyView => ({
  id: 1, name: 'k', group: 'default', hint: 'sk-abcd…wxyz', status: 'enabled', unlimited: false, remaining: '$1.50',
  used: '$0.25', createdAt: NOW - 100, lastUsedAt: 0, expiresAt: null, own: false, inUse: false, restricted: false,
  amount: 1.5, modelLimits: [], allowIps: '', crossGroupRetry: false, fullName: 'k', ...extra,
});

describe('key checks', () => {
  it('name: trimmed, required, at most 50 bytes', () => {
    expect(checkName('汉'.repeat(16))).toEqual({ ok: true, message: null });
    expect(checkName('汉'.repeat(17))).toEqual({ ok: false, message: '名称过长，最多 16 个汉字或 50 个英文字符' });
    expect(checkName('   ')).toEqual({ ok: false, message: null });
    expect(checkName(` ${'a'.repeat(50)} `).ok).toBe(true);
  });

  // An edited key keeps a longer name given on the site, as long as it is not changed.
  it.each([
    ['a'.repeat(70), 'a'.repeat(70), true],
    [` ${'a'.repeat(70)}\n`, 'a'.repeat(70), true],
    ['汉'.repeat(20), '汉'.repeat(20), true],
    ['a'.repeat(60), 'a'.repeat(70), false],
    ['a'.repeat(71), 'a'.repeat(70), false],
    ['   ', '   ', false],
  ])('name %j of a row named %j passes: %s', (name, kept, ok) => {
    expect(checkName(name, kept).ok).toBe(ok);
  });

  it.each([
    ['1.23', false, true],
    ['1.234', false, false],
    ['123456789', false, true],
    ['1234567890', false, false],
    ['1.', false, false],
    ['-1', false, false],
    ['10', true, true],
    ['1.5', true, false],
    ['123456789012', true, true],
    ['1234567890123', true, false],
  ])('amount %s (tokens %s) passes: %s', (text, tokens, ok) => {
    const check = checkAmount(text, tokens);
    expect(check.ok).toBe(ok);
    if (!ok) expect(check.message).toBe(tokens ? '请输入整数' : '请输入金额，最多两位小数');
  });

  it('an empty amount blocks without a message', () => {
    expect(checkAmount('', false)).toEqual({ ok: false, message: null });
  });

  it.each([['1', true], ['20', true], ['2', true], ['0', false], ['21', false], ['001', false], ['', false], ['1.0', false]])(
    'count %s passes: %s',
    (text, ok) => expect(checkCount(text).ok).toBe(ok),
  );

  // The back end's rule: more than thirty seconds ahead (the field counts whole minutes).
  it.each([
    [NOW, true],
    [NOW + 29, true],
    [NOW + 30, false],
    [NOW + 59, false],
  ])('a custom expiry one minute after the hour, checked at %i: %s', (now, ok) => {
    const check = checkCustomExpiry(localTimeValue(NOW + 60), now);
    expect(check).toEqual(ok ? { ok: true, message: null } : { ok: false, message: '过期时间需晚于当前时间' });
  });

  it('custom expiry must parse and lie after now', () => {
    expect(checkCustomExpiry(localTimeValue(NOW + 60), NOW).ok).toBe(true);
    expect(checkCustomExpiry(localTimeValue(NOW - 60), NOW)).toEqual({ ok: false, message: '过期时间需晚于当前时间' });
    expect(checkCustomExpiry('2026-02-30T10:00', NOW).message).toBe('过期时间需晚于当前时间');
    expect(checkCustomExpiry('', NOW)).toEqual({ ok: false, message: null });
  });
});

describe('allow-list entries', () => {
  it('the full-width semicolon is no separator, the full-width comma is', () => {
    expect(ipEntries('10.0.0.1,10.0.0.2；10.0.0.3')).toHaveLength(2);
    expect(ipEntries('10.0.0.1，10.0.0.2;10.0.0.3')).toHaveLength(3);
    expect(ipEntries(' \n10.0.0.1\n\n')).toEqual(['10.0.0.1']);
  });
});

describe('row summary', () => {
  it('joins the parts with the middle dot', () => {
    expect(rowSummary(row(), NOW)).toBe('分组 default · 已用 $0.25 · 剩余 $1.50 · 永不过期 · 未使用');
    expect(
      rowSummary(row({ group: '', unlimited: true, modelLimits: ['a', 'b'], allowIps: '1.1.1.1\n2.2.2.2' }), NOW),
    ).toBe('分组 默认 · 已用 $0.25 · 不限额度 · 永不过期 · 限 2 个模型 · IP 白名单 2 条 · 未使用');
    expect(rowSummary(row({ expiresAt: NOW + 3600 }), NOW)).toContain('今天 13:00 到期');
    expect(rowSummary(row({ group: '\u2067vip\u2069' }), NOW)).toContain('分组 vip · ');
  });

  it.each([
    [0, '未使用'],
    [-5, '未使用'],
    [NOW - 89, '刚刚使用'],
    [NOW - 90, '1 分钟前使用'],
    [NOW - 3599, '59 分钟前使用'],
    [NOW - 3600, '1 小时前使用'],
    [NOW - 86400, '1 天前使用'],
    [NOW - 2_591_999, '29 天前使用'],
  ])('last use %i', (at, text) => expect(lastUseText(at, NOW)).toBe(text));

  it('a last use 30 days or more ago shows its time', () => {
    expect(lastUseText(NOW - 2_592_000, NOW)).toBe('11-13 12:00 使用');
  });
});

describe('key names shown', () => {
  // The name as the site holds it, bidirectional formatting characters and all; shown without them.
  it.each([
    ['plain', 'k', '未命名', 'k'],
    ['U+202E', '\u202Eyek\u202C', '未命名', 'yek'],
    ['U+2067 and U+2069', '我的\u2067密钥\u2069', '未命名', '我的密钥'],
    ['U+200F', '\u200Fkey', '密钥', 'key'],
    ['U+061C', 'k\u061Cey', '未命名', 'key'],
    ['nothing else', '\u202E\u200E', '未命名', '未命名'],
    ['nothing else, in the reveal dialog', '\u2066\u2069', '密钥', '密钥'],
    ['empty', '', '未命名', '未命名'],
  ])('%s', (_what, name, none, shown) => expect(keyTitle(name, none)).toBe(shown));

  // The masked key as a site lists it may hold them too, whatever the back end made of it.
  it.each([
    ['plain', 'sk-abcd…wxyz', 'sk-abcd…wxyz'],
    ['U+202E in the tail', 'sk-abcd…wx\u202Eyz', 'sk-abcd…wxyz'],
    ['U+2066 to U+2069 around the head', 'sk-\u2066ab\u2069cd…wxyz', 'sk-abcd…wxyz'],
    ['U+200E, U+200F and U+061C', 'sk-\u200Eabcd…\u200Fwx\u061Cyz', 'sk-abcd…wxyz'],
  ])('the hint, %s', (_what, hint, shown) => expect(keyHint(hint)).toBe(shown));

  it.each([
    ['delete', { name: '\u202Etset\u202C', inUse: false }, '删除“tset”？'],
    ['delete', { name: '\u2066\u2069', inUse: false }, '删除“未命名”？'],
    ['delete', { name: '\u202Etset', inUse: true }, '删除 Codex 正在使用的密钥？'],
    ['disable', { name: '\u202Etset', inUse: true }, '停用 Codex 正在使用的密钥？'],
  ] as const)('confirming %s of %o', (kind, r, title) => expect(confirmTitle(kind, r)).toBe(title));
});

describe('expiry sent', () => {
  it('keeps an untouched edited expiry, even in the past', () => {
    expect(expiresAtFor('custom', NOW, '', { touched: false, expiresAt: NOW - 99 })).toBe(NOW - 99);
    expect(expiresAtFor('never', NOW, '', { touched: true, expiresAt: NOW - 99 })).toBeNull();
  });

  it('counts each choice from now', () => {
    expect(expiresAtFor('hour', NOW, '')).toBe(NOW + 3600);
    expect(expiresAtFor('day', NOW, '')).toBe(NOW + 86400);
    expect(expiresAtFor('month', NOW, '')).toBe(Math.floor(new Date(2027, 0, 13, 12, 0).getTime() / 1000));
    expect(expiresAtFor('custom', NOW, '2027-01-02T03:04')).toBe(parseLocalTime('2027-01-02T03:04'));
  });

  // [from, to] as local [year, month (1-12), day, hour, minute]: a month later at the same time of
  // day, on the last day of a shorter month. Run in a zone with daylight saving as well: the time
  // of day stays across a change of the clocks.
  it.each([
    ['31 January, in a common year', [2027, 1, 31, 9, 30], [2027, 2, 28, 9, 30]],
    ['31 January, in a leap year', [2028, 1, 31, 23, 59], [2028, 2, 29, 23, 59]],
    ['31 March', [2027, 3, 31, 0, 5], [2027, 4, 30, 0, 5]],
    ['29 February', [2028, 2, 29, 12, 0], [2028, 3, 29, 12, 0]],
    ['30 November', [2026, 11, 30, 18, 45], [2026, 12, 30, 18, 45]],
    ['31 December, into the next year', [2026, 12, 31, 7, 0], [2027, 1, 31, 7, 0]],
    ['28 February, across the spring change of the clocks', [2027, 2, 28, 10, 15], [2027, 3, 28, 10, 15]],
    ['31 October, across the autumn change of the clocks', [2027, 10, 31, 1, 30], [2027, 11, 30, 1, 30]],
  ])('one month after %s', (_what, from, to) => {
    const at = (t: number[]) => new Date(t[0], t[1] - 1, t[2], t[3], t[4]);
    const later = new Date(oneMonthLater(at(from).getTime() / 1000) * 1000);
    expect([later.getFullYear(), later.getMonth() + 1, later.getDate(), later.getHours(), later.getMinutes()]).toEqual(to);
    expect(expiresAtFor('month', at(from).getTime() / 1000, '')).toBe(at(to).getTime() / 1000);
  });

  it('local time round trip to the minute', () => {
    expect(parseLocalTime(localTimeValue(NOW + 59))).toBe(NOW);
  });

  it('amount field value has two decimals without trailing zeros', () => {
    expect(amountFieldValue(10)).toBe('10');
    expect(amountFieldValue(9.5)).toBe('9.5');
    expect(amountFieldValue(2.469135)).toBe('2.47');
  });
});
