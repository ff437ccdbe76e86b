// The parts of the setup dialogs (Codex's one-click and Claude Code's): the rows whose choices are
// read from the site, and the footer of each phase.

import type { ReactNode } from 'react';
import type { GroupChoice } from '../api/types';
import { Button } from './Button';
import { SkeletonRows } from './ListCard';
import { Select } from './Select';

export type SetupPhase = 'form' | 'running' | 'done' | 'failed';

export interface ChoiceFieldProps {
  label: string;
  /** Nothing to choose from until a group is: the control shows disabled. */
  blocked?: boolean;
  error: string | null;
  onRetry: () => void;
  loading: boolean;
  loadingLabel: string;
  /** The skeleton bar's width in percent. */
  skeletonWidth: number;
  empty: boolean;
  emptyText: string;
  /** The control, once the choices are read. */
  children: ReactNode;
  /** A line under the control. */
  hint?: ReactNode;
}

/** A labelled form row for choices read from the site: a skeleton, the error with 重试, an empty text, or the control. */
export function ChoiceField(p: ChoiceFieldProps) {
  let body: ReactNode;
  if (p.blocked) {
    body = <Select label={p.label} disabled value={null} onChange={() => {}} options={[]} placeholder="请先选择分组" />;
  } else if (p.error !== null) {
    body = (
      <div className="inline-error">
        <span className="error-text selectable" role="alert">
          {p.error}
        </span>
        <button type="button" className="link" onClick={p.onRetry}>
          重试
        </button>
      </div>
    );
  } else if (p.loading) {
    body = (
      <div className="form-loading" role="status" aria-label={p.loadingLabel}>
        <SkeletonRows widths={[p.skeletonWidth]} />
      </div>
    );
  } else if (p.empty) {
    body = <p className="note">{p.emptyText}</p>;
  } else {
    body = p.children;
  }
  return (
    <div className="form-row">
      <span className="form-label">{p.label}</span>
      {body}
      {p.hint}
    </div>
  );
}

export interface GroupFieldProps {
  groups: GroupChoice[] | null;
  error: string | null;
  onRetry: () => void;
  value: string | null;
  onChange: (group: string | null) => void;
  skeletonWidth: number;
}

/** The 分组 row: the account's groups, each with its description. */
export function GroupField({ groups, error, onRetry, value, onChange, skeletonWidth }: GroupFieldProps) {
  return (
    <ChoiceField
      label="分组"
      error={error}
      onRetry={onRetry}
      loading={groups === null}
      loadingLabel="正在读取分组"
      skeletonWidth={skeletonWidth}
      empty={groups !== null && groups.length === 0}
      emptyText="当前账号暂无可用分组"
    >
      <Select
        label="分组"
        value={value}
        onChange={onChange}
        options={(groups ?? []).map((g) => ({ value: g.name, label: g.name, hint: g.desc || undefined }))}
      />
    </ChoiceField>
  );
}

/** Whether the groups leave nothing to choose a model from: they failed to read or there are none. */
export const groupsUnusable = (groups: GroupChoice[] | null, error: string | null) =>
  error !== null || (groups !== null && groups.length === 0);

export interface SetupFooterProps {
  phase: SetupPhase;
  canSave: boolean;
  onSave: () => void;
  onBack: () => void;
  onClose: () => void;
}

/** 取消 and 保存并配置 on the form, 返回修改 and 重试 after a failure, else 完成 (held while it runs). */
export function SetupFooter({ phase, canSave, onSave, onBack, onClose }: SetupFooterProps) {
  if (phase === 'form') {
    return (
      <>
        <Button variant="ghost" onClick={onClose}>
          取消
        </Button>
        <Button variant="solid" disabled={!canSave} onClick={onSave}>
          保存并配置
        </Button>
      </>
    );
  }
  if (phase === 'failed') {
    return (
      <>
        <Button variant="ghost" onClick={onBack}>
          返回修改
        </Button>
        <Button variant="solid" onClick={onSave}>
          重试
        </Button>
      </>
    );
  }
  return (
    <Button variant="solid" disabled={phase === 'running'} onClick={onClose}>
      完成
    </Button>
  );
}
