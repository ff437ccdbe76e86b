import { describe, expect, it } from 'vitest';
import { accountName, avatarLetter } from './account';
import { lineState, lineTitle } from './line';
import { firstPage, PAGE_IDS } from './pages';
import { focusPlan, sortAnnouncements } from './schedule';
import { createPromptRule, updatePercent } from './updates';
import type { AccountView, UpdateProgress } from '../api/types';

const account = (over: Partial<AccountView>): AccountView => ({
  id: 1, username: 'bob', displayName: '', emailMasked: null, group: 'default', balanceText: '$1', balance: 1, syncedAt: 0,
  ...over,
});

describe('line chip', () => {
  it.each([
    // One bound with the back end's line check and the diagnosis: slow above 1500 ms.
    [{ ok: true, latencyMs: 1500, message: null }, 'ok', '1500 ms · 点击重新检测'],
    [{ ok: true, latencyMs: 1501, message: '线路较慢' }, 'slow', '1501 ms · 点击重新检测'],
    [{ ok: true, latencyMs: 1700, message: '线路较慢' }, 'slow', '1700 ms · 点击重新检测'],
    [{ ok: true, latencyMs: null, message: null }, 'ok', '点击重新检测'],
    [{ ok: false, latencyMs: 30, message: '连不上' }, 'down', '连不上'],
    [{ ok: false, latencyMs: null, message: '' }, 'down', '点击重新检测'],
  ])('%o', (line, state, title) => {
    expect(lineState(line)).toBe(state);
    expect(lineTitle(line)).toBe(title);
  });
});

describe('account menu texts', () => {
  it.each([
    [account({ displayName: '  张三 ' }), '张'],
    [account({ displayName: ' ', username: 'bob' }), 'B'],
    [account({ displayName: '', username: '' }), 'Q'],
    [account({ displayName: '𝒜lice' }), '𝒜'],
    [account({ displayName: '', username: '\u202Ebob' }), 'B'],
    [null, 'Q'],
  ])('avatar letter of %o', (a, letter) => expect(avatarLetter(a)).toBe(letter));

  it('name: masked e-mail, else user name, else 未登录', () => {
    expect(accountName(account({ emailMasked: 'bo•••@x.com' }))).toBe('bo•••@x.com');
    expect(accountName(account({}))).toBe('bob');
    expect(accountName(account({ username: 'bo\u2066b\u2069' }))).toBe('bob');
    expect(accountName(null)).toBe('未登录');
  });
});

describe('update prompt rule', () => {
  const update = (version: string) => ({ version, current: '0.7.0', notes: null });

  it('prompts a version once, never over an open dialog or menu, and again later when nothing is open', () => {
    const rule = createPromptRule();
    expect(rule.shouldPrompt(null, false)).toBe(false);
    expect(rule.shouldPrompt(update('0.8.0'), true)).toBe(false);
    expect(rule.shouldPrompt(update('0.8.0'), false)).toBe(true);
    expect(rule.shouldPrompt(update('0.8.0'), false)).toBe(false);
    expect(rule.shouldPrompt(update('0.9.0'), false)).toBe(true);
  });

  it('a version the user opened himself is not prompted by itself afterwards', () => {
    const rule = createPromptRule();
    rule.remember('1.0.0');
    expect(rule.shouldPrompt(update('1.0.0'), false)).toBe(false);
  });

  it.each<[UpdateProgress | null, number]>([
    [null, 0],
    [{ phase: 'downloading', received: 2_950_000, total: 5_900_000 }, 50],
    [{ phase: 'downloading', received: 9, total: 0 }, 0],
    [{ phase: 'downloading', received: 10, total: null }, 0],
    [{ phase: 'downloading', received: 7, total: 5 }, 100],
    [{ phase: 'installing', received: 0, total: null }, 100],
  ])('update percent of %o is %i', (progress, percent) => expect(updatePercent(progress)).toBe(percent));
});

describe('frame schedule', () => {
  it.each([
    [19_000, false],
    [20_000, true],
    [21_000, true],
  ])('focus %i ms after the frame started: refresh %s', (after, refresh) => {
    const start = 1_000_000;
    expect(focusPlan(start + after, start, start)).toEqual({ checkUpdate: false, refresh });
  });

  it('focus checks for updates only when the last check started more than ten minutes ago', () => {
    expect(focusPlan(600_000, 0, 0).checkUpdate).toBe(false);
    expect(focusPlan(600_001, 0, 0).checkUpdate).toBe(true);
  });

  it('announcements: newest date first, comparing the texts', () => {
    const list = [{ date: '2026-01-02' }, { date: '2026-11-30' }, { date: '2025-12-31' }];
    expect(sortAnnouncements(list).map((a) => a.date)).toEqual(['2026-11-30', '2026-01-02', '2025-12-31']);
  });

  it('first page: home, or the preview page; claude opens home', () => {
    expect(PAGE_IDS).toHaveLength(12);
    expect(firstPage('none')).toBe('home');
    expect(firstPage('wallet')).toBe('wallet');
    expect(firstPage('claude')).toBe('home');
  });
});
