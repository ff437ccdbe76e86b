// Install jobs that the workbench hands to the frame: a local package or the release's online
// package. The frame's `startInstall` is the one place that receives them.

import type { PackageEntry, ReleaseInfo } from '../api/types';

export type InstallJob =
  | { kind: 'local'; pkg: PackageEntry }
  | { kind: 'remote'; remote: NonNullable<ReleaseInfo['codex']> };

/** What the window says while it cannot install Codex itself yet. */
export const INSTALL_NOT_AVAILABLE = '暂不支持在 Qiro 里安装 Codex，请先从官网下载安装';
