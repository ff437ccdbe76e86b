import { describe, expect, it } from 'vitest';
import type { ClaudeStatus } from '../../api/types';
import { cacheClaudeStatus, cachedClaudeStatus, claudeNotes, setupDoneText } from './claude';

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

describe('setupDoneText', () => {
  const cases: [boolean, string | null, boolean, string][] = [
    [true, '/b/1', true, '原设置文件无法读取，已备份并重建。重新打开 Claude Code 后生效。'],
    [false, '/b/1', true, '原设置已备份。重新打开 Claude Code 后生效。'],
    [false, null, false, '未检测到 Claude Code，安装后即可使用。'],
  ];
  it.each(cases)('rebuilt %s, backup %s, tool found %s', (rebuilt, backupDir, cliFound, want) => {
    expect(setupDoneText({ createdKey: false, rebuilt, backupDir, cliFound })).toBe(want);
  });
});

describe('status cache', () => {
  it('serves only the account it was made for', () => {
    cacheClaudeStatus(7, { ...base, managed: true });
    expect(cachedClaudeStatus(7)?.managed).toBe(true);
    expect(cachedClaudeStatus(8)).toBeNull();
  });
});
