// The parts of the setup dialogs (Codex's one-click and Claude Code's): the rows whose choices are
// read from the site, and the footer of each phase.

import type { ReactNode } from 'react';
import type { GroupChoice } from '../api/types';
import type { PickerModel } from '../lib/models';
import { shownName } from '../lib/format';
import { Button } from './Button';
import { SkeletonRows } from './ListCard';
import { ModelPicker } from './ModelPicker';
import { Select } from './Select';

export type SetupPhase = 'form' | 'running' | 'done' | 'failed';

interface ChoiceFieldProps {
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
function ChoiceField(p: ChoiceFieldProps) {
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

interface GroupFieldProps {
  groups: GroupChoice[] | null;
  error: string | null;
  onRetry: () => void;
  value: string | null;
  onChange: (group: string | null) => void;
  skeletonWidth: number;
}

/** The 分组 row: the account's groups, each with its description. */
function GroupField({ groups, error, onRetry, value, onChange, skeletonWidth }: GroupFieldProps) {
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
        options={(groups ?? []).map((g) => ({ value: g.name, label: shownName(g.name), hint: g.desc || undefined }))}
      />
    </ChoiceField>
  );
}

/** Whether the groups leave nothing to choose a model from: they failed to read or there are none. */
export const groupsUnusable = (groups: GroupChoice[] | null, error: string | null) =>
  error !== null || (groups !== null && groups.length === 0);

/** The state of a group and model choice, as the dialogs' choice hook keeps it. */
export interface GroupModelChoice<M extends PickerModel> {
  groups: GroupChoice[] | null;
  groupsError: string | null;
  group: string | null;
  chooseGroup: (group: string | null) => void;
  retryGroups: () => void;
  models: M[] | null;
  modelsError: string | null;
  model: string | null;
  setModel: (id: string) => void;
  retryModels: () => void;
}

export interface GroupModelFieldsProps<M extends PickerModel> {
  choice: GroupModelChoice<M>;
  modelLabel: string;
  /** The skeleton widths of the group row and the model row, in percent. */
  skeletonWidths: [number, number];
  /** A line under the model picker. */
  hint?: ReactNode;
  /** The model list's open state, when the dialog controls it. */
  listOpen?: boolean;
  onListOpenChange?: (open: boolean) => void;
}

/** The 分组 row, then the model row, which waits for a usable group. */
export function GroupModelFields<M extends PickerModel>(p: GroupModelFieldsProps<M>) {
  const c = p.choice;
  return (
    <>
      <GroupField
        groups={c.groups}
        error={c.groupsError}
        onRetry={c.retryGroups}
        value={c.group}
        onChange={c.chooseGroup}
        skeletonWidth={p.skeletonWidths[0]}
      />
      <ChoiceField
        label={p.modelLabel}
        blocked={groupsUnusable(c.groups, c.groupsError)}
        error={c.modelsError}
        onRetry={c.retryModels}
        loading={c.models === null}
        loadingLabel="正在读取模型"
        skeletonWidth={p.skeletonWidths[1]}
        empty={c.models !== null && c.models.length === 0}
        emptyText="该分组暂无可用模型"
        hint={p.hint}
      >
        <ModelPicker
          label={p.modelLabel}
          models={c.models ?? []}
          value={c.model}
          onChange={c.setModel}
          open={p.listOpen}
          onOpenChange={p.onListOpenChange}
        />
      </ChoiceField>
    </>
  );
}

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
