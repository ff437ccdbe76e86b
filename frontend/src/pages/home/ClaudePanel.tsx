// The workbench's Claude Code panel: whether Claude Code's settings are the launcher's, setup in
// one step, removal, and the facts beside them.

import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { api } from '../../api/api';
import { previewParams } from '../../api/mode';
import { toUiError } from '../../api/errors';
import type { ClaudeStatus } from '../../api/types';
import { reads, useReadAccount } from '../../data/reads';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { useFrame } from '../../app/frame';
import { shownName } from '../../lib/format';
import { BalanceFact, Fact, KeyFact, PanelNotes, Unconfigured } from './ToolPanel';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ReadError, SkeletonRows } from '../../ui/ListCard';
import { PathText } from '../../ui/OneLine';
import { claudeNotes } from './claude';
import { ClaudeSetupDialog } from '../../setup/ClaudeSetupDialog';
import './claude.css';

export function ClaudePanel() {
  const { toast } = useApp();
  const { go } = useFrame();
  // The cache keeps this account's last status: the panel starts from it and reads afresh.
  const account = useReadAccount();
  const statusRead = useQuery(reads.claudeStatus(account));
  const status = statusRead.data ?? null;
  const error = statusRead.error ? toUiError(statusRead.error).message : null;
  const load = () => void statusRead.refetch();
  const [setupOpen, setSetupOpen] = useState(previewParams.open === 'claude-setup');
  const [removeOpen, setRemoveOpen] = useState(false);
  const [updated, setUpdated] = useState(false);
  const { busy, run } = useBusyAction();

  const remove = () =>
    run('remove', api.claudeRemove, (removed) => {
      setRemoveOpen(false);
      toast(removed ? '已移除，Claude Code 恢复为原来的设置' : 'Claude Code 当前未使用 Qiro 的配置', 'ok');
      setUpdated(true);
      load();
    });

  return (
    <div className="claude-panel" role="region" aria-label="Claude Code">
      {status === null ? (
        error !== null ? (
          <ReadError message={error} onRetry={load} />
        ) : (
          <div className="card">
            <SkeletonRows widths={[46, 58, 38]} />
          </div>
        )
      ) : (
        <StatusView
          status={status}
          updated={updated}
          busy={busy}
          onSetup={() => setSetupOpen(true)}
          onRemove={() => setRemoveOpen(true)}
          onTopUp={() => go('wallet')}
        />
      )}
      <ClaudeSetupDialog
        open={setupOpen}
        remembered={{ group: status?.group ?? null, model: status?.model ?? null }}
        onClose={() => setSetupOpen(false)}
        onDone={() => {
          setUpdated(true);
          load();
        }}
      />
      <ConfirmDialog
        open={removeOpen}
        title="移除 Claude Code 的 Qiro 配置？"
        text="将恢复为配置前的设置，其他设置不受影响。"
        confirmLabel="移除"
        busy={busy === 'remove'}
        onConfirm={remove}
        onCancel={() => setRemoveOpen(false)}
      />
    </div>
  );
}

interface StatusViewProps {
  status: ClaudeStatus;
  updated: boolean;
  busy: string | null;
  onSetup: () => void;
  onRemove: () => void;
  onTopUp: () => void;
}

function StatusView({ status, updated, busy, onSetup, onRemove, onTopUp }: StatusViewProps) {
  const { state } = useApp();
  return (
    <>
      <div className="card claude-main">
        {status.managed ? (
          <>
            <h2 className="panel-heading">Claude Code 已就绪</h2>
            <p className="claude-line">
              {status.model && <span className="mono">{shownName(status.model)}</span>}
              {status.model && status.group && <span className="claude-sep">·</span>}
              {status.group && <span>{shownName(status.group)}</span>}
            </p>
            <div className="panel-actions">
              <Button variant="solid" onClick={onSetup} disabled={busy !== null}>
                一键配置
              </Button>
              <Button onClick={onRemove} disabled={busy !== null}>
                移除配置
              </Button>
            </div>
          </>
        ) : (
          <Unconfigured onSetup={onSetup} disabled={busy !== null} />
        )}
        <PanelNotes notes={claudeNotes(status, updated)} />
      </div>
      <dl className="card claude-facts">
        <BalanceFact account={state.account} onTopUp={onTopUp} />
        <KeyFact keyHint={status.keyHint} />
        <Fact label="Claude Code">{status.cliPath ? <span title={shownName(status.cliPath)}>已安装</span> : '未检测到'}</Fact>
        <Fact label="设置文件">
          <PathText path={status.configPath} />
        </Fact>
      </dl>
    </>
  );
}
