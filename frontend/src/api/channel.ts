// Which back end answers this page: the desktop shell's command channel, or the demo back end
// when the page runs in a plain browser.

import type { Unlisten } from './commands';

export interface ShellChannel {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
  startDragging?: () => void;
}

declare global {
  interface Window {
    __QIRO__?: ShellChannel;
  }
}

/** shell: the channel is there; missing: inside the shell without a channel; demo: a plain browser. */
export type Mode = 'shell' | 'missing' | 'demo';

export const APP_SCHEME = 'qiro:';
export const MISSING_CHANNEL_MESSAGE = '找不到与 Qiro 内核的连接，请关闭后重新打开 Qiro。';

export function detectMode(win: Pick<Window, '__QIRO__' | 'location'> = window): Mode {
  const channel = win.__QIRO__;
  if (channel !== undefined) {
    const usable = !!channel && typeof channel.invoke === 'function' && typeof channel.listen === 'function';
    return usable ? 'shell' : 'missing';
  }
  // The demo never stands in for the real back end inside the shell's own pages.
  return win.location.protocol === APP_SCHEME ? 'missing' : 'demo';
}
