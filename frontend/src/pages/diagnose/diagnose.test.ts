import { describe, expect, it } from 'vitest';
import type { DiagnoseItem } from '../../api/types';
import { diagnoseSummary } from './diagnose';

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
