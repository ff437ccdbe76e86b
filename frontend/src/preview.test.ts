import { describe, expect, it } from 'vitest';
import { detectMode, type ShellChannel } from './api/channel';
import {
  DEMO_LOCAL_PACKAGE, DEMO_REMOTE_PACKAGE, DEMO_WAITING_ORDER, DEMO_WRONG_PASSWORD, parsePreviewParams, startView,
} from './preview';

describe('preview parameters', () => {
  it('outside the shell reads known values and falls back to the first default for others', () => {
    const p = parsePreviewParams('?demo=need2fa&scheme=dark&platform=linux&open=update-failed&still=1', false);
    expect(p).toMatchObject({ demo: 'need2fa', scheme: 'dark', platform: 'macos', open: 'update-failed', still: '1' });
  });

  it('inside the shell ignores them all', () => {
    const p = parsePreviewParams('?demo=signedout&scheme=dark&open=update', true);
    expect(p).toMatchObject({ demo: 'ready', scheme: 'none', open: 'none', page: 'none' });
  });

  it('an open value that is not a plain word is dropped', () => {
    expect(parsePreviewParams('?open=%3Cscript%3E', false).open).toBe('none');
  });

  it('the shop scenarios are open values, not a parameter of their own', () => {
    expect(parsePreviewParams('?shop=fail', false)).not.toHaveProperty('shop');
    expect(parsePreviewParams('?open=shop-error', false).open).toBe('shop-error');
  });
});

describe('the first view of the screens', () => {
  const start = (search: string, inShell = false) => startView(parsePreviewParams(search, inShell));
  const plain = {
    loginStep: 'password', loginAttempt: null, page: 'home', updateDialogOpen: false, updateAutoStart: false,
    oneClickOpen: false, oneClickAutoStart: false, oneClickModelList: false, mirrorOpened: false, codexLaunch: false, switchConfirmOpen: false,
    installJob: null, waitingOrder: null,
  };
  const local = { kind: 'local', pkg: DEMO_LOCAL_PACKAGE };
  const remote = { kind: 'remote', remote: DEMO_REMOTE_PACKAGE };

  it.each([
    ['the shell ignores every preview', '?demo=need2fa&open=update-progress&page=keys', true, plain],
    ['no preview', '', false, plain],
    ['second-factor step', '?demo=need2fa', false, { ...plain, loginStep: '2fa' }],
    [
      'failed log-in',
      '?demo=signedout&open=login-error',
      false,
      { ...plain, loginAttempt: { username: 'demo', password: DEMO_WRONG_PASSWORD } },
    ],
    ['failed log-in has no password step to send at the second step', '?demo=need2fa&open=login-error', false, { ...plain, loginStep: '2fa' }],
    ['first page', '?page=keys', false, { ...plain, page: 'keys' }],
    ['the claude page opens home', '?page=claude', false, plain],
    ['update dialog', '?open=update', false, { ...plain, updateDialogOpen: true }],
    ['update running', '?open=update-failed', false, { ...plain, updateDialogOpen: true, updateAutoStart: true }],
    ['one-click form', '?open=setup', false, { ...plain, oneClickOpen: true }],
    ['one-click with the model list open', '?open=setup-model', false, { ...plain, oneClickOpen: true, oneClickModelList: true }],
    ['one-click running at once', '?open=failed', false, { ...plain, oneClickOpen: true, oneClickAutoStart: true }],
    ['the shell never opens the one-click dialog', '?open=done', true, plain],
    ['mirror opened', '?open=mirror-opened', false, { ...plain, mirrorOpened: true }],
    ['launching Codex', '?open=launch', false, { ...plain, codexLaunch: true }],
    ['switch confirmation', '?open=switch-confirm', false, { ...plain, switchConfirmOpen: true }],
    ['install running', '?open=install-progress', false, { ...plain, installJob: local }],
    ['install failing', '?open=install-failed', false, { ...plain, installJob: local }],
    ['install finishing', '?open=install-done&page=install', false, { ...plain, page: 'install', installJob: local }],
    ['download running', '?open=download-progress', false, { ...plain, installJob: remote }],
    ['download failing', '?open=download-failed', false, { ...plain, installJob: remote }],
    ['the shell never starts an install', '?open=install-done', true, plain],
    ['waiting for a payment opens the wallet', '?open=pay-waiting', false, { ...plain, page: 'wallet', waitingOrder: DEMO_WAITING_ORDER }],
    ['waiting for a payment on the page asked for', '?open=pay-waiting&page=keys', false, { ...plain, page: 'keys', waitingOrder: DEMO_WAITING_ORDER }],
    ['the demo-only values change no first view', '?open=shop-error', false, plain],
  ])('%s', (_label, search, inShell, expected) => expect(start(search, inShell)).toEqual(expected));
});

describe('which back end serves the page', () => {
  const channel: ShellChannel = { invoke: async () => null, listen: () => () => {} };
  const at = (protocol: string, ch?: unknown) =>
    detectMode({ location: { protocol } as Location, __QIRO__: ch as ShellChannel | undefined });

  it.each([
    ['the app scheme with the channel', 'qiro:', channel, 'shell'],
    ['the app scheme without the channel', 'qiro:', undefined, 'missing'],
    ['a plain browser', 'http:', undefined, 'demo'],
    ['a plain browser with a broken channel object', 'https:', {}, 'missing'],
    ['a channel set to null', 'http:', null, 'missing'],
    ['the channel on another scheme', 'http:', channel, 'shell'],
  ])('%s', (_label, protocol, ch, mode) => expect(at(protocol, ch)).toBe(mode));
});
