import { describe, expect, it } from 'vitest';
import {
  endLine, environmentText, failLine, firstFontFamily, infoLine, passLine, squeeze, startLine, updatedLines, versionsLine,
} from './lines';

const env = { width: 1100, height: 720, overflow: false, fontFamily: '"Qiro CJK", system-ui, sans-serif', dragAreas: 3, dark: false };

describe('the reported lines', () => {
  it.each([
    ['start', startLine(env), '开始自测 ｜ 窗口 1100×720，横向溢出=无，字体=Qiro CJK，可拖动区域=3 处，系统外观=浅色'],
    ['pass', passLine('公告', '看到了'), '通过 ｜ 公告 ｜ 看到了'],
    [
      'fail',
      failLine('诊断', '等不到：诊断结果', 'visible', '工作台 …'),
      '失败 ｜ 诊断 ｜ 等不到：诊断结果 ｜ 页面状态：visible ｜ 当时画面：工作台 …',
    ],
    ['info', infoLine('下载中看到的进度 ｜ 40% · 1 KB / 2 KB'), '信息 ｜ 下载中看到的进度 ｜ 40% · 1 KB / 2 KB'],
    ['end', endLine(27, 0), '自测结束 ｜ 通过 27 步，失败 0 步'],
    ['versions', versionsLine('0.7.0', '0.7.1'), '信息 ｜ 现在的版本 0.7.0，下载处的版本 0.7.1'],
  ])('%s line', (_name, line, expected) => {
    expect(line).toBe(expected);
  });

  it('ends an update run that restarted as the new version with its two lines', () => {
    expect(updatedLines('0.7.1')).toEqual([
      '通过 ｜ 更新后自动重新打开，已经是新版本 ｜ 版本 0.7.1',
      '自测结束 ｜ 更新成功，软件已经自己重新打开',
    ]);
  });
});

describe('the environment text', () => {
  it('says overflow, dark appearance and the drag areas as seen', () => {
    expect(environmentText({ ...env, overflow: true, dark: true, dragAreas: 0 })).toBe(
      '窗口 1100×720，横向溢出=有，字体=Qiro CJK，可拖动区域=0 处，系统外观=深色',
    );
  });

  it.each([
    ['"Qiro CJK", sans-serif', 'Qiro CJK'],
    ["'PingFang SC',serif", 'PingFang SC'],
    ['system-ui', 'system-ui'],
    ['  Inter , Arial', 'Inter'],
    ['', ''],
  ])('takes the first family of %j', (list, first) => {
    expect(firstFontFamily(list)).toBe(first);
  });
});

describe('page text', () => {
  it('collapses white space and trims', () => {
    expect(squeeze('  工作台\n\n  Codex   已就绪 \t')).toBe('工作台 Codex 已就绪');
  });

  it('cuts to 420 characters unless told otherwise, never inside a character', () => {
    expect(squeeze('字'.repeat(500))).toHaveLength(420);
    expect(squeeze('a😀b', 2)).toBe('a😀');
  });
});
