import { describe, expect, it } from 'vitest';
import type { SelfTestPlan } from '../api/types';
import { runSteps, stepsFor, type Step } from './runner';

const plan: SelfTestPlan = {
  username: 'u', password: 'p', pauseMs: 0, updateTo: null, updateShouldFail: false,
  expectInstall: false, expectDownload: false, expectNoPackage: false, expectRestart: false, expectMirror: false,
};
const snapshot = () => ({ visibility: 'visible', text: '页面文字' });

async function run(steps: Step[], p = plan) {
  const lines: string[] = [];
  const counts = await runSteps(p, steps, async (l) => { lines.push(l); }, snapshot);
  return { lines, counts };
}

describe('runSteps', () => {
  it('reports passed steps with their detail and skips steps whose condition fails', async () => {
    const { lines, counts } = await run([
      { label: '甲', run: async () => '好' },
      { label: '乙', when: (p) => p.expectInstall, run: async () => '不该跑' },
      { label: (p) => (p.expectDownload ? '丙下载' : '丙'), run: async () => '也好' },
    ]);
    expect(lines).toEqual(['通过 ｜ 甲 ｜ 好', '通过 ｜ 丙 ｜ 也好']);
    expect(counts).toEqual([2, 0]);
  });

  it('stops at the first failure and reports it with the page state', async () => {
    let ranAfter = false;
    const { lines, counts } = await run([
      { label: '甲', run: async () => '好' },
      { label: '乙', run: async () => { throw new Error('等不到：按钮'); } },
      { label: '丙', run: async () => { ranAfter = true; return ''; } },
    ]);
    expect(lines[1]).toBe('失败 ｜ 乙 ｜ 等不到：按钮 ｜ 页面状态：visible ｜ 当时画面：页面文字');
    expect(counts).toEqual([1, 1]);
    expect(ranAfter).toBe(false);
  });

  it('lets a step send lines of its own before its passed line', async () => {
    const { lines } = await run([
      { label: '下载', run: async ({ report }) => { await report('信息 ｜ 进度'); return '装好了'; } },
    ]);
    expect(lines).toEqual(['信息 ｜ 进度', '通过 ｜ 下载 ｜ 装好了']);
  });
});

describe('stepsFor', () => {
  const steps: Step[] = [
    { label: 'a', run: async () => '' },
    { label: 'update', when: (p) => !!p.updateTo, endsRun: (p) => !!p.updateTo, run: async () => '' },
    { label: 'b', run: async () => '' },
  ];
  const labels = (p: SelfTestPlan) => stepsFor(p, steps).map((s) => s.label);

  it('ends the run after a step that says so, and only then', () => {
    expect(labels(plan)).toEqual(['a', 'b']);
    expect(labels({ ...plan, updateTo: '9.9.9' })).toEqual(['a', 'update']);
  });
});
