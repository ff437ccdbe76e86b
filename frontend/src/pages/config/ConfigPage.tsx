// The page "配置与备份": open Codex's configuration file and the backup folder, and switch Codex
// back to its official login.

import { useState } from 'react';
import { api } from '../../api/api';
import { start } from '../../api/mode';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { PathText } from '../../ui/OneLine';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import './config.css';

export function ConfigPage() {
  const { state, setState, toast } = useApp();
  const { busy, run } = useBusyAction();
  const [confirming, setConfirming] = useState(start.switchConfirmOpen);
  const { configPath, managed } = state.config;

  // The confirmation closes whether the switch worked or not; the state read after it is as good
  // as the next push when it fails.
  const switchOfficial = () =>
    run(
      'switch',
      async () => {
        await api.switchOfficial();
        return api.getState().catch(() => null);
      },
      (next) => {
        toast('已切换为官方登录');
        if (next) setState(next);
      },
      () => setConfirming(false),
    );

  return (
    <section className="page" aria-labelledby="page-title">
      <h1 className="page-title" id="page-title">
        配置与备份
      </h1>
      <div className="card settings">
        <div className="setting">
          <div className="setting-text">
            <span className="setting-title">配置文件</span>
            <PathText className="setting-desc" path={configPath} />
          </div>
          <Button size="sm" busy={busy === 'open-config'} disabled={busy !== null} onClick={() => run('open-config', () => api.openConfigFile())}>
            打开
          </Button>
        </div>
        <div className="setting">
          <div className="setting-text">
            <span className="setting-title">备份</span>
            <span className="setting-desc">写入配置前自动备份</span>
          </div>
          <Button size="sm" busy={busy === 'open-backups'} disabled={busy !== null} onClick={() => run('open-backups', () => api.openBackups())}>
            打开文件夹
          </Button>
        </div>
        <div className="setting">
          <div className="setting-text">
            <span className="setting-title">切换官方登录</span>
            <span className="setting-desc">
              {managed ? '移除 Qiro 配置，恢复 ChatGPT 账号登录' : '当前配置并非由 Qiro 写入，无需切换'}
            </span>
          </div>
          <Button size="sm" disabled={!managed || busy !== null} onClick={() => setConfirming(true)}>
            切换…
          </Button>
        </div>
      </div>
      <ConfirmDialog
        open={confirming}
        title="切换为官方登录？"
        text="当前配置将自动备份，可随时重新配置。"
        confirmLabel="切换"
        busy={busy === 'switch'}
        onConfirm={switchOfficial}
        onCancel={() => setConfirming(false)}
      />
    </section>
  );
}
