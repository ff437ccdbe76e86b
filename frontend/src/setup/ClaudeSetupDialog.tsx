// The dialog that configures Claude Code in one step: group and model, then the setup with its one
// progress step and what it did.

import { useEffect, useState } from 'react';
import { api } from '../api/api';
import { toUiError } from '../api/errors';
import type { ClaudeSetupResult } from '../api/types';
import { useMounted } from '../app/context';
import { useGroupModels, type Remembered } from './useGroupModels';
import { DialogFrame } from '../ui/DialogFrame';
import { GroupModelFields, SetupFooter, type SetupPhase } from '../ui/SetupForm';
import { StepRow } from '../ui/StepMark';
import { setupDoneText } from '../pages/home/claude';

const TITLES: Record<SetupPhase, string> = {
  form: '一键配置 Claude Code',
  running: '正在配置',
  done: '配置完成',
  failed: '配置未完成',
};

export interface ClaudeSetupDialogProps {
  open: boolean;
  /** The choices the dialog starts with: the panel's status when it opened. */
  remembered: Remembered;
  onClose: () => void;
  /** A setup finished: the panel shows its note and reads the status again. */
  onDone: () => void;
}

export function ClaudeSetupDialog({ open, remembered, onClose, onDone }: ClaudeSetupDialogProps) {
  const [phase, setPhase] = useState<SetupPhase>('form');
  // A new key on every opening gives the content fresh lists and fresh remembered choices.
  const [opening, setOpening] = useState(0);
  const [frozen, setFrozen] = useState(remembered);
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setOpening((n) => n + 1);
      setFrozen(remembered);
    }
  }
  // Back to the form a moment after closing, once the dialog has faded out.
  useEffect(() => {
    if (open) return;
    const t = setTimeout(() => setPhase('form'), 250);
    return () => clearTimeout(t);
  }, [open]);

  return (
    <DialogFrame open={open} onClose={onClose} locked={phase === 'running'} title={TITLES[phase]}>
      <SetupContent
        key={opening}
        remembered={frozen}
        phase={phase}
        setPhase={setPhase}
        onClose={onClose}
        onDone={onDone}
      />
    </DialogFrame>
  );
}

interface ContentProps {
  remembered: Remembered;
  phase: SetupPhase;
  setPhase: (p: SetupPhase) => void;
  onClose: () => void;
  onDone: () => void;
}

function SetupContent({ remembered, phase, setPhase, onClose, onDone }: ContentProps) {
  const mounted = useMounted();
  const choice = useGroupModels(api.claudeModels, remembered);
  const { group, model, models } = choice;
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<ClaudeSetupResult | null>(null);

  async function save() {
    if (!group || !model) return;
    setPhase('running');
    setError(null);
    setResult(null);
    try {
      const r = await api.claudeSetup(group, model);
      if (!mounted.current) return;
      setResult(r);
      setPhase('done');
      onDone();
    } catch (err) {
      if (!mounted.current) return;
      setError(toUiError(err).message);
      setPhase('failed');
    }
  }

  const footer = (
    <div className="dialog-foot">
      <SetupFooter
        phase={phase}
        canSave={!!group && !!model}
        onSave={save}
        onBack={() => setPhase('form')}
        onClose={onClose}
      />
    </div>
  );

  if (phase === 'form') {
    const chosen = models?.find((m) => m.id === model);
    return (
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
  }

  const mark = phase === 'running' ? 'doing' : phase === 'done' ? 'ok' : 'fail';
  return (
    <div className="setup-progress">
      <ul className="steps">
        <StepRow
          state={mark}
          label="写入 Claude Code 配置"
          note={result && (result.createdKey ? '密钥已创建' : '密钥已复用')}
        />
      </ul>
      {phase === 'failed' && error !== null && (
        <p className="error-text selectable" role="alert">
          {error}
        </p>
      )}
      {phase === 'done' && result && <p className="note">{setupDoneText(result)}</p>}
      {footer}
    </div>
  );
}
