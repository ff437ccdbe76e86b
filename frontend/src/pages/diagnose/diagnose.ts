// The diagnosis page's rules apart from the screen.

import type { DiagnoseItem } from '../../api/types';

/** Items are revealed one by one, this far apart (the first one after the same pause). */
export const REVEAL_EVERY_MS = 140;

/** Items that need the user: failures and warnings. */
export function itemsNeedingAttention(items: DiagnoseItem[]): number {
  return items.filter((i) => i.status === 'fail' || i.status === 'warn').length;
}

/** The line under a finished run. */
export function diagnoseSummary(items: DiagnoseItem[]): { text: string; allPassed: boolean } {
  const n = itemsNeedingAttention(items);
  return n === 0 ? { text: '全部通过', allPassed: true } : { text: `${n} 项需要处理`, allPassed: false };
}

/** What the page can offer to put a failed check right: each works only for some of them. */
export type DiagnoseFix = 'oneClick' | 'login' | 'wallet' | 'install';

const needsWork = (status: DiagnoseItem['status'] | undefined) => status === 'fail' || status === 'warn';

/**
 * The fixes that can work for the checks that need attention, in the order of the checks. None
 * while the site cannot be reached: every fix but installing goes through it, and the way out
 * is the network, then 重新诊断. The one-click configuration needs a session, money and Codex.
 */
export function diagnoseFixes(items: DiagnoseItem[], codexInstalled: boolean): DiagnoseFix[] {
  const status = (key: string) => items.find((i) => i.key === key)?.status;
  const fixes: DiagnoseFix[] = [];
  const siteDown = status('site') === 'fail';
  const loginBad = needsWork(status('login'));
  const broke = status('balance') === 'fail';
  const noCodex = !codexInstalled || status('codex') === 'fail';
  if (!siteDown && loginBad) fixes.push('login');
  if (!siteDown && !loginBad && broke) fixes.push('wallet');
  if (noCodex) fixes.push('install');
  const setupBad = needsWork(status('config')) || needsWork(status('key'));
  if (setupBad && !siteDown && !loginBad && !broke && !noCodex) fixes.push('oneClick');
  return fixes;
}
