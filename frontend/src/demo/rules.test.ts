import { describe, expect, it } from 'vitest';
import {
  DOWNLOAD_FAIL_STEP, DOWNLOAD_STEPS, DOWNLOAD_STOP_STEP, downloadReceived, installNote, logMoney, newestLogAt, packageVersion,
  payMoney, shopTags,
} from './rules';

describe('the demo back end', () => {
  it.each([
    [0, '<$0.0001'],
    [0.00009, '<$0.0001'],
    [0.0001, '$0.0001'],
    [0.0063, '$0.0063'],
    [0.0099, '$0.0099'],
    [0.01, '$0.01'],
    [1.234, '$1.23'],
  ])('a request costing %s shows as %s', (dollars, text) => expect(logMoney(dollars)).toBe(text));

  it('makes the newest request of the log today at any hour, ten minutes ago once the day allows', () => {
    const at = (h: number, m: number, s = 0) => new Date(2026, 11, 15, h, m, s).getTime() / 1000;
    expect(newestLogAt(at(15, 0))).toBe(at(14, 50));
    expect(newestLogAt(at(0, 20))).toBe(at(0, 10));
    expect(newestLogAt(at(0, 1))).toBe(at(0, 0, 30));
    expect(newestLogAt(at(0, 0))).toBe(at(0, 0));
  });

  it.each([
    [20, '20.00'],
    [100, '95.00'],
    [500, '450.00'],
    [33, '33.00'],
  ])('an order of %s costs %s', (amount, money) => expect(payMoney(amount)).toBe(money));

  it('takes an item’s tags from the pieces of its detail', () => {
    expect(shopTags('三个月 · 五人')).toEqual(['三个月', '五人']);
    expect(shopTags('教程')).toEqual(['教程']);
    expect(shopTags('')).toEqual([]);
  });

  it('closes the install with the versions joined by an arrow, or 已安装 over nothing', () => {
    expect(installNote(null, '26.1.3')).toBe('已安装');
    expect(installNote('26.1.2', '26.1.3')).toBe('26.1.2 → 26.1.3');
    expect(installNote('26.1.3', '26.1.3')).toBe('26.1.3 → 26.1.3');
  });

  it('installs the version a package names, else the newest', () => {
    expect(packageVersion('/Users/demo/Downloads/Codex-26.1.2.dmg', '26.1.3')).toBe('26.1.2');
    expect(packageVersion('/Users/demo/26.0.0/ChatGPT.app', '26.1.3')).toBe('26.1.3');
  });

  it('downloads in 21 steps from nothing to the whole size, stopping or failing on the way', () => {
    const size = 212_000_000;
    const received = Array.from({ length: DOWNLOAD_STEPS + 1 }, (_, step) => downloadReceived(size, step));
    expect(received).toHaveLength(21);
    expect([received[0], received[10], received[20]]).toEqual([0, size / 2, size]);
    expect(received[DOWNLOAD_STOP_STEP]).toBe(95_400_000);
    expect(received[DOWNLOAD_FAIL_STEP]).toBe(63_600_000);
  });
});
