import { describe, expect, it } from 'vitest';
import { detectMode, type ShellChannel } from './api/channel';
import { parsePreviewParams } from './preview';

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
