// The page "安装与更新": the installed Codex app and the ways to install or update it (online,
// a local package, the network-disk mirror, the vendor's page), and the launcher's own version.

import { useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import {
  confirmationFor, currentInstallText, onlineButton, onlineText, type InstallJob,
} from './install';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Parts, PathText } from '../../ui/OneLine';
import { OutsideMark } from '../../ui/OutsideMark';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { openMirror } from './installMirror';
import { useFrame } from '../../app/frame';
import { promptedUpdates } from '../../app/updates';
import { reads, useFrameRead, useUpdateCheck } from '../../data/reads';
import './install.css';

function Row({ label, text, children }: { label: string; text?: ReactNode; children?: ReactNode }) {
  return (
    <div className="install-row">
      <div className="install-row-text">
        <div className="install-row-label">{label}</div>
        {text !== undefined && (
          <div className="install-row-value">{typeof text === 'string' ? <Parts parts={text.split(' · ')} /> : text}</div>
        )}
      </div>
      <div className="install-row-actions">{children}</div>
    </div>
  );
}

export function InstallPage() {
  const { state, setState, toast } = useApp();
  const { openUpdateDialog, startInstall } = useFrame();
  const client = useQueryClient();
  const releaseInfo = useFrameRead(reads.releaseInfo).data ?? null;
  const { update, supported: updatesSupported } = useUpdateCheck();
  const { busy, run } = useBusyAction();
  const [pending, setPending] = useState<InstallJob | null>(null);
  const codex = state.codex;
  const remote = state.canInstall ? (releaseInfo?.codex ?? null) : null;
  const mirror = state.canInstall ? (releaseInfo?.mirror ?? null) : null;
  const newer = codex.installed && !!releaseInfo?.codexIsNewer;
  const upToDate = codex.installed && !newer;
  const online = remote ? onlineButton(codex.installed, newer, state.platform) : null;
  const disabled = busy !== null;

  function begin(job: InstallJob) {
    if (codex.installed) setPending(job);
    else startInstall(job);
  }

  const confirmation = pending ? confirmationFor(pending, upToDate, codex.running) : null;

  // The user's own check: opens the dialog when an update is found, else says it is up to date.
  const checkUpdate = () =>
    run('check', () => client.fetchQuery(reads.update), (check) => {
      if (!check.update) return toast('已是最新版本');
      promptedUpdates.remember(check.update.version);
      openUpdateDialog();
    });

  return (
    <section className="page" aria-labelledby="page-title">
      <h1 className="page-title" id="page-title">
        安装与更新
      </h1>
      <h2 className="install-section">Codex 桌面版</h2>
      <div className="card install-card">
        <Row
          label="当前安装"
          text={
            codex.installed && codex.path ? (
              // The path gives way in the middle; the version and the app's name stay.
              <span className="install-current">
                {codex.version && <span className="part">{`版本 ${codex.version} · `}</span>}
                <PathText path={codex.path} />
              </span>
            ) : (
              currentInstallText(codex)
            )
          }
        >
          {codex.source === 'custom' && (
            <Button
              variant="ghost"
              size="sm"
              disabled={disabled}
              busy={busy === 'clear'}
              onClick={() => run('clear', () => api.clearCodexApp(), setState)}
            >
              恢复自动查找
            </Button>
          )}
          <Button
            size="sm"
            disabled={disabled}
            busy={busy === 'choose'}
            onClick={() => run('choose', () => api.chooseCodexApp(), setState)}
          >
            {codex.installed ? '更换位置' : '选择位置'}
          </Button>
        </Row>
        {remote && (
          <Row label="在线安装" text={onlineText(remote, newer, upToDate)}>
            {online && (
              <Button
                size="sm"
                variant={online.solid ? 'solid' : 'line'}
                disabled={disabled}
                onClick={() => begin({ kind: 'remote', remote })}
              >
                {online.label}
              </Button>
            )}
          </Row>
        )}
        {state.canInstall && (
          <Row label="本地安装包" text="使用已下载的安装包">
            <Button
              size="sm"
              disabled={disabled}
              busy={busy === 'pick'}
              onClick={() =>
                run('pick', () => api.chooseCodexPackage(), (pkg) => {
                  if (pkg) begin({ kind: 'local', pkg });
                })
              }
            >
              选择文件
            </Button>
          </Row>
        )}
        {mirror && (
          <Row
            label="网盘下载"
            text={
              <>
                {mirror.label}
                {mirror.code && (
                  <>
                    {' · 提取码 '}
                    <span className="selectable mono">{mirror.code}</span>
                  </>
                )}
              </>
            }
          >
            <Button
              size="sm"
              icon={<OutsideMark />}
              disabled={disabled}
              busy={busy === 'mirror'}
              onClick={() => {
                // Started inside the click, so that the code's copy belongs to the user's gesture.
                const opening = openMirror(mirror);
                void run('mirror', () => opening, (text) => toast(text, 'ok'));
              }}
            >
              打开
            </Button>
          </Row>
        )}
        <Row label="官方下载页" text="需国际网络">
          <Button size="sm" icon={<OutsideMark />} disabled={disabled} busy={busy === 'download'} onClick={() => run('download', () => api.openPage('codexDownload'))}>
            打开
          </Button>
        </Row>
      </div>
      <h2 className="install-section">Qiro 客户端</h2>
      <div className="card install-card">
        <Row label="当前版本" text={update ? `${state.version} · 新版本 ${update.version}` : state.version}>
          {updatesSupported &&
            (update ? (
              <Button size="sm" variant="solid" disabled={disabled} onClick={openUpdateDialog}>
                更新
              </Button>
            ) : (
              <Button size="sm" disabled={disabled} busy={busy === 'check'} onClick={checkUpdate}>
                检查更新
              </Button>
            ))}
        </Row>
      </div>
      <ConfirmDialog
        open={!!confirmation}
        title={confirmation?.title ?? ''}
        text={confirmation?.text}
        confirmLabel={confirmation?.confirmLabel ?? ''}
        onCancel={() => setPending(null)}
        onConfirm={() => {
          const job = pending;
          setPending(null);
          if (job) startInstall(job);
        }}
      />
    </section>
  );
}
