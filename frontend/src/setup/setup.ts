// The setup dialogs' rules: the group and model they start with, the one-click's three steps and
// how progress events and the run's end change them, and the numbering of the model requests.

import type { GroupChoice, ModelChoice, ProvisionProgress } from '../api/types';

export type StepKey = ProvisionProgress['step'];
export type StepState = 'pending' | 'doing' | 'done' | 'fail';

export interface Step {
  key: StepKey;
  label: string;
  state: StepState;
  note: string | null;
}

export const STEP_LABELS: Record<StepKey, string> = {
  key: '创建专用密钥',
  verify: '验证线路和模型',
  config: '备份并写入 Codex 配置',
};

const STEP_KEYS: StepKey[] = ['key', 'verify', 'config'];

export function pendingSteps(): Step[] {
  return STEP_KEYS.map((key) => ({ key, label: STEP_LABELS[key], state: 'pending', note: null }));
}

function isStepKey(v: unknown): v is StepKey {
  return typeof v === 'string' && (STEP_KEYS as string[]).includes(v);
}

function isStepState(v: unknown): v is Exclude<StepState, 'pending'> {
  return v === 'doing' || v === 'done' || v === 'fail';
}

/**
 * One "provision-progress" event: sets the named step's state and note. A "doing" that arrives
 * while no configuration runs is a late echo of a finished run and is ignored.
 */
export function applyProgress(steps: Step[], event: unknown, running: boolean): Step[] {
  if (!event || typeof event !== 'object') return steps;
  // Payloads come from outside the page: checked field by field.
  const { step, state, note } = event as Partial<Record<keyof ProvisionProgress, unknown>>;
  if (!isStepKey(step) || !isStepState(state)) return steps;
  if (state === 'doing' && !running) return steps;
  return steps.map((s) => (s.key === step ? { ...s, state, note: typeof note === 'string' ? note : null } : s));
}

/** Success: every step done, notes kept. */
export function finishSteps(steps: Step[]): Step[] {
  return steps.map((s) => ({ ...s, state: 'done' }));
}

/**
 * Failure: unless a step already failed, the first "doing" step fails, else the first pending one;
 * notes are kept.
 */
export function failSteps(steps: Step[]): Step[] {
  if (steps.some((s) => s.state === 'fail')) return steps;
  const at = steps.findIndex((s) => s.state === 'doing');
  const target = at >= 0 ? at : steps.findIndex((s) => s.state === 'pending');
  if (target < 0) return steps;
  return steps.map((s, i) => (i === target ? { ...s, state: 'fail' } : s));
}

/** The remembered group when listed, else the first, else none. */
export function firstGroup(groups: Pick<GroupChoice, 'name'>[], remembered: string | null): string | null {
  if (remembered && groups.some((g) => g.name === remembered)) return remembered;
  return groups[0]?.name ?? null;
}

/** The group already chosen while it is still listed, else as firstGroup. */
export function pickGroup(
  groups: Pick<GroupChoice, 'name'>[],
  chosen: string | null,
  remembered: string | null,
): string | null {
  if (chosen !== null && groups.some((g) => g.name === chosen)) return chosen;
  return firstGroup(groups, remembered);
}

/** The remembered model when listed, else the first recommended, else the first. */
export function firstModel(
  models: (Pick<ModelChoice, 'id'> & Partial<Pick<ModelChoice, 'recommended'>>)[],
  remembered: string | null,
): string | null {
  if (remembered && models.some((m) => m.id === remembered)) return remembered;
  return (models.find((m) => m.recommended) ?? models[0])?.id ?? null;
}

/** The hint under the model picker for the chosen model. */
export function modelHint(model: Partial<Pick<ModelChoice, 'bridge' | 'native'>> | undefined): string | null {
  if (!model) return null;
  if (model.bridge) return '经本机转换使用，使用期间请保持 Qiro 运行';
  if (model.native === false) return '非 GPT 模型，推理强度最高为“高”';
  return null;
}

/** Numbers requests so that only the answer to the latest one is used. */
export function createSequence() {
  let latest = 0;
  return {
    next: () => ++latest,
    isLatest: (n: number) => n === latest,
  };
}
