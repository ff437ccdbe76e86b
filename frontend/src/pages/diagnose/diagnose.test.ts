import { describe, expect, it } from 'vitest';
import type { DiagnoseItem } from '../../api/types';
import { diagnoseFixes, diagnoseSummary, type DiagnoseFix } from './diagnose';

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

describe('diagnoseFixes', () => {
  type Statuses = Partial<Record<DiagnoseItem['key'], DiagnoseItem['status']>>;
  const run = (s: Statuses): DiagnoseItem[] =>
    (Object.entries(s) as [DiagnoseItem['key'], DiagnoseItem['status']][]).map(([key, status]) => ({ key, title: key, status, detail: '' }));
  const ok: Statuses = { site: 'ok', login: 'ok', balance: 'ok', codex: 'ok', config: 'ok', key: 'ok' };
  const cases: [string, Statuses, boolean, DiagnoseFix[]][] = [
    ['all well', ok, true, []],
    ['not configured yet', { ...ok, config: 'warn', key: 'skip' }, true, ['oneClick']],
    ['a key that no longer works', { ...ok, key: 'fail' }, true, ['oneClick']],
    ['a slow site still lets one-click work', { ...ok, site: 'warn', config: 'warn' }, true, ['oneClick']],
    ['the site unreachable: nothing here can work', { site: 'fail', login: 'skip', codex: 'ok', config: 'warn', key: 'skip' }, true, []],
    ['the site unreachable and no Codex: installing still can', { site: 'fail', login: 'skip', codex: 'fail', config: 'warn', key: 'skip' }, false, ['install']],
    ['an expired session', { site: 'ok', login: 'fail', codex: 'ok', config: 'ok', key: 'fail' }, true, ['login']],
    ['no money', { ...ok, balance: 'fail', key: 'fail' }, true, ['wallet']],
    ['no Codex, not configured', { ...ok, codex: 'fail', config: 'warn', key: 'skip' }, false, ['install']],
    ['Codex gone since the state was read', { ...ok, codex: 'fail', config: 'warn' }, true, ['install']],
  ];
  it.each(cases)('%s', (_name, statuses, installed, fixes) => {
    expect(diagnoseFixes(run(statuses), installed)).toEqual(fixes);
  });
});
