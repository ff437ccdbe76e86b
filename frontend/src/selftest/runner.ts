// The step runner of the self-test: runs steps in order, reports one line per step and stops at
// the first failure.

import type { SelfTestPlan } from '../api/types';

export const SEP = ' ｜ ';

export interface Step {
  label: string;
  when?: (plan: SelfTestPlan) => boolean;
  run: (plan: SelfTestPlan) => Promise<string>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface Reporter {
  (line: string): Promise<void>;
}

export interface Snapshot {
  visibility: string;
  text: string;
}

/** Runs the steps in order; the first failure ends the run. Answers [passed, failed]. */
export async function runSteps(
  plan: SelfTestPlan,
  steps: Step[],
  report: Reporter,
  snapshot: () => Snapshot,
): Promise<[number, number]> {
  let passed = 0;
  let failed = 0;
  for (const step of steps) {
    if (step.when && !step.when(plan)) continue;
    try {
      const detail = await step.run(plan);
      passed += 1;
      await report(`通过${SEP}${step.label}${SEP}${detail}`);
      if (plan.pauseMs > 0) await sleep(plan.pauseMs);
    } catch (e) {
      failed += 1;
      const message = e instanceof Error ? e.message : String(e);
      const shot = snapshot();
      await report(`失败${SEP}${step.label}${SEP}${message}${SEP}页面状态：${shot.visibility}${SEP}当时画面：${shot.text}`);
      break;
    }
  }
  return [passed, failed];
}

