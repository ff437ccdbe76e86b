// The root: boot screen until the first state, then the log-in screen or the main frame, over the
// data layer's cache.

import { QueryClientProvider } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { api } from '../api/api';
import { mode, previewParams } from '../api/mode';
import { toUiError } from '../api/errors';
import type { StateView } from '../api/types';
import { useSessionClient } from '../data/client';
import { AppContext, type AppContextValue, useToast } from './context';
import { Boot } from './Boot';
import type { FirstState } from './firstState';
import { Login } from './Login';
import { MainFrame } from './MainFrame';
import { ToastView } from './ToastView';

export function App({ first }: { first: FirstState }) {
  // With a first answer already in, the first render is the first screen, not the boot screen.
  const [seen] = useState<StateView | null>(() => first.current() ?? null);
  const [state, setState] = useState<StateView | null>(seen);
  const [bootError, setBootError] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const { toast, show, dismiss } = useToast();

  const load = useCallback((asked: Promise<StateView>) => {
    return asked.then(
      (next) => {
        setState(next);
        setBootError(null);
      },
      (err) => setBootError(toUiError(err).message),
    );
  }, []);

  useEffect(() => {
    if (!seen) void load(first.answer);
    return first.handOver(seen, (next) => setState(next));
  }, [load, first, seen]);

  const retry = async () => {
    setRetrying(true);
    await load(api.getState());
    setRetrying(false);
  };

  const screen = !state ? (bootError === null ? 'boot' : 'boot-error') : state.loggedIn ? 'main' : 'login';
  useEffect(() => {
    document.documentElement.dataset.screen = screen;
    // When each screen came, for the start-up benchmark.
    performance.mark(`screen ${screen}`);
  }, [screen]);

  const context = useMemo<AppContextValue | null>(() => (state ? { state, setState, toast: show } : null), [state, show]);
  // A new session (log-in, log-out) leaves the cache with only what it keeps across sessions
  // (data/client.ts), and the screens below start afresh. An account record that comes after the
  // log-in belongs to the same session: the main frame stays as it is.
  const { session, client } = useSessionClient(state);

  return (
    <>
      {previewParams.chrome === '1' && (
        <div className="fake-chrome" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
      )}
      {mode === 'demo' && (
        <div className="demo-banner" role="note">
          演示模式 · 数据均为虚构
        </div>
      )}
      {context ? (
        <AppContext.Provider value={context}>
          <QueryClientProvider client={client} key={session.serial}>
            {context.state.loggedIn ? <MainFrame onPageChange={dismiss} /> : <Login />}
          </QueryClientProvider>
        </AppContext.Provider>
      ) : (
        <Boot error={bootError} retrying={retrying} onRetry={retry} />
      )}
      <ToastView toast={toast} overMain={!!state?.loggedIn} />
    </>
  );
}
