// The step runner of the self-test: runs the steps whose condition holds, in order, reports one
// line per step and stops at the first failure, or after a step that ends the run.

import type { SelfTestPlan } from '../api/types';
import { failLine, passLine } from './lines';

export interface Reporter {
  (line: string): Promise<void>;
}

export interface StepContext {
  plan: SelfTestPlan;
  /** Sends a line of its own (an information line) while the step runs. */
  report: Reporter;
}

export interface Step {
  /** The step's label, which may name the plan's variant of it. */
  label: string | ((plan: SelfTestPlan) => string);
  when?: (plan: SelfTestPlan) => boolean;
  /** After this step the run ends (when it answers true), passed or not. */
  endsRun?: (plan: SelfTestPlan) => boolean;
  /** Does the step and answers the detail of its passed line. */
  run: (ctx: StepContext) => Promise<string>;
}

export interface Snapshot {
  visibility: string;
  text: string;
}

export const labelOf = (step: Step, plan: SelfTestPlan) => (typeof step.label === 'string' ? step.label : step.label(plan));

/** The steps a plan runs, in order: those whose condition holds, up to the first that ends the run. */
export function stepsFor(plan: SelfTestPlan, steps: readonly Step[]): Step[] {
  const chosen: Step[] = [];
  for (const step of steps) {
    if (step.when && !step.when(plan)) continue;
    chosen.push(step);
    if (step.endsRun?.(plan)) break;
  }
  return chosen;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs the plan's steps in order; the first failure ends the run. Answers [passed, failed]. */
export async function runSteps(
  plan: SelfTestPlan,
  steps: readonly Step[],
  report: Reporter,
  snapshot: () => Snapshot,
): Promise<[number, number]> {
  let passed = 0;
  let failed = 0;
  for (const step of stepsFor(plan, steps)) {
    const label = labelOf(step, plan);
    try {
      const detail = await step.run({ plan, report });
      passed += 1;
      await report(passLine(label, detail));
      if (plan.pauseMs > 0) await sleep(plan.pauseMs);
    } catch (e) {
      failed += 1;
      const message = e instanceof Error ? e.message : String(e);
      const shot = snapshot();
      await report(failLine(label, message, shot.visibility, shot.text));
      break;
    }
  }
  return [passed, failed];
}
