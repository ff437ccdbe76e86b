// The user-interface self-test: when the back end hands over a plan, it drives the real screens
// inside the shell like a user would and reports one line per step. Without a plan it does
// nothing. Loaded as a chunk of its own, only inside the shell.

import { invokeRaw } from '../api/api';
import type { SelfTestPlan } from '../api/types';
import { pageText, sleep } from './dom';
import { endLine, startLine, updatedLines, versionsLine, type EnvironmentFacts } from './lines';
import { STEPS } from './plan';
import { runSteps, type Reporter, type Snapshot } from './runner';

function environment(): EnvironmentFacts {
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    overflow: document.documentElement.scrollWidth > window.innerWidth,
    fontFamily: getComputedStyle(document.body).fontFamily,
    dragAreas: document.querySelectorAll('[data-drag-region]').length,
    dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
  };
}

const pageSnapshot = (): Snapshot => ({ visibility: document.visibilityState, text: pageText(document.body, 1200) });

/** The first part of an update run: answers true when this is already the new version. */
async function updateRunDone(plan: SelfTestPlan, report: Reporter): Promise<boolean> {
  if (!plan.updateTo) return false;
  const state = await invokeRaw('get_state', {});
  if (state.version === plan.updateTo) {
    for (const line of updatedLines(state.version)) await report(line);
    return true;
  }
  await report(versionsLine(state.version, plan.updateTo));
  return false;
}

export async function maybeRunSelfTest(): Promise<void> {
  let plan: SelfTestPlan | null;
  try {
    plan = await invokeRaw('selftest_plan', {});
  } catch {
    return;
  }
  if (!plan) return;
  document.documentElement.setAttribute('data-noanim', '');
  await sleep(1200);
  const report: Reporter = (line) => invokeRaw('selftest_report', { line }).then(() => undefined, () => undefined);
  let counts: [number, number] = [0, 0];
  try {
    if (await updateRunDone(plan, report)) return;
    await report(startLine(environment()));
    counts = await runSteps(plan, STEPS, report, pageSnapshot);
  } catch {
    // The driver's own errors are never shown; the end line still goes out.
  }
  await report(endLine(...counts));
}
