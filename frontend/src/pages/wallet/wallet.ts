// The wallet's rules: which amount is in effect, its checks, when a payment counts as arrived and
// how often to look.

export interface AmountLimits {
  minAmount: number;
  maxAmount: number;
}

export interface MethodLimit {
  name: string;
  minAmount: number | null;
}

/** What the top-up card needs of a record. */
export interface RecordLike {
  amount: number;
  money: string;
  status: string;
  createdAt: number;
}

export interface PendingPayment {
  amount: number;
  money: string;
  /** Unix seconds when 去支付 was pressed. */
  since: number;
  /** The balance then, or null without an account. */
  before: number | null;
  /** Keys of the success records read right after the order, or null when that read failed. */
  seen: string[] | null;
  opened: boolean;
}

/** The field "其他数量" keeps digits only, at most six. */
export const CUSTOM_AMOUNT_MAX_CHARS = 6;

export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CUSTOM_AMOUNT_MAX_CHARS);
}

/** The typed amount when the field is not blank, else the chosen option (or none). */
export function amountInEffect(custom: string, chosen: number | null): number | null {
  if (custom.trim() !== '') return Number(custom);
  return chosen;
}

/** The first failed check's message, or null when the amount may be paid. */
export function amountCheck(amount: number, limits: AmountLimits, method: MethodLimit | null): string | null {
  if (!Number.isInteger(amount) || amount <= 0) return '请输入大于 0 的整数';
  if (amount < limits.minAmount) return `最低充值数量为 ${limits.minAmount}`;
  if (method && method.minAmount !== null && amount < method.minAmount) {
    return `${method.name}最低充值数量为 ${method.minAmount}`;
  }
  if (amount > limits.maxAmount) return `单笔上限为 ${limits.maxAmount}，超出请分次充值`;
  return null;
}

export function recordKey(r: RecordLike): string {
  return `${r.createdAt}|${r.amount}|${r.money}`;
}

export function successKeys(records: RecordLike[]): string[] {
  return records.filter((r) => r.status === 'success').map(recordKey);
}

/** Slack for records whose creation time the site set a little before the button was pressed. */
export const ARRIVAL_SLACK_SECS = 120;

/** A success record of the pending amount that was not there before the order. */
export function recordArrived(records: RecordLike[], pending: PendingPayment): boolean {
  return records.some((r) => {
    if (r.status !== 'success' || r.amount !== pending.amount) return false;
    if (pending.seen) return !pending.seen.includes(recordKey(r));
    return r.createdAt >= pending.since - ARRIVAL_SLACK_SECS;
  });
}

/** The balance rose by (nearly) the paid amount in the display currency. */
export function balanceArrived(balance: number | null, pending: PendingPayment, rate: number): boolean {
  if (pending.before === null || balance === null) return false;
  return balance >= pending.before + pending.amount * rate * 0.99;
}

/** Milliseconds to wait after check n (1-based) before the next one. */
export function pollDelay(n: number): number {
  if (n < 2) return 3000;
  if (n < 45) return 8000;
  return 60_000;
}

export const FIRST_POLL_MS = 3000;
export const FOCUS_POLL_MS = 400;
export const QUOTE_DELAY_MS = 350;

/** The discount factor for an amount, if the settings grant one. */
export function discountFor(discounts: [number, number][], amount: number): number | null {
  const hit = discounts.find(([a]) => a === amount);
  return hit ? hit[1] : null;
}

/** The option to keep when settings arrive: the current one when still offered, else the first. */
export function keepChoice<T>(current: T | null, options: T[]): T | null {
  if (current !== null && options.includes(current)) return current;
  return options.length ? options[0] : null;
}
