import { describe, expect, it } from 'vitest';
import {
  effortLabel, formatBytes, formatClock, formatCount, formatDiscount, formatDuration, formatFullTime, formatHost,
  formatLatency, formatMoney, formatPrice, formatSeconds, formatShortDate, formatSiteLink, formatWhen, shownName,
  statusTone, todayStart,
} from './format';

// Local-time fields: build dates from local components so the tests hold in any time zone.
// Each bidirectional formatting character.
const BIDI = ['\u202A', '\u202B', '\u202C', '\u202D', '\u202E', '\u2066', '\u2067', '\u2068', '\u2069', '\u200E', '\u200F', '\u061C'];

const secs = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;

describe('formats', () => {
  it.each([
    [1023, '1 KB'],
    [100, '1 KB'],
    [0, '1 KB'],
    [1536, '2 KB'],
    [1024 ** 2, '1 MB'],
    [524_288_000, '500 MB'],
    [1_073_741_824, '1.0 GB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
  ])('formatBytes(%s) = %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [0.00005, '<$0.0001'],
    [0, '$0.00'],
    [2, '$2.00'],
    [0.12, '$0.12'],
    [1.5, '$1.50'],
    [0.123, '$0.123'],
    [0.1234, '$0.1234'],
    [0.0001, '$0.0001'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('formatPrice(%s) = %s', (value, text) => expect(formatPrice(value, '$')).toBe(text));

  it.each([
    [10, '¥10'],
    [9.5, '¥9.5'],
    [9.456, '¥9.46'],
    [0, '¥0'],
  ])('formatMoney(%s) = %s', (value, text) => expect(formatMoney(value, '¥')).toBe(text));

  it.each([
    [0.95, '9.5 折'],
    [0.9, '9 折'],
    [0.875, '8.75 折'],
  ])('formatDiscount(%s) = %s', (factor, text) => expect(formatDiscount(factor)).toBe(text));

  it.each([
    [59.6, '1 分'],
    [125, '2 分 5 秒'],
    [59.4, '59 秒'],
    [-3, '0 秒'],
    [120, '2 分'],
  ])('formatDuration(%s) = %s', (value, text) => expect(formatDuration(value)).toBe(text));

  it.each([
    [999.4, '999 ms'],
    [1000, '1.0 秒'],
    [2345, '2.3 秒'],
  ])('formatLatency(%s) = %s', (ms, text) => expect(formatLatency(ms)).toBe(text));

  it.each([
    [9999, '9999'],
    [10000, '1 万'],
    [123456, '12.3 万'],
  ])('formatCount(%s) = %s', (value, text) => expect(formatCount(value)).toBe(text));

  it.each([
    [1500, '1.5 秒'],
    [2000, '2 秒'],
    [340, '0.3 秒'],
  ])('formatSeconds(%s) = %s', (ms, text) => expect(formatSeconds(ms)).toBe(text));

  it('formatWhen: dash for nothing, today, this year and other years', () => {
    const now = new Date(2026, 11, 13, 15, 0);
    expect(formatWhen(0, now)).toBe('—');
    expect(formatWhen(undefined, now)).toBe('—');
    expect(formatWhen(Number.NaN, now)).toBe('—');
    expect(formatWhen(secs(2026, 12, 13, 9, 5), now)).toBe('今天 09:05');
    expect(formatWhen(secs(2026, 2, 3, 23, 59), now)).toBe('02-03 23:59');
    expect(formatWhen(secs(2025, 12, 13, 9, 5), now)).toBe('2025-12-13 09:05');
  });

  it('formatFullTime and formatClock use two-digit local fields', () => {
    expect(formatFullTime(0)).toBe('—');
    expect(formatFullTime(null)).toBe('—');
    expect(formatFullTime(secs(2026, 1, 2, 3, 4, 5))).toBe('2026-01-02 03:04:05');
    expect(formatClock(secs(2026, 1, 2, 3, 4) * 1000)).toBe('03:04');
  });

  it('formatShortDate reads a calendar day without shifting it, and answers empty for nonsense', () => {
    expect(formatShortDate('2026-03-07')).toBe('03-07');
    expect(formatShortDate('2026-12-31')).toBe('12-31');
    expect(formatShortDate('not a date')).toBe('');
    expect(formatShortDate('')).toBe('');
  });

  it.each([
    ['https://relay.example.com:8443/path/x', 'relay.example.com:8443'],
    ['http://example.com', 'example.com'],
    ['example.com/abc', 'example.com'],
    ['HTTPS://', ''],
  ])('formatHost(%s) = %s', (url, text) => expect(formatHost(url)).toBe(text));

  it.each([
    ['https://example.com/group/', 'example.com/group'],
    ['https://example.com/', 'example.com'],
    ['example.com/qq/', 'example.com/qq'],
  ])('formatSiteLink(%s) = %s', (url, text) => expect(formatSiteLink(url)).toBe(text));

  // A link that is no address is shown as its text: without bidirectional formatting characters,
  // also before the scheme and the last slash it drops.
  it.each([
    ...BIDI.map((c) => [`U+${c.codePointAt(0)!.toString(16).toUpperCase()}`, `${c}https://docs.exa${c}mple.com/start/${c}`]),
    ['a mix', '\u202E\u2066https://docs.exa\u200F\u2069mple.com/start\u202C/\u200E'],
  ])('formatSiteLink drops %s from a link that is no address', (_what, link) =>
    expect(formatSiteLink(link)).toBe('docs.example.com/start'));

  // Each bidirectional formatting character, and a mix, before, inside and after a name.
  it.each([
    ...BIDI.map((c) => [`U+${c.codePointAt(0)!.toString(16).toUpperCase()}`, `${c}vip${c}线${c}`, 'vip线']),
    ['a mix', '\u202Egpt-5\u2066\u200F-codex\u2069\u202C\u200E', 'gpt-5-codex'],
    // Their neighbours stay: the narrow no-break space U+202F, the zero-width joiner U+200D.
    ['neighbours', 'a\u202Fb\u200Dc', 'a\u202Fb\u200Dc'],
    ['nothing else', '\u202E\u200E', ''],
  ])('shownName drops %s', (_what, name, shown) => expect(shownName(name)).toBe(shown));

  it('todayStart is local midnight in seconds', () => {
    expect(todayStart(new Date(2026, 5, 1, 17, 30))).toBe(secs(2026, 6, 1));
  });

  it('effortLabel and statusTone', () => {
    expect(['low', 'medium', 'high', 'xhigh', 'max'].map(effortLabel)).toEqual(['低', '中', '高', '极高', '']);
    expect(['operational', 'degraded', 'timeout', 'outage', 'unknown'].map(statusTone)).toEqual([
      'ok', 'amber', 'red', 'red', 'idle',
    ]);
  });
});
