import { describe, expect, it, vi } from 'vitest';
import type { SelfTestPlan } from '../api/types';
import { endLine, failLine, infoLine, passLine, startLine, updatedLines } from './lines';
import { labelOf, stepsFor, type Step } from './runner';

// The steps only touch the back end while they run.
vi.mock('../api/api', () => ({ invokeRaw: vi.fn() }));
const { STEPS } = await import('./plan');
const { runProblems } = await import('./verdict');

const base: SelfTestPlan = {
  username: 'smoke', password: 'smoke-pass', pauseMs: 0, updateTo: null, updateShouldFail: false,
  expectInstall: true, expectDownload: false, expectNoPackage: false, expectRestart: false, expectMirror: true,
};
// The plans of the real-window runs (tests/window/selftest.sh).
const RUNS: [string, SelfTestPlan][] = [
  ['main', { ...base, expectDownload: true }],
  ['local-package', { ...base, expectRestart: true }],
  ['no-package', { ...base, expectInstall: false, expectNoPackage: true }],
  ['update-tampered', { ...base, expectDownload: true, updateTo: '0.7.1', updateShouldFail: true }],
  ['update-good', { ...base, expectDownload: true, updateTo: '0.7.1' }],
];
const env = { width: 1100, height: 720, overflow: false, fontFamily: 'Qiro CJK', dragAreas: 3, dark: false };
const rowsOf = (plan: SelfTestPlan) => stepsFor(plan, STEPS).map((s) => labelOf(s, plan));

/** The lines of a run that passed its first `n` steps, then sent its end line. */
function stoppedAfter(plan: SelfTestPlan, n: number): string[] {
  const passed = rowsOf(plan).slice(0, n).map((row) => passLine(row, '好'));
  return [startLine(env), infoLine('下载中看到的进度 ｜ 40%'), ...passed, endLine(passed.length, 0)];
}

/** The lines of a whole run; a good update run ends in the new version's lines. */
function whole(plan: SelfTestPlan): string[] {
  const rows = rowsOf(plan);
  if (plan.updateTo && !plan.updateShouldFail) {
    return [...stoppedAfter(plan, rows.length - 1).slice(0, -1), ...updatedLines(plan.updateTo)];
  }
  return stoppedAfter(plan, rows.length);
}

describe('the verdict on a run', () => {
  it.each(RUNS)('%s: a whole run passes', (_run, plan) => {
    expect(runProblems(plan, whole(plan))).toEqual([]);
  });

  // A run that ended quietly, with its end line counting what it passed: every step it left out.
  it.each(RUNS.filter(([run]) => !run.startsWith('update-good')))('%s: a run that stops before its last steps fails', (_run, plan) => {
    const rows = rowsOf(plan);
    for (const left of [1, 2]) {
      expect(runProblems(plan, stoppedAfter(plan, rows.length - left))).toEqual([
        ...rows.slice(-left).map((row) => `no passed line for: ${row}`),
        `the run did not end with "${endLine(rows.length, 0)}": ${endLine(rows.length - left, 0)}`,
      ]);
    }
  });

  it('the main run ended right after the mirror row fails', () => {
    const [, plan] = RUNS[0];
    const rows = rowsOf(plan);
    const upToMirror = rows.indexOf('安装与更新里有网盘下载入口') + 1;
    expect(runProblems(plan, stoppedAfter(plan, upToMirror))).toEqual([
      'no passed line for: 切换官方登录',
      'no passed line for: 退出登录',
      `the run did not end with "${endLine(rows.length, 0)}": ${endLine(upToMirror, 0)}`,
    ]);
  });

  it('a good update run whose new version did not report fails', () => {
    const [, plan] = RUNS[4];
    const lines = whole(plan).slice(0, -2);
    expect(runProblems(plan, lines)).toEqual([
      'no passed line for: 更新后自动重新打开，已经是新版本',
      `the run did not end with "自测结束 ｜ 更新成功，软件已经自己重新打开": ${lines[lines.length - 1]}`,
    ]);
  });

  it.each([
    [
      'its last step failed',
      (lines: string[]) => [...lines.slice(0, -2), failLine('退出登录', '等不到：登录页', 'visible', '工作台'), endLine(lines.length - 4, 1)],
      ['a step failed: 失败 ｜ 退出登录', 'no passed line for: 退出登录', 'the run did not end with'],
    ],
    ['no end line', (lines: string[]) => lines.slice(0, -1), ['the run did not end with']],
    ['an end line miscounted', (lines: string[]) => [...lines.slice(0, -1), endLine(3, 0)], ['the run did not end with']],
    ['a line after the end', (lines: string[]) => [...lines, infoLine('还在跑')], ['the run did not end with']],
    [
      'two steps swapped',
      (lines: string[]) => [lines[0], lines[1], lines[3], lines[2], ...lines.slice(4)],
      ["the passed steps are not the plan's, each once in its order"],
    ],
    [
      'a step passed twice',
      (lines: string[]) => [...lines.slice(0, 3), lines[2], ...lines.slice(3)],
      ["the passed steps are not the plan's, each once in its order"],
    ],
    [
      'a step of another plan',
      (lines: string[]) => [...lines.slice(0, -1), passLine('工作台提示重启，点“重启 Codex”（沙盒里只是演练）', '好'), lines[lines.length - 1]],
      ['a passed line for a step the plan does not run: 工作台提示重启'],
    ],
  ])('the main run with %s fails', (_what, change, said) => {
    const problems = runProblems(RUNS[0][1], change(whole(RUNS[0][1])));
    expect(problems).toHaveLength(said.length);
    problems.forEach((p, i) => expect(p.startsWith(said[i]), `${p} starts with ${said[i]}`).toBe(true));
  });

  it('reads its steps from the table it is given', () => {
    const steps: Step[] = [
      { label: '甲', run: async () => '' },
      { label: '乙', when: (p) => p.expectRestart, run: async () => '' },
    ];
    expect(runProblems(base, [passLine('甲', ''), endLine(1, 0)], steps)).toEqual([]);
    expect(runProblems({ ...base, expectRestart: true }, [passLine('甲', ''), endLine(1, 0)], steps)).toEqual([
      'no passed line for: 乙',
      'the run did not end with "自测结束 ｜ 通过 2 步，失败 0 步": 自测结束 ｜ 通过 1 步，失败 0 步',
    ]);
  });
});
