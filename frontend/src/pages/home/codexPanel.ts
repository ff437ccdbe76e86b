// The Codex panel's rules: which of its three states shows, and in the "no Codex" state which
// line, buttons, code and links follow from the local package, the online package and the mirror.

import type { CodexView, ConfigView, PackageEntry, ReleaseInfo } from '../../api/types';
import { formatBytes, shownName } from '../../lib/format';
import { needsRestart } from '../../setup/setup';

export type PanelState = 'nocodex' | 'ready' | 'unconfigured';

export function panelState(codex: Pick<CodexView, 'installed'>, config: Pick<ConfigView, 'managed' | 'model'>): PanelState {
  if (!codex.installed) return 'nocodex';
  return config.managed && !!config.model ? 'ready' : 'unconfigured';
}

export type RemotePackage = NonNullable<ReleaseInfo['codex']>;
export type Mirror = NonNullable<ReleaseInfo['mirror']>;

/** What a button or link of the panel does. */
export type OfferAction =
  | { kind: 'installLocal'; pkg: PackageEntry }
  | { kind: 'installRemote'; remote: RemotePackage }
  | { kind: 'pick' }
  | { kind: 'choose' }
  | { kind: 'recheck' }
  | { kind: 'mirror' }
  | { kind: 'download' };

/** Whether the action opens a web page in the browser (the link then carries the outside mark). */
export const opensPage = (action: OfferAction) => action.kind === 'mirror' || action.kind === 'download';

export type OfferIcon = 'download' | 'folder' | 'refresh' | 'package';

export interface OfferButton {
  label: string;
  solid: boolean;
  icon: OfferIcon;
  action: OfferAction;
}

export interface OfferLink {
  label: string;
  action: OfferAction;
  /** Quiet text after the link, such as "（需国际网络）". */
  after?: string;
}

/** The line under the heading: plain text, or a package's source, name (monospace) and size. */
export type OfferLine =
  | { kind: 'text'; text: string }
  | { kind: 'package'; source: string; name: string; size: string }
  | { kind: 'remote'; text: string; size: string };

export interface InstallOffer {
  heading: string;
  line: OfferLine;
  buttons: OfferButton[];
  /** The mirror's extraction code, shown with "复制". */
  code: string | null;
  links: OfferLink[];
}

export interface OfferInput {
  canInstall: boolean;
  platform: string;
  pkg: PackageEntry | null;
  remote: RemotePackage | null;
  mirror: Mirror | null;
  mirrorOpened: boolean;
}

const OFFICIAL: OfferLink = { label: '前往官网下载', action: { kind: 'download' }, after: '（需国际网络）' };
const CHOOSE_LABEL = '已安装？选择位置';

export function packageSourceText(source: string | undefined): string {
  if (source === 'bundled') return '已内置安装包';
  if (source === 'downloaded') return '安装包已下载';
  return '已找到安装包';
}

function offerLine({ pkg, remote, mirror, mirrorOpened }: OfferInput): OfferLine {
  if (pkg) {
    // The file's name as shown; the package itself, with its path, is what installs.
    return { kind: 'package', source: packageSourceText(pkg.source), name: shownName(pkg.name), size: formatBytes(pkg.sizeBytes) };
  }
  if (remote) return { kind: 'remote', text: '自动下载、验证并安装', size: formatBytes(remote.sizeBytes) };
  if (mirror) {
    return { kind: 'text', text: mirrorOpened ? '下载完成后，点击“选择安装包”' : `请先从${mirror.label}下载安装包` };
  }
  return { kind: 'text', text: '选择 Codex 安装包后自动安装' };
}

function offerButtons({ platform, pkg, remote, mirror, mirrorOpened }: OfferInput): OfferButton[] {
  const pick = (label: string, solid: boolean): OfferButton => ({ label, solid, icon: 'package', action: { kind: 'pick' } });
  if (pkg) {
    return [
      { label: '安装 Codex', solid: true, icon: 'download', action: { kind: 'installLocal', pkg } },
      pick('选择其他安装包', false),
    ];
  }
  if (remote) {
    const install: OfferButton = { label: '下载并安装', solid: true, icon: 'download', action: { kind: 'installRemote', remote } };
    return platform === 'windows' ? [install] : [install, pick('选择安装包', false)];
  }
  if (mirror) {
    return [
      { label: '下载安装包', solid: !mirrorOpened, icon: 'download', action: { kind: 'mirror' } },
      pick('选择安装包', mirrorOpened),
    ];
  }
  return [pick('选择安装包', true), { label: CHOOSE_LABEL, solid: false, icon: 'folder', action: { kind: 'choose' } }];
}

function offerLinks({ pkg, remote, mirror }: OfferInput): OfferLink[] {
  const links: OfferLink[] = [];
  if (!pkg && remote && mirror) links.push({ label: `${mirror.label}下载`, action: { kind: 'mirror' } });
  if (pkg || remote || mirror) links.push({ label: CHOOSE_LABEL, action: { kind: 'choose' } });
  links.push(OFFICIAL);
  return links;
}

/** The "no Codex" state of the panel. */
export function installOffer(input: OfferInput): InstallOffer {
  if (!input.canInstall) {
    return {
      heading: '未找到 Codex',
      line: { kind: 'text', text: '请先安装官方 Codex 桌面版' },
      buttons: [
        { label: '重新检查', solid: true, icon: 'refresh', action: { kind: 'recheck' } },
        { label: CHOOSE_LABEL, solid: false, icon: 'folder', action: { kind: 'choose' } },
      ],
      code: null,
      links: [OFFICIAL],
    };
  }
  return {
    heading: '尚未安装 Codex',
    line: offerLine(input),
    buttons: offerButtons(input),
    code: !input.pkg && !input.remote && input.mirror?.code ? input.mirror.code : null,
    links: offerLinks(input),
  };
}

export interface PanelNote {
  text: string;
  alert: boolean;
}

/** The notes of the ready state, in order. */
export function readyNotes(
  codex: Pick<CodexView, 'running' | 'needsRestart'>,
  config: Pick<ConfigView, 'otherAccount' | 'viaBridge' | 'bridgeRunning' | 'modelUnsupported'>,
): PanelNote[] {
  const notes: PanelNote[] = [];
  if (needsRestart(codex)) notes.push({ text: '配置已更新，重启 Codex 后生效', alert: false });
  if (config.otherAccount) notes.push({ text: '当前配置使用的是其他账号的密钥，重新一键配置后改用本账号', alert: false });
  if (config.viaBridge && config.bridgeRunning) notes.push({ text: '本机转换运行中，使用 Codex 时请保持 Qiro 运行', alert: false });
  if (config.viaBridge && !config.bridgeRunning) notes.push({ text: '本机转换未运行，请重新打开 Qiro', alert: true });
  if (config.modelUnsupported) notes.push({ text: '当前模型需通过本机转换使用，请重新一键配置', alert: true });
  return notes;
}
