// Preview parameters: the scenario of the demo back end and a few display switches, read from the
// page address. Inside the shell they are ignored and all take their first default, so the screens
// start as they always do.

import type { PackageEntry, ReleaseInfo } from './api/types';
import { firstPage, type PageId } from './app/pages';
import type { InstallJob } from './pages/install/install';

const CHOICES = {
  demo: ['ready', 'signedout', 'need2fa', 'nocodex', 'unconfigured', 'restart', 'zero', 'linefail', 'error'],
  page: [
    'none', 'home', 'logs', 'models', 'wallet', 'keys', 'shop', 'status', 'announcements', 'support',
    'config', 'diagnose', 'install', 'claude',
  ],
  tool: ['none', 'claude'],
  chrome: ['off', '1'],
  scheme: ['none', 'dark', 'light'],
  still: ['off', '1'],
  platform: ['macos', 'windows'],
  sandbox: ['off', '1'],
  news: ['on', 'off'],
  pkg: ['on', 'off', 'bidi'],
  mirror: ['on', 'nocode', 'none'],
  remote: ['on', 'off'],
  update: ['none', 'available', 'unsupported'],
  topup: ['on', 'off', 'empty'],
  group: ['on', 'off'],
  keys: ['on', 'off', 'bidi'],
  codex: ['old', 'latest'],
} as const;

type Choices = typeof CHOICES;
export type PreviewParams = { [K in keyof Choices]: Choices[K][number] } & { open: string };

export function parsePreviewParams(search: string, inShell: boolean): PreviewParams {
  const query = new URLSearchParams(inShell ? '' : search);
  const out: Record<string, string> = {};
  for (const [name, values] of Object.entries(CHOICES)) {
    const given = query.get(name);
    out[name] = given !== null && (values as readonly string[]).includes(given) ? given : values[0];
  }
  const open = query.get('open') ?? '';
  out.open = /^[a-z0-9-]{1,40}$/.test(open) ? open : 'none';
  return out as PreviewParams;
}

/** The demo back end's one wrong password (also used by the preview of a failed log-in). */
export const DEMO_WRONG_PASSWORD = 'wrong';

/** The demo's local package and online release, which the install previews start a job with. */
export const DEMO_LOCAL_PACKAGE: PackageEntry = {
  path: '/Applications/Qiro.app/Contents/Resources/codex-package/Codex-26.1.3.dmg',
  name: 'Codex-26.1.3.dmg',
  sizeBytes: 208_000_000,
  kind: 'dmg',
  source: 'bundled',
};
export const DEMO_REMOTE_PACKAGE: NonNullable<ReleaseInfo['codex']> = {
  version: '26.1.3',
  file: 'Codex-26.1.3.dmg',
  sizeBytes: 212_000_000,
};

/** The order the wallet's waiting preview shows (no order stands behind it). */
export const DEMO_WAITING_ORDER = { amount: 20, money: '20.00' };

const LOCAL_INSTALL_PREVIEWS = ['install-progress', 'install-failed', 'install-done'];
const DOWNLOAD_PREVIEWS = ['download-progress', 'download-failed'];

/** How the screens start: their plain defaults, unless a preview asks for another first view. */
export interface StartView {
  loginStep: 'password' | '2fa';
  /** A log-in the screen submits at once, as if typed. */
  loginAttempt: { username: string; password: string } | null;
  page: PageId;
  updateDialogOpen: boolean;
  updateAutoStart: boolean;
  /** The one-click dialog open at first render, and whether it starts configuring at once. */
  oneClickOpen: boolean;
  oneClickAutoStart: boolean;
  /** The one-click dialog's model list opens by itself once the models are read. */
  oneClickModelList: boolean;
  /** The workbench as if the mirror page had been opened, or launching Codex. */
  mirrorOpened: boolean;
  codexLaunch: boolean;
  /** The configuration page's confirmation open. */
  switchConfirmOpen: boolean;
  /** The install dialog running this job at first render. */
  installJob: InstallJob | null;
  /** The wallet waiting for this order at first render, without looking for its arrival. */
  waitingOrder: { amount: number; money: string } | null;
}

export function startView(p: PreviewParams): StartView {
  const loginStep = p.demo === 'need2fa' ? '2fa' : 'password';
  const failedLogin = p.open === 'login-error' && loginStep === 'password';
  return {
    loginStep,
    loginAttempt: failedLogin ? { username: 'demo', password: DEMO_WRONG_PASSWORD } : null,
    // The waiting wallet is the point of its preview: it shows unless another page was asked for.
    page: p.open === 'pay-waiting' && p.page === 'none' ? 'wallet' : firstPage(p.page),
    updateDialogOpen: ['update', 'update-progress', 'update-failed'].includes(p.open),
    updateAutoStart: p.open === 'update-progress' || p.open === 'update-failed',
    oneClickOpen: ['setup', 'setup-model', 'progress', 'failed', 'done'].includes(p.open),
    oneClickAutoStart: ['progress', 'failed', 'done'].includes(p.open),
    oneClickModelList: p.open === 'setup-model',
    mirrorOpened: p.open === 'mirror-opened',
    codexLaunch: p.open === 'launch',
    switchConfirmOpen: p.open === 'switch-confirm',
    installJob: LOCAL_INSTALL_PREVIEWS.includes(p.open)
      ? { kind: 'local', pkg: { ...DEMO_LOCAL_PACKAGE } }
      : DOWNLOAD_PREVIEWS.includes(p.open)
        ? { kind: 'remote', remote: { ...DEMO_REMOTE_PACKAGE } }
        : null,
    waitingOrder: p.open === 'pay-waiting' ? { ...DEMO_WAITING_ORDER } : null,
  };
}
