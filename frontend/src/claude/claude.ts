// The Claude Code panel's rules, apart from the screen: which notes show, what the finished setup
// says, which group and model the setup dialog starts with, and the page-wide status cache.

import type { ClaudeModel, ClaudeSetupResult, ClaudeStatus, GroupChoice } from '../api/types';
import { formatHost } from '../lib/format';

export interface ClaudeNote {
  text: string;
  /** Shown as an alert rather than a quiet note. */
  alert?: boolean;
}

/** The panel's notes, in order, each when its condition holds. */
export function claudeNotes(status: ClaudeStatus, updated: boolean): ClaudeNote[] {
  const notes: ClaudeNote[] = [];
  if (updated) notes.push({ text: '配置已更新，重新打开 Claude Code 后生效' });
  if (status.otherAccount) notes.push({ text: '当前配置使用的是其他账号的密钥，重新一键配置后改用本账号' });
  if (!status.managed && status.otherUrl) {
    notes.push({ text: `Claude Code 当前指向 ${formatHost(status.otherUrl)}，一键配置后改用 Qiro` });
  }
  if (status.invalid) notes.push({ text: 'Claude Code 的设置文件无法读取，一键配置时会先备份再重建', alert: true });
  return notes;
}

/** The paragraph of a finished setup. */
export function setupDoneText(result: ClaudeSetupResult): string {
  const first = result.rebuilt ? '原设置文件无法读取，已备份并重建。' : result.backupDir ? '原设置已备份。' : '';
  const second = result.cliFound ? '重新打开 Claude Code 后生效。' : '未检测到 Claude Code，安装后即可使用。';
  return first + second;
}

/** The group to choose: the one already chosen, else the remembered one when listed, else the first. */
export function pickGroup(groups: GroupChoice[], chosen: string | null, remembered: string | null): string | null {
  if (chosen !== null && groups.some((g) => g.name === chosen)) return chosen;
  if (remembered !== null && groups.some((g) => g.name === remembered)) return remembered;
  return groups[0]?.name ?? null;
}

/** The model to choose: the remembered one when listed, else the first recommended, else the first. */
export function pickModel(models: ClaudeModel[], remembered: string | null): string | null {
  if (remembered !== null && models.some((m) => m.id === remembered)) return remembered;
  return (models.find((m) => m.recommended) ?? models[0])?.id ?? null;
}

/** One record for the page's life: a panel made for the same account starts from it. */
let cached: { accountId: number; status: ClaudeStatus } | null = null;

export function cachedClaudeStatus(accountId: number): ClaudeStatus | null {
  return cached && cached.accountId === accountId ? cached.status : null;
}

export function cacheClaudeStatus(accountId: number, status: ClaudeStatus): void {
  cached = { accountId, status };
}
