import { describe, expect, it } from 'vitest';
import type { ClaudeStatus } from '../../api/types';
import { claudeNotes } from './claude';

const base: ClaudeStatus = {
  cliPath: null, managed: false, invalid: false, otherUrl: null, group: null, model: null, keyHint: null,
  configPath: '/home/demo/.claude/settings.json', appliedAt: null, backupDir: null, otherAccount: false,
};

describe('claudeNotes', () => {
  const cases: [string, Partial<ClaudeStatus>, boolean, string[]][] = [
    ['nothing to say', {}, false, []],
    ['after an action', {}, true, ['配置已更新，重新打开 Claude Code 后生效']],
    ['another relay while not managed', { otherUrl: 'https://other.example.net:8443/v1' }, false,
      ['Claude Code 当前指向 other.example.net:8443，一键配置后改用 Qiro']],
    ['another relay is not mentioned while managed', { managed: true, otherUrl: 'https://x.example' }, false, []],
    ['another account', { managed: true, otherAccount: true }, false,
      ['当前配置使用的是其他账号的密钥，重新一键配置后改用本账号']],
    ['unreadable settings', { invalid: true }, false, ['Claude Code 的设置文件无法读取，一键配置时会先备份再重建']],
  ];
  it.each(cases)('%s', (_name, patch, updated, want) => {
    expect(claudeNotes({ ...base, ...patch }, updated).map((n) => n.text)).toEqual(want);
  });

  it('marks only the unreadable file as an alert', () => {
    const notes = claudeNotes({ ...base, invalid: true, otherAccount: true }, true);
    expect(notes.map((n) => !!n.alert)).toEqual([false, false, true]);
  });
});
