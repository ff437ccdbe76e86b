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

/** Whether a finished run offers 一键配置: something needs attention and Codex is there to configure. */
export function offersOneClick(items: DiagnoseItem[], codexInstalled: boolean): boolean {
  return codexInstalled && itemsNeedingAttention(items) > 0;
}
