import { describe, expect, it } from 'vitest';
import type { DiagnoseItem } from '../../api/types';
import { diagnoseSummary, offersOneClick } from './diagnose';

const item = (status: DiagnoseItem['status']): DiagnoseItem => ({ key: 'site', title: '连接网站', status, detail: '' });

describe('diagnoseSummary', () => {
  const cases: [string, DiagnoseItem['status'][], string, boolean][] = [
    ['all ok', ['ok', 'ok', 'ok', 'ok', 'ok'], '全部通过', true],
    ['skipped items pass', ['ok', 'skip', 'ok', 'ok', 'skip'], '全部通过', true],
    ['warnings and failures count', ['fail', 'warn', 'ok', 'skip', 'ok'], '2 项需要处理', false],
    ['one failure', ['ok', 'fail'], '1 项需要处理', false],
  ];
  it.each(cases)('%s', (_name, statuses, text, allPassed) => {
    expect(diagnoseSummary(statuses.map(item))).toEqual({ text, allPassed });
  });
});

describe('offersOneClick', () => {
  // Whatever failed: a one-click run that cannot work says why in its own dialog.
  const cases: [string, DiagnoseItem['status'][], boolean, boolean][] = [
    ['a failure, Codex installed', ['ok', 'fail', 'ok'], true, true],
    ['a warning, Codex installed', ['ok', 'warn', 'skip'], true, true],
    ['failures and warnings, Codex installed', ['fail', 'warn', 'fail'], true, true],
    ['the site unreachable, Codex installed', ['fail', 'skip', 'skip'], true, true],
    ['a failure, no Codex', ['ok', 'fail', 'ok'], false, false],
    ['a warning, no Codex', ['warn', 'ok'], false, false],
    ['all ok', ['ok', 'ok', 'ok'], true, false],
    ['ok and skipped', ['ok', 'skip'], true, false],
    ['no items', [], true, false],
    ['no items, no Codex', [], false, false],
  ];
  it.each(cases)('%s', (_name, statuses, installed, offered) => {
    expect(offersOneClick(statuses.map(item), installed)).toBe(offered);
  });
});
