// The install job of the install dialog and the texts of the install page, kept apart from the
// views so their rules can be tested on their own.

import type { DownloadProgress, InstallProgress, PackageEntry, ReleaseInfo } from '../../api/types';
import { formatBytes, shownName } from '../../lib/format';

export type RemotePackage = NonNullable<ReleaseInfo['codex']>;
export type InstallJob = { kind: 'local'; pkg: PackageEntry } | { kind: 'remote'; remote: RemotePackage };

export type StepId = 'download' | 'unpack' | 'verify' | 'install';
export type StepStatus = 'pending' | 'doing' | 'done' | 'fail';
export interface InstallStepView {
  id: StepId;
  label: string;
  state: StepStatus;
  note: string | null;
}

const STEP_LABELS: Record<StepId, string> = {
  download: '下载安装包',
  unpack: '解压安装包',
  verify: '验证官方签名',
  install: '安装',
};

/** A new identity gives the dialog fresh content. */
export function jobIdentity(job: InstallJob): string {
  return job.kind === 'local' ? job.pkg.path : `remote:${job.remote.file}`;
}

export function initialSteps(job: InstallJob): InstallStepView[] {
  const ids: StepId[] = job.kind === 'remote' ? ['download', 'unpack', 'verify', 'install'] : ['unpack', 'verify', 'install'];
  return ids.map((id) => ({ id, label: STEP_LABELS[id], state: 'pending', note: null }));
}

/** An "install-progress" payload sets the named step (an unknown step or state changes nothing). */
export function applyInstallProgress(steps: InstallStepView[], payload: InstallProgress): InstallStepView[] {
  const { step, state, note } = payload;
  if (step !== 'unpack' && step !== 'verify' && step !== 'install') return steps;
  if (state !== 'doing' && state !== 'done' && state !== 'fail') return steps;
  return steps.map((s) => (s.id === step ? { ...s, state, note: typeof note === 'string' ? note : null } : s));
}

export function setStep(steps: InstallStepView[], id: StepId, state: StepStatus, note: string | null = null): InstallStepView[] {
  return steps.map((s) => (s.id === id ? { ...s, state, note } : s));
}

/** Unless a step already failed: the first doing step, else the first pending one, fails. */
export function markFailing(steps: InstallStepView[]): InstallStepView[] {
  if (steps.some((s) => s.state === 'fail')) return steps;
  const at = steps.findIndex((s) => s.state === 'doing');
  const target = at >= 0 ? at : steps.findIndex((s) => s.state === 'pending');
  if (target < 0) return steps;
  return steps.map((s, i) => (i === target ? { ...s, state: 'fail', note: null } : s));
}

/** The install steps done, keeping their notes. */
export function markInstalled(steps: InstallStepView[]): InstallStepView[] {
  return steps.map((s) => (s.id === 'download' ? s : { ...s, state: 'done' }));
}

export function downloadPercent({ received, total }: DownloadProgress): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.floor((received / total) * 100));
}

export function downloadNote(p: DownloadProgress): string {
  return `${downloadPercent(p)}% · ${formatBytes(p.received)} / ${formatBytes(p.total)}`;
}

export type DialogPhase = 'running' | 'done' | 'failed';
export type DialogStage = 'download' | 'install';

export function dialogTitle(phase: DialogPhase, stage: DialogStage): string {
  if (phase === 'done') return 'Codex 已安装';
  if (phase === 'failed') return stage === 'download' ? '下载未完成' : '安装未完成';
  return stage === 'download' ? '正在下载 Codex' : '正在安装 Codex';
}

/**
 * The line under the title: the package name (as shown, see shownName) or "Codex " + version, its
 * size, the version installed.
 */
export function dialogSubtitle(job: InstallJob, installedVersion: string | null): string[] {
  const parts: string[] = [];
  const size = job.kind === 'local' ? job.pkg.sizeBytes : job.remote.sizeBytes;
  parts.push(job.kind === 'local' ? shownName(job.pkg.name) : `Codex ${job.remote.version}`);
  if (size > 0) parts.push(formatBytes(size));
  if (job.kind === 'local' && installedVersion) parts.push(`版本 ${installedVersion}`);
  return parts;
}

// ---- the page ---------------------------------------------------------------------------------

export interface CodexFacts {
  installed: boolean;
  version: string | null;
  path: string | null;
}

export function currentInstallText(codex: CodexFacts): string {
  if (!codex.installed) return '未安装';
  const parts = [codex.version ? `版本 ${codex.version}` : null, codex.path && shownName(codex.path)].filter(Boolean);
  return parts.length ? parts.join(' · ') : '已安装';
}

export function onlineText(remote: RemotePackage, newer: boolean, upToDate: boolean): string {
  let text = `${newer ? '新版本' : '版本'} ${remote.version} · ${formatBytes(remote.sizeBytes)} · 国内线路`;
  if (upToDate) text += ' · 已是最新';
  return text;
}

/** The online button: none when up to date outside macOS. */
export function onlineButton(installed: boolean, newer: boolean, platform: string): { label: string; solid: boolean } | null {
  if (!installed) return { label: '下载并安装', solid: true };
  if (newer) return { label: '更新', solid: true };
  return platform === 'macos' ? { label: '重新安装', solid: false } : null;
}

export interface Confirmation {
  title: string;
  text: string;
  confirmLabel: string;
}

export function confirmationFor(job: InstallJob, upToDate: boolean, running: boolean): Confirmation {
  const reinstall = job.kind === 'remote' && upToDate;
  const title = reinstall ? '重新安装 Codex？' : job.kind === 'remote' ? '更新 Codex？' : '使用此安装包更新 Codex？';
  let text = job.kind === 'remote' ? '将先下载安装包并验证官方签名' : '将先验证安装包的官方签名';
  text += '，验证通过后替换当前的 Codex。';
  if (running) text += '安装时会退出正在运行的 Codex，进行中的对话将中断。';
  return { title, text, confirmLabel: reinstall ? '重新安装' : '更新' };
}
