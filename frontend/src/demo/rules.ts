// The demo back end's small rules, apart from its data and state so that they can be tested
// without a page: money texts, the shop's tags, the install's closing note, the download's cadence,
// when the newest request of the log was made.

import { todayStart } from '../lib/format';

/** A request's cost as the log shows it: "<$0.0001", four decimals below a cent, else two. */
export function logMoney(dollars: number): string {
  if (dollars < 0.0001) return '<$0.0001';
  if (dollars < 0.01) return `$${dollars.toFixed(4)}`;
  return `$${dollars.toFixed(2)}`;
}

/** When the log's newest request was made, in Unix seconds: ten minutes before `now`, but never
 * before today's local midnight (early in the day halfway between the two), so that today's
 * range holds a request at any hour. */
export function newestLogAt(now: number): number {
  const sinceMidnight = now - todayStart(new Date(now * 1000));
  return now - Math.min(600, Math.floor(Math.max(0, sinceMidnight) / 2));
}

/** The discount the demo grants on an amount (the site's settings list the same pairs). */
export const DEMO_DISCOUNTS: [number, number][] = [
  [100, 0.95],
  [500, 0.9],
];

/** What an amount costs: the amount at its discount, two decimals. */
export function payMoney(amount: number): string {
  const factor = DEMO_DISCOUNTS.find(([a]) => a === amount)?.[1] ?? 1;
  return (amount * factor).toFixed(2);
}

/** A shop item's tags are the pieces of its detail. */
export function shopTags(detail: string): string[] {
  return detail
    .split(' · ')
    .map((t) => t.trim())
    .filter(Boolean);
}

/** The install step's closing note: old and new version joined by an arrow, or "已安装". */
export function installNote(old: string | null, version: string): string {
  return old === null ? '已安装' : `${old} → ${version}`;
}

/** The version a demo package carries in its name, else the newest demo version. */
export function packageVersion(path: string, newest: string): string {
  const name = path.split('/').pop() ?? '';
  return /(\d+\.\d+\.\d+)/.exec(name)?.[1] ?? newest;
}

/** The download runs these steps, 0 to 20, with this many bytes received at each. */
export const DOWNLOAD_STEPS = 20;
export const DOWNLOAD_STEP_MS = 140;
/** The step at which the download preview stops for good, and the one at which it fails. */
export const DOWNLOAD_STOP_STEP = 9;
export const DOWNLOAD_FAIL_STEP = 6;

export function downloadReceived(size: number, step: number): number {
  return Math.round((size * step) / DOWNLOAD_STEPS);
}
