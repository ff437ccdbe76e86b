// The Codex half of the workbench: not installed (with the ways to get Codex), not configured,
// or ready to launch; and the facts card below it.

import { ChevronRight, Download, FolderOpen, Package, Play, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import { start } from '../../api/mode';
import { copyText } from '../../lib/copy';
import { effortLabel, formatLatency, shownName } from '../../lib/format';
import { Button } from '../../ui/Button';
import { OutsideMark } from '../../ui/OutsideMark';
import { cls } from '../../ui/cls';
import { ErrorText } from '../../ui/ErrorText';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { useFrame } from '../../app/frame';
import { reads, useFrameRead } from '../../data/reads';
import {
  installOffer, opensPage, panelState, readyNotes, type InstallOffer, type OfferAction, type OfferIcon,
} from './codexPanel';
import { needsRestart } from '../../setup/setup';
import { codexFact, languageFact, statusFact } from './facts';
import { BalanceFact, Fact, KeyFact, PanelNotes, Unconfigured } from './ToolPanel';

const ICONS: Record<OfferIcon, ReactNode> = {
  download: <Download size={16} aria-hidden="true" />,
  folder: <FolderOpen size={16} aria-hidden="true" />,
  refresh: <RefreshCw size={16} aria-hidden="true" />,
  package: <Package size={16} aria-hidden="true" />,
};

/** The busy key of an action: the page kind for the download page, else the action's name. */
function busyKey(action: OfferAction): string {
  if (action.kind === 'download') return 'codexDownload';
  if (action.kind === 'installLocal' || action.kind === 'installRemote') return 'install';
  return action.kind;
}

export function CodexPanel() {
  const { state, setState, toast } = useApp();
  const frame = useFrame();
  const { busy, run } = useBusyAction();
  const [mirrorOpened, setMirrorOpened] = useState(start.mirrorOpened);
  const { codex, config, line } = state;
  const kind = panelState(codex, config);
  const restart = needsRestart(codex);
  const releaseInfo = useFrameRead(reads.releaseInfo).data ?? null;
  const mirror = releaseInfo?.mirror ?? null;
  const remote = releaseInfo?.codex ?? null;
  const packagesRead = useFrameRead(reads.codexPackages);
  // A failed read of the local packages offers none.
  const packages = (!packagesRead.isError && packagesRead.data) || [];

  const launch = useCallback(
    () =>
      run(
        'launch',
        () => api.launchCodex(restart),
        (outcome) => toast(outcome.message, outcome.started ? 'ok' : 'error'),
      ),
    [run, restart, toast],
  );

  // Preview only: the panel as it launches Codex.
  const previewLaunched = useRef(false);
  useEffect(() => {
    if (!start.codexLaunch || kind !== 'ready' || previewLaunched.current) return;
    previewLaunched.current = true;
    void launch();
  }, [kind, launch]);

  function act(action: OfferAction) {
    switch (action.kind) {
      case 'installLocal':
        frame.startInstall({ kind: 'local', pkg: action.pkg });
        return;
      case 'installRemote':
        frame.startInstall({ kind: 'remote', remote: action.remote });
        return;
      case 'recheck':
        void run('recheck', api.refreshAccount, (next) => {
          setState(next);
          if (!next.codex.installed) toast('未找到 Codex。如已安装，请手动选择位置', 'error');
        });
        return;
      case 'choose':
        void run('choose', api.chooseCodexApp, setState);
        return;
      case 'pick':
        void run('pick', api.chooseCodexPackage, (pkg) => {
          if (pkg) frame.startInstall({ kind: 'local', pkg });
        });
        return;
      case 'download':
        void run('codexDownload', () => api.openPage('codexDownload'));
        return;
      case 'mirror': {
        if (!mirror) return;
        // Copied inside the click, so that the clipboard write belongs to the user's gesture.
        const copying = mirror.code ? copyText(mirror.code) : Promise.resolve(false);
        void run(
          'mirror',
          async () => {
            const copied = await copying;
            await api.openPage('codexMirror');
            return copied;
          },
          (copied) => {
            toast(copied ? `已打开${mirror.label}，提取码已复制` : `已打开${mirror.label}`, 'ok');
            if (!remote) setMirrorOpened(true);
          },
        );
        return;
      }
    }
  }

  async function copyCode(code: string) {
    if (await copyText(code)) toast('提取码已复制', 'ok');
    else toast('复制失败，请手动复制', 'error');
  }

  const offer =
    kind === 'nocodex'
      ? installOffer({
          canInstall: state.canInstall,
          platform: state.platform,
          pkg: packages[0] ?? null,
          remote,
          mirror,
          mirrorOpened,
        })
      : null;

  return (
    <>
      <section className="card codex-panel" aria-label="Codex">
        {offer ? (
          <NoCodex offer={offer} busy={busy} act={act} copyCode={copyCode} />
        ) : kind === 'unconfigured' ? (
          <Unconfigured onSetup={frame.openOneClick} disabled={busy !== null} />
        ) : (
          <>
            <h2 className="panel-heading">Codex 已就绪</h2>
            <p className="note panel-line">
              <span className="mono selectable">{shownName(config.model ?? '')}</span>
              {config.effort && effortLabel(config.effort) ? <> · {effortLabel(config.effort)}</> : null}
              {config.group ? <> · {shownName(config.group)}</> : null}
            </p>
            <div className="panel-actions">
              <Button
                variant="solid"
                icon={restart ? <RefreshCw size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
                busy={busy === 'launch'}
                busyLabel={restart ? '正在重启…' : '正在启动…'}
                disabled={busy !== null}
                onClick={launch}
              >
                {restart ? '重启 Codex' : '启动 Codex'}
              </Button>
              <Button onClick={frame.openOneClick} disabled={busy !== null}>
                一键配置
              </Button>
            </div>
            <PanelNotes notes={readyNotes(codex, config)} />
          </>
        )}
        {!line.ok && <ErrorText message={line.message} />}
      </section>
      <Facts />
    </>
  );
}

function NoCodex({
  offer, busy, act, copyCode,
}: {
  offer: InstallOffer;
  busy: string | null;
  act: (a: OfferAction) => void;
  copyCode: (code: string) => void;
}) {
  const { line } = offer;
  return (
    <>
      <h2 className="panel-heading">{offer.heading}</h2>
      <p className="note panel-line">
        {line.kind === 'text' && line.text}
        {line.kind === 'package' && (
          <>
            {line.source} <span className="mono selectable">{line.name}</span> · {line.size}
          </>
        )}
        {line.kind === 'remote' && (
          <>
            {line.text} · {line.size}
          </>
        )}
      </p>
      <div className="panel-actions">
        {offer.buttons.map((b) => (
          <Button
            key={b.label}
            variant={b.solid ? 'solid' : 'line'}
            icon={ICONS[b.icon]}
            busy={busy !== null && busy === busyKey(b.action)}
            disabled={busy !== null}
            onClick={() => act(b.action)}
          >
            {b.label}
          </Button>
        ))}
      </div>
      {offer.code ? (
        <p className="note panel-code">
          提取码 <span className="mono selectable">{offer.code}</span>
          <button type="button" className="link" onClick={() => copyCode(offer.code!)}>
            复制
          </button>
        </p>
      ) : null}
      <p className="panel-links note">
        {offer.links.map((l, i) => (
          <span key={l.label}>
            {i > 0 ? <span className="link-sep" aria-hidden="true">|</span> : null}
            <button type="button" className="link" disabled={busy !== null} onClick={() => act(l.action)}>
              {l.label}
              {opensPage(l.action) && <OutsideMark size={12} />}
            </button>
            {l.after ? <span className="note">{l.after}</span> : null}
          </span>
        ))}
      </p>
    </>
  );
}

function Facts() {
  const { state } = useApp();
  const frame = useFrame();
  const { account, config, codex } = state;
  const serviceStatus = useFrameRead(reads.serviceStatus).data ?? null;
  const status = statusFact(config, serviceStatus);
  return (
    <dl className="card facts">
      <BalanceFact account={account} onTopUp={() => frame.go('wallet')} />
      <KeyFact keyHint={config.keyHint} />
      <Fact label={status?.label ?? '服务状态'}>
        {status ? (
          <button type="button" className="fact-link" title="查看全部模型的状态" onClick={() => frame.go('status')}>
            <span className={cls('dot', `dot-${status.tone}`)} aria-hidden="true" />
            {status.text}
            {status.latencyMs !== null ? <span className="note">{formatLatency(status.latencyMs)}</span> : null}
            <ChevronRight size={14} aria-hidden="true" />
          </button>
        ) : (
          '—'
        )}
      </Fact>
      <Fact label="Codex 桌面版">{codexFact(codex)}</Fact>
      <Fact label="界面语言">{languageFact(config)}</Fact>
    </dl>
  );
}
