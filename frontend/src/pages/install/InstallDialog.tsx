// The install dialog: runs one install job (download when remote, then unpack, verify, install)
// with live progress; it cannot be closed while the job runs.

import { useMutation } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, onDownloadProgress, onInstallProgress } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { DownloadProgress, PackageEntry } from '../../api/types';
import { formatBytes } from '../../lib/format';
import {
  applyInstallProgress, dialogSubtitle, dialogTitle, downloadNote, downloadPercent, initialSteps, markFailing,
  markInstalled, setStep, type DialogPhase, type DialogStage,
  type InstallJob, type InstallStepView,
} from './install';
import { Button } from '../../ui/Button';
import { DialogFrame } from '../../ui/DialogFrame';
import { StepMark, stepMarkOf } from '../../ui/StepMark';
import { useApp } from '../../app/context';
import { ErrorText } from '../../ui/ErrorText';
import { openMirror, type Mirror } from './installMirror';
import './install.css';

export interface InstallDialogProps {
  job: InstallJob;
  mirror: Mirror | null;
  onClose: () => void;
  /** Closes the dialog and opens the one-click dialog. */
  onOneClick: () => void;
}

export function InstallDialog({ job, mirror, onClose, onOneClick }: InstallDialogProps) {
  const { state, setState, toast } = useApp();
  const [phase, setPhase] = useState<DialogPhase>('running');
  const [stage, setStage] = useState<DialogStage>(job.kind === 'remote' ? 'download' : 'install');
  const [steps, setSteps] = useState<InstallStepView[]>(() => initialSteps(job));
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const active = useRef(false);
  const cancelAsked = useRef(false);
  // Each step's answer carries the job on only while the dialog shows (see data/actions.ts).
  const { mutate: download } = useMutation({ mutationFn: () => api.downloadCodex() });
  const { mutate: install } = useMutation({ mutationFn: (path: string) => api.installCodex(path) });
  const launch = useMutation({ mutationFn: () => api.launchCodex(false) });
  const { mutate: readState } = useMutation({ mutationFn: () => api.getState() });
  const { mutate: openMirrorPage } = useMutation({ mutationFn: (m: Mirror) => openMirror(m) });

  useEffect(() => {
    const offInstall = onInstallProgress((payload) => {
      if (active.current) setSteps((s) => applyInstallProgress(s, payload));
    });
    const offDownload = onDownloadProgress((payload) => {
      if (active.current) setProgress(payload);
    });
    return () => {
      offInstall();
      offDownload();
    };
  }, []);

  const fail = useCallback((err: unknown) => {
    active.current = false;
    setSteps((s) => markFailing(s));
    setError(toUiError(err).message);
    setPhase('failed');
  }, []);

  const installFrom = useCallback(
    (path: string) => {
      setStage('install');
      install(path, {
        onSuccess: (result) => {
          active.current = false;
          setVersion(result.version || null);
          setSteps((s) => markInstalled(s));
          readState(undefined, { onSuccess: setState });
          setPhase('done');
        },
        onError: fail,
      });
    },
    [install, fail, readState, setState],
  );

  const run = useCallback(() => {
    if (active.current) return;
    active.current = true;
    cancelAsked.current = false;
    setCancelling(false);
    setSteps(initialSteps(job));
    setError(null);
    setProgress(null);
    setPhase('running');
    if (job.kind === 'local') return installFrom(job.pkg.path);
    setStage('download');
    setSteps((s) => setStep(s, 'download', 'doing'));
    const cancelled = (text: string) => {
      active.current = false;
      toast(text, 'ok');
      onClose();
    };
    download(undefined, {
      onSuccess: (pkg: PackageEntry) => {
        if (cancelAsked.current) return cancelled('已取消，安装包已下载完成，下次可直接安装');
        setSteps((s) => setStep(s, 'download', 'done', formatBytes(pkg.sizeBytes)));
        installFrom(pkg.path);
      },
      onError: (err) => {
        if (toUiError(err).code === 'cancelled') return cancelled('已取消下载，下次将从断点继续');
        fail(err);
      },
    });
  }, [job, download, installFrom, fail, toast, onClose]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    run();
  }, [run]);

  async function cancel() {
    cancelAsked.current = true;
    setCancelling(true);
    try {
      await api.cancelDownload();
    } catch {
      cancelAsked.current = false;
      setCancelling(false);
    }
  }

  function useMirror() {
    if (!mirror) return;
    openMirrorPage(mirror, {
      onSuccess: (text) => toast(text, 'ok'),
      onError: (err) => toast(toUiError(err).message, 'error'),
      onSettled: onClose,
    });
  }

  const startCodex = () =>
    launch.mutate(undefined, {
      onSuccess: (outcome) => {
        onClose();
        toast(outcome.message, outcome.started ? 'ok' : 'error');
      },
    });

  const launching = launch.isPending;
  const running = phase === 'running';
  const downloading = running && stage === 'download';
  const managedWithModel = state.config.managed && !!state.config.model;
  const subtitle = dialogSubtitle(job, version);

  let footer;
  if (phase === 'failed') {
    footer = (
      <>
        {stage === 'download' && mirror && (
          <Button variant="ghost" className="foot-start" onClick={useMirror}>
            改用{mirror.label}
          </Button>
        )}
        <Button variant="ghost" onClick={onClose}>
          关闭
        </Button>
        <Button variant="solid" onClick={run}>
          重试
        </Button>
      </>
    );
  } else if (downloading) {
    footer = (
      <Button variant="line" onClick={cancel} busy={cancelling} busyLabel="正在取消…">
        取消下载
      </Button>
    );
  } else if (running) {
    footer = (
      <Button variant="solid" disabled>
        完成
      </Button>
    );
  } else {
    footer = (
      <>
        <Button variant="ghost" onClick={onClose} disabled={launching}>
          完成
        </Button>
        {managedWithModel ? (
          <Button variant="solid" onClick={startCodex} busy={launching} busyLabel="正在启动…" autoFocus>
            启动 Codex
          </Button>
        ) : (
          <Button
            variant="solid"
            autoFocus
            onClick={() => {
              onClose();
              onOneClick();
            }}
          >
            一键配置
          </Button>
        )}
      </>
    );
  }

  return (
    <DialogFrame open onClose={onClose} locked={running} title={dialogTitle(phase, stage)} footer={footer}>
      <p className="install-sub">
        {subtitle.map((part, i) => (
          <span key={i}>
            {i > 0 && <span className="sep"> · </span>}
            {i === 0 && job.kind === 'local' ? <span className="mono">{part}</span> : part}
          </span>
        ))}
      </p>
      <ol className="install-steps">
        {steps.map((s) => {
          const showProgress = s.id === 'download' && s.state === 'doing';
          const note = showProgress && progress ? downloadNote(progress) : s.note;
          return (
            <li key={s.id} className="install-step" data-step={s.id} data-state={s.state}>
              <StepMark state={stepMarkOf(s.state)} />
              <span className="install-step-label">{s.label}</span>
              {note && <span className="install-step-note">{note}</span>}
              {showProgress && (
                <div
                  className="progress install-progress"
                  role="progressbar"
                  aria-label="下载进度"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={progress ? downloadPercent(progress) : 0}
                >
                  <div className="progress-fill" style={{ width: `${progress ? downloadPercent(progress) : 0}%` }} />
                </div>
              )}
            </li>
          );
        })}
      </ol>
      {downloading && <p className="note">可随时取消，支持断点续传。</p>}
      {running && stage === 'install' && <p className="note">解压与验证约需一至两分钟，请勿关闭。</p>}
      <ErrorText message={error ?? (launch.error && toUiError(launch.error).message)} />
    </DialogFrame>
  );
}
