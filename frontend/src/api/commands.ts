// Command wrapper, event subscriptions and the state re-sync after an authorisation error.
// Built around a transport so that the shell channel and the demo back end share one code path.

import { toUiError } from './errors';

export type Unlisten = () => void;

export interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

export interface CommandLayerOptions {
  /** Re-read the state after `unauthorized` / `need_login` (off for the demo back end). */
  resync: boolean;
  now?: () => number;
}

/** Commands whose own failures are about logging in and so never trigger a re-sync. */
const LOGIN_COMMANDS = new Set(['get_state', 'login', 'login_2fa', 'logout']);
const AUTH_CODES = new Set(['unauthorized', 'need_login']);
export const RESYNC_GAP_MS = 5000;

export interface CommandLayer {
  invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  subscribe(event: string, cb: (payload: unknown) => void): Unlisten;
  resyncState(): void;
}

export function createCommandLayer(transport: Transport, options: CommandLayerOptions): CommandLayer {
  const now = options.now ?? (() => Date.now());
  const stateSubscribers = new Set<{ cb: (payload: unknown) => void }>();
  let lastResync = -Infinity;

  function resyncState(): void {
    const t = now();
    if (t - lastResync < RESYNC_GAP_MS) return;
    lastResync = t;
    transport.invoke('get_state', {}).then(
      (state) => {
        for (const entry of [...stateSubscribers]) entry.cb(state);
      },
      () => {},
    );
  }

  async function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return (await transport.invoke(name, args)) as T;
    } catch (raw) {
      const err = toUiError(raw);
      if (options.resync && err.code && AUTH_CODES.has(err.code) && !LOGIN_COMMANDS.has(name)) resyncState();
      throw err;
    }
  }

  function listenSafely(event: string, cb: (payload: unknown) => void): Unlisten {
    let off: Unlisten | null = null;
    let cancelled = false;
    try {
      const answer = transport.listen(event, cb);
      if (typeof answer === 'function') off = answer;
      else if (answer && typeof (answer as Promise<Unlisten>).then === 'function') {
        // Unsubscribing before the listener is confirmed removes it as soon as it is.
        (answer as Promise<Unlisten>).then(
          (fn) => {
            if (cancelled) fn();
            else off = fn;
          },
          () => {},
        );
      }
    } catch {
      // A listener that cannot be set up is ignored: the screens keep working on commands.
    }
    return () => {
      if (cancelled) return;
      cancelled = true;
      off?.();
    };
  }

  function subscribe(event: string, cb: (payload: unknown) => void): Unlisten {
    const off = listenSafely(event, cb);
    if (event !== 'state-changed') return off;
    const entry = { cb };
    stateSubscribers.add(entry);
    return () => {
      stateSubscribers.delete(entry);
      off();
    };
  }

  return { invokeCommand, subscribe, resyncState };
}
