// The verdict on a finished run's lines, read by the real-window runs (tests/window/selftest.sh
// through scripts/selftest-verdict.mjs): a run passes only with a passed line for every step its
// plan runs, in the plan's order, and its end line counting them, so that a run that stops early
// without a failed line still fails. The steps are those of the table the driver runs.

import type { SelfTestPlan } from '../api/types';
import { endLine, SEP, updatedLines } from './lines';
import { STEPS } from './plan';
import { labelOf, stepsFor, type Step } from './runner';

const PASSED = `通过${SEP}`;
const FAILED = `失败${SEP}`;
const END = `自测结束${SEP}`;

/** The step label of a passed line, else null. */
function passedLabel(line: string): string | null {
  if (!line.startsWith(PASSED)) return null;
  const rest = line.slice(PASSED.length);
  const sep = rest.indexOf(SEP);
  return sep < 0 ? rest : rest.slice(0, sep);
}

/**
 * What is wrong with a run's lines, one text per fault; none for a run that passed. A good update
 * run never ends its update step: the launcher restarts as the new version, whose lines end it.
 */
export function runProblems(plan: SelfTestPlan, lines: readonly string[], steps: readonly Step[] = STEPS): string[] {
  const rows = stepsFor(plan, steps).map((s) => labelOf(s, plan));
  const updated = !!plan.updateTo && !plan.updateShouldFail;
  const ending = updated ? updatedLines(plan.updateTo ?? '') : [endLine(rows.length, 0)];
  const wanted = updated ? [...rows.slice(0, -1), passedLabel(ending[0]) ?? ''] : rows;

  const problems = lines.filter((l) => l.startsWith(FAILED)).map((l) => `a step failed: ${l}`);
  const passed = lines.map(passedLabel).filter((l): l is string => l !== null);
  const missing = wanted.filter((row) => !passed.includes(row));
  const extra = passed.filter((row) => !wanted.includes(row));
  problems.push(...missing.map((row) => `no passed line for: ${row}`));
  problems.push(...extra.map((row) => `a passed line for a step the plan does not run: ${row}`));
  if (!missing.length && !extra.length && passed.join('\n') !== wanted.join('\n')) {
    problems.push(`the passed steps are not the plan's, each once in its order: ${passed.join(' / ')}`);
  }
  const ends = lines.filter((l) => l.startsWith(END));
  if (ends.length !== 1 || lines.slice(-ending.length).join('\n') !== ending.join('\n')) {
    problems.push(`the run did not end with "${ending[ending.length - 1]}": ${lines[lines.length - 1] ?? 'no line at all'}`);
  }
  return problems;
}
