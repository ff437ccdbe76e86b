// The one-click dialog: choose group, model, effort and language, run the configuration with its
// three steps, and launch Codex from the end. Its content is created anew on every opening.

import { useEffect, useRef, useState } from 'react';
import { api, onProvisionProgress } from '../api/api';
import { start } from '../api/mode';
import type { Effort } from '../api/types';
import { toUiError } from '../api/errors';
import { EFFORTS } from '../lib/format';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { Segmented } from '../ui/Segmented';
import { GroupModelFields, SetupFooter, type SetupPhase } from '../ui/SetupForm';
import { StepRow, stepMarkOf } from '../ui/StepMark';
import { Toggle } from '../ui/Toggle';
import { useApp, useMounted } from '../app/context';
import { needsRestart } from '../pages/home/codexPanel';
import { applyProgress, failSteps, finishSteps, modelHint, pendingSteps, type Step } from './setup';
import { useGroupModels } from './useGroupModels';

const TITLES: Record<SetupPhase, string> = {
  form: '一键配置 Codex',
  running: '正在配置…',
  done: '配置完成',
  failed: '配置没有完成',
};

/**
 * Rendered only while open, with a new key on every opening, so that lists, choices and steps
 * always start afresh.
 */
export function OneClickDialog({ onClose }: { onClose: () => void }) {
  const { state, setState, toast } = useApp();
  const mounted = useMounted();
  // The remembered choices are the ones of the moment the dialog opened.
  const [prefs] = useState(() => state.prefs);
  const choice = useGroupModels(api.listModels, prefs);
  const { group, model, models } = choice;
  const [effort, setEffort] = useState<Effort>(prefs.effort || 'medium');
  const [chinese, setChinese] = useState(prefs.chinese);
  const [steps, setSteps] = useState<Step[]>(pendingSteps);
  const [error, setError] = useState<string | null>(null);
  const [launching, setLaunching] = useState(false);
  const [launchError, setLaunchError] = useState<string | null>(null);
  const running = useRef(false);
  const autoStarted = useRef(false);
  const [phase, setPhase] = useState<SetupPhase>('form');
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

  // Preview only: configure as soon as group and model are chosen.
  useEffect(() => {
    if (!start.oneClickAutoStart || autoStarted.current || !group || !model) return;
    autoStarted.current = true;
    void submit(group, model);
    // Only a new choice starts it; submit itself changes on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [group, model]);

  useEffect(() => onProvisionProgress((event) => setSteps((s) => applyProgress(s, event, running.current))), []);

  async function submit(g = group, m = model) {
    if (!g || !m || running.current) return;
    setSteps(pendingSteps());
    setError(null);
    setLaunchError(null);
    running.current = true;
    setPhase('running');
    try {
      await api.oneClick({ group: g, model: m, effort, chinese });
      running.current = false;
      if (!mounted.current) return;
      setSteps(finishSteps);
      try {
        const next = await api.getState();
        if (mounted.current) setState(next);
      } catch {
        // The old state stays until the next push.
      }
      if (mounted.current) setPhase('done');
    } catch (err) {
      running.current = false;
      if (!mounted.current) return;
      setSteps(failSteps);
      setError(toUiError(err).message);
      setPhase('failed');
    }
  }

  const restart = needsRestart(state.codex);
  async function launch() {
    setLaunching(true);
    setLaunchError(null);
    try {
      const outcome = await api.launchCodex(restart);
      if (!mounted.current) return;
      close(true);
      toast(outcome.message, outcome.started ? 'ok' : 'error');
    } catch (err) {
      if (mounted.current) setLaunchError(toUiError(err).message);
    } finally {
      if (mounted.current) setLaunching(false);
    }
  }

  const chosen = models?.find((m) => m.id === model);
  const hint = modelHint(chosen);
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
          onClick={launch}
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
        onBack={() => setPhase('form')}
        onClose={() => close()}
      />
    );
  }

  return (
    <DialogFrame open onClose={() => close()} locked={phase === 'running' || launching} title={TITLES[phase]} footer={footer}>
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
            {steps.map((s) => (
              <StepRow key={s.key} state={stepMarkOf(s.state)} label={s.label} note={s.note} />
            ))}
          </ol>
          {phase === 'failed' && error ? (
            <p className="error-text selectable" role="alert">
              {error}
            </p>
          ) : null}
          {done && launchError ? (
            <p className="error-text selectable" role="alert">
              {launchError}
            </p>
          ) : null}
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
