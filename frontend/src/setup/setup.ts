// The setup dialogs' rules: the group and model they start with, their progress steps and how
// progress events and the run's end change them, and what a finished Claude Code setup says.

import type { ClaudeSetupResult, CodexView, GroupChoice, ModelChoice, ProvisionProgress } from '../api/types';

export type StepState = 'pending' | 'doing' | 'done' | 'fail';

export interface Step {
  key: string;
  label: string;
  state: StepState;
  note: string | null;
}

/** The one-click's three steps, which the back end reports as "provision-progress" events. */
export const STEP_LABELS: Record<ProvisionProgress['step'], string> = {
  key: '创建专用密钥',
  verify: '验证线路和模型',
  config: '备份并写入 Codex 配置',
};

/** The Claude Code setup's one step. */
export const CLAUDE_STEP_LABELS = { write: '写入 Claude Code 配置' };

/** Steps of the labels given, in their order, all pending. */
export function stepsOf(labels: Record<string, string>): Step[] {
  return Object.entries(labels).map(([key, label]) => ({ key, label, state: 'pending', note: null }));
}

/** The one-click's steps as a run starts. */
export function pendingSteps(): Step[] {
  return stepsOf(STEP_LABELS);
}

function isStepState(v: unknown): v is Exclude<StepState, 'pending'> {
  return v === 'doing' || v === 'done' || v === 'fail';
}

/**
 * One progress event ({ step, state, note }): sets the named step's state and note. A "doing"
 * that arrives while no setup runs is a late echo of a finished run and is ignored.
 */
export function applyProgress(steps: Step[], event: unknown, running: boolean): Step[] {
  if (!event || typeof event !== 'object') return steps;
  // Payloads come from outside the page: checked field by field.
  const { step, state, note } = event as Partial<Record<keyof ProvisionProgress, unknown>>;
  if (!steps.some((s) => s.key === step) || !isStepState(state)) return steps;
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

/** A new configuration takes effect in a running Codex only after a restart. */
export function needsRestart(codex: Pick<CodexView, 'running' | 'needsRestart'>): boolean {
  return codex.running && codex.needsRestart;
}

/** The paragraph of a finished Claude Code setup. */
export function setupDoneText(result: ClaudeSetupResult): string {
  const first = result.rebuilt ? '原设置文件无法读取，已备份并重建。' : result.backupDir ? '原设置已备份。' : '';
  const second = result.cliFound ? '重新打开 Claude Code 后生效。' : '未检测到 Claude Code，安装后即可使用。';
  return first + second;
}
