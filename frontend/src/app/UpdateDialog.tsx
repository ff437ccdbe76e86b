import { useEffect, useRef, useState } from 'react';
import { api, onUpdateProgress } from '../api/api';
import { toUiError } from '../api/errors';
import type { UpdateInfo, UpdateProgress } from '../api/types';
import { formatBytes } from '../lib/format';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { ErrorText } from '../ui/ErrorText';
import { updatePercent } from './updates';

type Phase = 'ask' | 'running' | 'failed';

const TITLES: Record<Phase, string> = { ask: '发现新版本', running: '正在更新', failed: '更新未完成' };

function progressText(progress: UpdateProgress | null, percent: number): string {
  if (progress?.phase === 'installing') return '正在安装，完成后将自动重启';
  if (progress?.total) {
    return `正在下载 ${percent}% · ${formatBytes(progress.received)} / ${formatBytes(progress.total)}`;
  }
  return '正在下载…';
}

export interface UpdateDialogProps {
  open: boolean;
  update: UpdateInfo | null;
  onClose: () => void;
  /** Preview only: start the update as soon as the dialog shows. */
  autoStart?: boolean;
}

export function UpdateDialog({ open, update, onClose, autoStart }: UpdateDialogProps) {
  const [phase, setPhase] = useState<Phase>('ask');
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const autoStarted = useRef(false);

  useEffect(
    () =>
      onUpdateProgress((payload) => {
        if (running.current) setProgress(payload);
      }),
    [],
  );

  const shown = open && !!update;
  useEffect(() => {
    if (shown && !running.current) {
      setPhase('ask');
      setError(null);
      setProgress(null);
    }
  }, [shown]);

  async function start() {
    if (running.current) return;
    running.current = true;
    setError(null);
    setProgress(null);
    setPhase('running');
    try {
      await api.installUpdate();
      // The launcher restarts itself; the dialog stays as it is until then.
    } catch (err) {
      running.current = false;
      setError(toUiError(err).message);
      setPhase('failed');
    }
  }

  useEffect(() => {
    if (!shown || !autoStart || autoStarted.current) return;
    autoStarted.current = true;
    void start();
  }, [shown, autoStart]);

  if (!update) return null;
  const percent = updatePercent(progress);
  return (
    <DialogFrame
      open={shown}
      onClose={onClose}
      locked={phase === 'running'}
      title={TITLES[phase]}
      footer={
        phase === 'ask' ? (
          <>
            <Button variant="ghost" onClick={onClose}>
              暂不更新
            </Button>
            <Button variant="solid" onClick={start}>
              现在更新
            </Button>
          </>
        ) : phase === 'running' ? (
          <Button variant="solid" disabled>
            请稍候
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={onClose}>
              关闭
            </Button>
            <Button variant="solid" onClick={start}>
              重试
            </Button>
          </>
        )
      }
    >
      <p className="update-versions">
        Qiro {update.current} → {update.version}
      </p>
      {phase === 'ask' && update.notes ? <p className="update-notes selectable">{update.notes}</p> : null}
      {phase === 'running' && (
        <>
          <div className="progress wide" role="progressbar" aria-label="更新进度" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <div className="progress-fill" style={{ width: `${percent}%` }} />
          </div>
          <p className="note" role="status" aria-live="polite">
            {progressText(progress, percent)}
          </p>
        </>
      )}
      {phase === 'failed' && <ErrorText message={error} />}
    </DialogFrame>
  );
}
