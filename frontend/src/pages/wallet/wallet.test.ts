import { describe, expect, it } from 'vitest';
import {
  amountCheck, amountInEffect, balanceArrived, digitsOnly, keepChoice, pollDelay, recordArrived,
  recordKey, type PendingPayment,
} from './wallet';

const limits = { minAmount: 5, maxAmount: 4000 };

describe('amount in effect and its checks', () => {
  it('keeps digits only, at most six', () => {
    expect(digitsOnly('1.5')).toBe('15');
    expect(digitsOnly('12a34b5678')).toBe('123456');
    expect(digitsOnly('-3')).toBe('3');
  });

  it('prefers the typed amount', () => {
    expect(amountInEffect('', 20)).toBe(20);
    expect(amountInEffect('  ', 20)).toBe(20);
    expect(amountInEffect('7', 20)).toBe(7);
    expect(amountInEffect('', null)).toBeNull();
  });

  it.each([
    [0, null, '请输入大于 0 的整数'],
    [1.5, null, '请输入大于 0 的整数'],
    [4, null, '最低充值数量为 5'],
    [30, { name: '微信支付', minAmount: 50 }, '微信支付最低充值数量为 50'],
    [30, { name: '支付宝', minAmount: null }, null],
    [4001, null, '单笔上限为 4000，超出请分次充值'],
    [4000, null, null],
    [3, { name: '微信支付', minAmount: 50 }, '最低充值数量为 5'],
  ])('amount %s with %o: %s', (amount, method, message) => {
    expect(amountCheck(amount, limits, method)).toBe(message);
  });
});

describe('arrival', () => {
  const since = 1_700_000_000;
  const pending = (seen: string[] | null, before: number | null = 10): PendingPayment => ({
    amount: 20, money: '146.00', since, before, seen, opened: true,
  });
  const rec = (createdAt: number, amount = 20, status = 'success') => ({ amount, money: '146.00', status, createdAt });

  it('with the records read after the order, only a new key counts', () => {
    const old = rec(since - 5000);
    expect(recordArrived([old], pending([recordKey(old)]))).toBe(false);
    expect(recordArrived([old, rec(since + 30)], pending([recordKey(old)]))).toBe(true);
    expect(recordArrived([rec(since + 30, 10)], pending([]))).toBe(false);
    expect(recordArrived([rec(since + 30, 20, 'pending')], pending([]))).toBe(false);
  });

  it('without them, a record from up to 120 s before the order counts', () => {
    expect(recordArrived([rec(since - 100)], pending(null))).toBe(true);
    expect(recordArrived([rec(since - 120)], pending(null))).toBe(true);
    expect(recordArrived([rec(since - 200)], pending(null))).toBe(false);
  });

  it('the balance rule allows one percent less', () => {
    expect(balanceArrived(10 + 20 * 7.2 * 0.99, pending([], 10), 7.2)).toBe(true);
    expect(balanceArrived(10 + 20 * 7.2 * 0.98, pending([], 10), 7.2)).toBe(false);
    expect(balanceArrived(1000, pending([], null), 1)).toBe(false);
    expect(balanceArrived(null, pending([], 10), 1)).toBe(false);
  });
});

describe('polling schedule', () => {
  it('3 s, then 8 s up to the 45th check, then every minute', () => {
    expect(pollDelay(1)).toBe(3000);
    expect(pollDelay(2)).toBe(8000);
    expect(pollDelay(44)).toBe(8000);
    expect(pollDelay(45)).toBe(60_000);
    expect(pollDelay(500)).toBe(60_000);
  });
});

describe('choices and pickers', () => {
  it('keeps a choice that is still offered', () => {
    expect(keepChoice(20, [10, 20])).toBe(20);
    expect(keepChoice(30, [10, 20])).toBe(10);
    expect(keepChoice(30, [])).toBeNull();
    expect(keepChoice(null, ['alipay'])).toBe('alipay');
  });
});
