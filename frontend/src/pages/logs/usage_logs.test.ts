import { describe, expect, it } from 'vitest';
import {
  addNames, ALL, cacheLine, filterOptions, groupedDigits, modeLine, rangeStart, rowNameLine, showsKeyName,
} from './usage_logs';

describe('usage log rules', () => {
  it('ranges count back whole days from today', () => {
    const today = 1_700_000_000;
    expect(rangeStart('today', today)).toBe(today);
    expect(rangeStart('week', today)).toBe(today - 6 * 86400);
    expect(rangeStart('month', today)).toBe(today - 29 * 86400);
  });

  it('known names only grow, in first-seen order', () => {
    expect(addNames(['a'], ['b', '', 'a', 'c', 'b'])).toEqual(['a', 'b', 'c']);
  });

  it('rows show the key name only with several keys and no key filter', () => {
    expect(showsKeyName(ALL, ['k1'])).toBe(false);
    expect(showsKeyName(ALL, ['k1', 'k2'])).toBe(true);
    expect(showsKeyName('k1', ['k1', 'k2'])).toBe(false);
  });

  // Key, model and group names as the site holds them: shown without bidirectional formatting
  // characters, chosen and sent by their bytes.
  it('filter choices show the names without the characters and keep their bytes', () => {
    expect(filterOptions('全部密钥', ['\u202E我的\u202C', 'k\u20662\u2069'])).toEqual([
      { value: ALL, label: '全部密钥' },
      { value: '\u202E我的\u202C', label: '我的' },
      { value: 'k\u20662\u2069', label: 'k2' },
    ]);
  });

  it.each([
    ['the key, with several keys', { keyName: '\u202Eyek\u202C', group: 'vip' }, true, 'yek'],
    ['the group, with one key', { keyName: '\u202Eyek', group: '\u2067vip\u2069' }, false, 'vip'],
    ['the group, for a row without a key', { keyName: '', group: 'v\u200Fip' }, true, 'vip'],
    ['a dash for nothing but the characters', { keyName: '\u200E', group: '' }, true, '—'],
    ['a dash for nothing', { keyName: '', group: '' }, false, '—'],
  ])('the line under the time names %s', (_what, row, withKey, line) => expect(rowNameLine(row, withKey)).toBe(line));

  it('formats counts, cache and mode', () => {
    expect(groupedDigits(1234567)).toBe('1,234,567');
    expect(groupedDigits(-4)).toBe('0');
    expect(cacheLine(2000, 0)).toBe('缓存 ↓2,000');
    expect(cacheLine(2000, 40)).toBe('缓存 ↓2,000 ↑40');
    expect(cacheLine(0, 40)).toBe('↑40');
    expect(cacheLine(0, 0)).toBe('—');
    expect(modeLine(true, null)).toBe('流式');
    expect(modeLine(false, 42)).toBe('非流式 · 42 t/s');
  });
});
