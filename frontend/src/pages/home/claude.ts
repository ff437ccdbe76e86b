// The Claude Code panel's rules, apart from the screen: which notes show. Its setup dialog is in
// setup/, beside the one-click dialog.

import type { ClaudeStatus } from '../../api/types';
import { formatHost } from '../../lib/format';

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
