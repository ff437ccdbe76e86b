// The context every screen reads, and the small shared hooks built on it.

import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import type { StateView } from '../api/types';
import { toUiError } from '../api/errors';
import { createToastController, type Toast, type ToastKind } from './toast';

export interface AppContextValue {
  state: StateView;
  setState: (state: StateView) => void;
  toast: (text: string, kind?: ToastKind) => void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error('useApp 要在 AppContext 里用');
  return value;
}

export function useToast(): { toast: Toast | null; show: (text: string, kind?: ToastKind) => void } {
  const [toast, setToast] = useState<Toast | null>(null);
  const controller = useRef<ReturnType<typeof createToastController> | null>(null);
  controller.current ??= createToastController(setToast);
  useEffect(() => () => controller.current?.dispose(), []);
  const show = useCallback((text: string, kind?: ToastKind) => controller.current?.show(text, kind), []);
  return { toast, show };
}

/** Whether the component is still on screen: late answers for a gone screen are dropped. */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** One action at a time per screen; a failure becomes an error toast. */
export function useBusyAction(): { busy: string | null; run: (key: string, action: () => Promise<unknown>) => Promise<void> } {
  const { toast } = useApp();
  const [busy, setBusy] = useState<string | null>(null);
  const running = useRef<string | null>(null);
  const mounted = useMounted();

  const run = useCallback(
    async (key: string, action: () => Promise<unknown>) => {
      if (running.current !== null) return;
      running.current = key;
      setBusy(key);
      try {
        await action();
      } catch (err) {
        if (mounted.current) toast(toUiError(err).message, 'error');
      } finally {
        running.current = null;
        if (mounted.current) setBusy(null);
      }
    },
    [toast, mounted],
  );

  return { busy, run };
}
