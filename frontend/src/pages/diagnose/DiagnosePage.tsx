// The diagnosis page: runs the launcher's checks and reveals their results one by one, with the
// one-click configuration at hand when something needs attention.

import { useMutation } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { previewParams } from '../../api/mode';
import { toUiError } from '../../api/errors';
import type { DiagnoseItem } from '../../api/types';
import { useApp } from '../../app/context';
import { useFrame } from '../../app/frame';
import { useBusyAction } from '../../data/actions';
import { Button } from '../../ui/Button';
import { PageHead } from '../../ui/PageHead';
import { ReadError } from '../../ui/ListCard';
import { StepMark } from '../../ui/StepMark';
import { diagnoseSummary, offersOneClick, REVEAL_EVERY_MS } from './diagnose';
import './diagnose.css';

export function DiagnosePage() {
  const { state } = useApp();
  const { run } = useBusyAction();
  const frame = useFrame();
  const onOneClick = frame.openOneClick;
  // The preview's "run" starts a diagnosis as the page opens.
  const autoRun = previewParams.open === 'run';
  const [running, setRunning] = useState(autoRun);
  const [items, setItems] = useState<DiagnoseItem[] | null>(null);
  const [shown, setShown] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const runningRef = useRef(autoRun);
  // The answer is revealed only while the page shows (see data/actions.ts).
  const { mutate: diagnose } = useMutation({ mutationFn: () => api.diagnose() });

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  function start() {
    if (runningRef.current) return;
    runningRef.current = true;
    stopTimer();
    setRunning(true);
    setError(null);
    setItems(null);
    setShown(0);
    fetchRun();
  }

  function fetchRun() {
    const finish = () => {
      runningRef.current = false;
      setRunning(false);
    };
    diagnose(undefined, {
      onSuccess: (answer) => {
        const list = Array.isArray(answer) ? answer : [];
        setItems(list);
        if (list.length === 0) {
          finish();
          return;
        }
        let revealed = 0;
        timer.current = setInterval(() => {
          revealed += 1;
          setShown(revealed);
          if (revealed >= list.length) {
            stopTimer();
            finish();
          }
        }, REVEAL_EVERY_MS);
      },
      onError: (err) => {
        setError(toUiError(err).message);
        finish();
      },
    });
  }

  // Leaving the page stops the reveal.
  useEffect(() => {
    if (autoRun) fetchRun();
    return stopTimer;
    // Only when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const openLogs = () => run('logs', () => api.openLogs());
  const summary = !running && items && items.length > 0 ? diagnoseSummary(items) : null;
  const oneClick = !running && items !== null && offersOneClick(items, state.codex.installed);

  return (
    <section className="page" aria-labelledby="page-title">
      <PageHead title="诊断与修复">
        <Button variant="ghost" size="sm" onClick={openLogs}>
          查看日志
        </Button>
        <Button variant="solid" size="sm" busy={running} busyLabel="正在诊断…" onClick={start}>
          {items ? '重新诊断' : '开始诊断'}
        </Button>
      </PageHead>
      {error !== null ? (
        <ReadError message={error} />
      ) : items === null ? (
        !running && <p className="note diagnose-idle">检查网络、账号、密钥和 Codex 配置</p>
      ) : (
        <ul className="card diagnose-list" aria-live="polite" aria-label="诊断结果">
          {items.slice(0, shown).map((item) => (
            <li key={item.key} className="diagnose-item">
              <StepMark state={item.status} quiet />
              <div className="diagnose-text">
                <span className="diagnose-title">{item.title}</span>
                {item.detail && <span className="diagnose-detail selectable">{item.detail}</span>}
              </div>
            </li>
          ))}
        </ul>
      )}
      {summary && (
        <div className="diagnose-summary">
          <span className={summary.allPassed ? 'diagnose-pass' : 'diagnose-attention'}>{summary.text}</span>
          {oneClick && (
            <Button variant="solid" size="sm" onClick={onOneClick}>
              一键配置
            </Button>
          )}
        </div>
      )}
    </section>
  );
}
