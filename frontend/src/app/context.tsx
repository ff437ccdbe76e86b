// The context every screen reads (the state, its setter and the toast) and the toast's hook.

import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import type { StateView } from '../api/types';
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
