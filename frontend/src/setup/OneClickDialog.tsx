// The one-click dialog: choose group, model, effort and language, run the configuration with its
// three steps, and launch Codex from the end. Opening, steps and result follow the setup dialogs'
// shared lifecycle (useSetupRun.ts).

import { useMutation } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { api, onProvisionProgress } from '../api/api';
import { toUiError } from '../api/errors';
import { start } from '../api/mode';
import type { Effort, OneClickInput } from '../api/types';
import { useApp } from '../app/context';
import { EFFORTS } from '../lib/format';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { ErrorText } from '../ui/ErrorText';
import { Segmented } from '../ui/Segmented';
import { GroupModelFields, SetupFooter, type SetupPhase } from '../ui/SetupForm';
import { StepRow, stepMarkOf } from '../ui/StepMark';
import { Toggle } from '../ui/Toggle';
import { modelHint, needsRestart, pendingSteps } from './setup';
import { useGroupModels } from './useGroupModels';
import { useOpening, useSetupRun } from './useSetupRun';

const TITLES: Record<SetupPhase, string> = {
  form: '一键配置 Codex',
  running: '正在配置…',
  done: '配置完成',
  failed: '配置没有完成',
};

/** The configuration, then the state it leaves (kept as it was when that read fails). */
async function configure(input: OneClickInput) {
  await api.oneClick(input);
  return { state: await api.getState().catch(() => null) };
}

export function OneClickDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const opening = useOpening(open);
  return opening > 0 ? <OneClickContent key={opening} open={open} onClose={onClose} /> : null;
}

function OneClickContent({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { state, setState, toast } = useApp();
  // The remembered choices are the ones of the moment the dialog opened.
  const [prefs] = useState(() => state.prefs);
  const choice = useGroupModels(api.listModels, prefs);
  const { group, model, models } = choice;
  const [effort, setEffort] = useState<Effort>(prefs.effort || 'medium');
  const [chinese, setChinese] = useState(prefs.chinese);
  const setup = useSetupRun({ steps: pendingSteps, task: configure, listen: onProvisionProgress });
  const { phase } = setup;
  const launch = useMutation({ mutationFn: (restart: boolean) => api.launchCodex(restart) });
  const autoStarted = useRef(false);
  // Preview only: the model list opens by itself 400 ms after the models are read.
  const [modelListOpen, setModelListOpen] = useState<boolean | undefined>(undefined);
  const modelsRead = models !== null;
  useEffect(() => {
    if (!start.oneClickModelList || !modelsRead) return;
    const timer = setTimeout(() => setModelListOpen(true), 400);
    return () => clearTimeout(timer);
  }, [modelsRead]);

  function close(quiet = false) {
    if (phase === 'running') return;
    onClose();
    if (phase === 'done' && !quiet) toast('配置完成');
  }

  function submit(g = group, m = model) {
    if (!g || !m) return;
    launch.reset();
    setup.run({ group: g, model: m, effort, chinese }, (done) => {
      // Without a fresh state the old one stays until the next push.
      if (done.state) setState(done.state);
    });
  }

  // Preview only: configure as soon as group and model are chosen.
  useEffect(() => {
    if (!start.oneClickAutoStart || autoStarted.current || !group || !model) return;
    autoStarted.current = true;
    submit(group, model);
    // Only a new choice starts it; submit itself changes on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [group, model]);

  const restart = needsRestart(state.codex);
  const startCodex = () =>
    launch.mutate(restart, {
      onSuccess: (outcome) => {
        close(true);
        toast(outcome.message, outcome.started ? 'ok' : 'error');
      },
    });

  const launching = launch.isPending;
  const launchError = launch.error ? toUiError(launch.error).message : null;
  const hint = modelHint(models?.find((m) => m.id === model));
  const done = phase === 'done';

  let footer;
  if (done && state.codex.installed) {
    footer = (
      <>
        <Button variant="ghost" disabled={launching} onClick={() => close()}>
          完成
        </Button>
        <Button
          variant="solid"
          autoFocus
          busy={launching}
          busyLabel={restart ? '正在重启…' : '正在启动…'}
          onClick={startCodex}
        >
          {restart ? '重启 Codex' : '启动 Codex'}
        </Button>
      </>
    );
  } else {
    footer = (
      <SetupFooter
        phase={phase}
        canSave={!!group && !!model}
        onSave={() => submit()}
        onBack={setup.back}
        onClose={() => close()}
      />
    );
  }

  return (
    <DialogFrame open={open} onClose={() => close()} locked={phase === 'running' || launching} title={TITLES[phase]} footer={footer}>
      {phase === 'form' ? (
        <div className="setup-form">
          <GroupModelFields
            choice={choice}
            modelLabel="模型"
            skeletonWidths={[60, 70]}
            hint={hint ? <p className="note">{hint}</p> : null}
            listOpen={modelListOpen}
            onListOpenChange={setModelListOpen}
          />
          <div className="form-row">
            <span className="form-label">推理强度</span>
            <Segmented label="推理强度" options={[...EFFORTS]} value={effort} onChange={(v) => setEffort(v as Effort)} />
          </div>
          <Toggle label="Codex 界面使用中文" checked={chinese} onChange={setChinese} />
        </div>
      ) : (
        <div className="setup-progress">
          <ol className="steps" aria-live="polite">
            {setup.steps.map((s) => (
              <StepRow key={s.key} state={stepMarkOf(s.state)} label={s.label} note={s.note} />
            ))}
          </ol>
          {phase === 'failed' && <ErrorText message={setup.error} />}
          {done && <ErrorText message={launchError} />}
          {done && !launchError && state.config.viaBridge ? (
            <p className="note">已启用本机转换，关闭窗口后 Qiro 将在后台运行。</p>
          ) : null}
          {done && !launchError && restart ? (
            <p className="note">Codex 正在运行，重启后新配置生效，进行中的对话将中断。</p>
          ) : null}
        </div>
      )}
    </DialogFrame>
  );
}
