// The dialog that configures Claude Code in one step: group and model, then the setup with its one
// progress step and what it did. Opening, steps and result follow the setup dialogs' shared
// lifecycle (useSetupRun.ts).

import { useState } from 'react';
import { api } from '../api/api';
import { DialogFrame } from '../ui/DialogFrame';
import { ErrorText } from '../ui/ErrorText';
import { GroupModelFields, SetupFooter, type SetupPhase } from '../ui/SetupForm';
import { StepRow, stepMarkOf } from '../ui/StepMark';
import { CLAUDE_STEP_LABELS, setupDoneText, stepsOf } from './setup';
import { useGroupModels, type Remembered } from './useGroupModels';
import { useOpening, useSetupRun, type Report } from './useSetupRun';

const TITLES: Record<SetupPhase, string> = {
  form: '一键配置 Claude Code',
  running: '正在配置',
  done: '配置完成',
  failed: '配置未完成',
};

const claudeSteps = () => stepsOf(CLAUDE_STEP_LABELS);

/** The setup reports its one step itself: the back end sends no events for it. */
async function setUp({ group, model }: { group: string; model: string }, report: Report) {
  report({ step: 'write', state: 'doing', note: null });
  const result = await api.claudeSetup(group, model);
  report({ step: 'write', state: 'done', note: result.createdKey ? '密钥已创建' : '密钥已复用' });
  return result;
}

export interface ClaudeSetupDialogProps {
  open: boolean;
  /** The choices the dialog starts with: the panel's status when it opened. */
  remembered: Remembered;
  onClose: () => void;
  /** A setup finished: the panel shows its note and reads the status again. */
  onDone: () => void;
}

export function ClaudeSetupDialog(props: ClaudeSetupDialogProps) {
  const opening = useOpening(props.open);
  return opening > 0 ? <SetupContent key={opening} {...props} /> : null;
}

function SetupContent({ open, remembered, onClose, onDone }: ClaudeSetupDialogProps) {
  const [frozen] = useState(remembered);
  const choice = useGroupModels(api.claudeModels, frozen);
  const { group, model, models } = choice;
  const setup = useSetupRun({ steps: claudeSteps, task: setUp });
  const { phase, result } = setup;

  const save = () => {
    if (group && model) setup.run({ group, model }, () => onDone());
  };

  const footer = (
    <div className="dialog-foot">
      <SetupFooter phase={phase} canSave={!!group && !!model} onSave={save} onBack={setup.back} onClose={onClose} />
    </div>
  );

  let content;
  if (phase === 'form') {
    const chosen = models?.find((m) => m.id === model);
    content = (
      <div className="setup-form claude-form">
        <GroupModelFields
          choice={choice}
          modelLabel="默认模型"
          skeletonWidths={[100, 100]}
          hint={chosen && !chosen.native && <p className="note">非 Claude 模型，由 Qiro 转换后使用</p>}
        />
        {footer}
      </div>
    );
  } else {
    content = (
      <div className="setup-progress">
        <ul className="steps">
          {setup.steps.map((s) => (
            <StepRow key={s.key} state={stepMarkOf(s.state)} label={s.label} note={s.note} />
          ))}
        </ul>
        {phase === 'failed' && <ErrorText message={setup.error} />}
        {phase === 'done' && result && <p className="note">{setupDoneText(result)}</p>}
        {footer}
      </div>
    );
  }

  return (
    <DialogFrame open={open} onClose={onClose} locked={phase === 'running'} title={TITLES[phase]}>
      {content}
    </DialogFrame>
  );
}
