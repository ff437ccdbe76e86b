// The one toast of the window: a new toast replaces the previous one at once, and each toast
// leaves after its own time (with a short exit animation) unless it has been replaced meanwhile.

export type ToastKind = 'ok' | 'error';

export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
  leaving: boolean;
}

export const TOAST_SHOW_MS: Record<ToastKind, number> = { ok: 2200, error: 4000 };
export const TOAST_LEAVE_MS = 200;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface ToastController {
  show(text: string, kind?: ToastKind): void;
  /** Sends the toast on its way out now (with its exit animation), as when its page goes. */
  dismiss(): void;
  dispose(): void;
}

export function createToastController(onChange: (toast: Toast | null) => void, timers = browserTimers): ToastController {
  let current: Toast | null = null;
  let nextId = 0;
  let handles: unknown[] = [];

  const clearTimers = () => {
    for (const h of handles) timers.clear(h);
    handles = [];
  };
  const publish = (toast: Toast | null) => {
    current = toast;
    onChange(toast);
  };

  function leave(toast: Toast): void {
    publish({ ...toast, leaving: true });
    handles.push(
      timers.set(() => {
        if (current?.id === toast.id) publish(null);
      }, TOAST_LEAVE_MS),
    );
  }

  function show(text: string, kind: ToastKind = 'ok'): void {
    clearTimers();
    const toast: Toast = { id: ++nextId, text, kind, leaving: false };
    publish(toast);
    handles.push(
      timers.set(() => {
        if (current?.id === toast.id) leave(toast);
      }, TOAST_SHOW_MS[kind]),
    );
  }

  function dismiss(): void {
    if (!current || current.leaving) return;
    clearTimers();
    leave(current);
  }

  return { show, dismiss, dispose: clearTimers };
}
