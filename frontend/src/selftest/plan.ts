// The driver's steps in the order of a run. Each runs only when its condition holds; an update run
// ends with the update, and a run on a machine without any package ends with the mirror's row.

import type { SelfTestPlan } from '../api/types';
import type { Step } from './runner';
import { billingSteps } from './steps/billing';
import { claudeSteps } from './steps/claude';
import { finishSteps } from './steps/finish';
import { installSteps } from './steps/install';
import { keySteps } from './steps/keys';
import { loginSteps } from './steps/login';
import { pageSteps } from './steps/pages';
import { shopSteps } from './steps/shop';
import { statusSteps } from './steps/status';
import { updateSteps } from './steps/update';
import { workbenchSteps } from './steps/workbench';

/** Skipped when the machine has no package: that run goes from the workbench to the mirror. */
function withPackage(step: Step): Step {
  const when = step.when;
  return { ...step, when: (plan: SelfTestPlan) => !plan.expectNoPackage && (when ? when(plan) : true) };
}

const [noPackage, installOffer, install] = installSteps;
const [diagnose, announcements, market, support] = pageSteps;
const [mirror, switchOfficial, logout] = finishSteps;

export const STEPS: Step[] = [
  ...loginSteps,
  ...updateSteps,
  noPackage,
  ...[
    installOffer,
    install,
    ...workbenchSteps,
    ...statusSteps,
    diagnose,
    announcements,
    market,
    ...keySteps,
    support,
    ...claudeSteps,
    ...shopSteps,
    ...billingSteps,
  ].map(withPackage),
  mirror,
  switchOfficial,
  logout,
];
