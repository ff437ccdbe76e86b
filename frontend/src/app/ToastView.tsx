import { CircleAlert, CircleCheck } from 'lucide-react';
import { cls } from '../ui/cls';
import type { Toast } from './toast';

/** The toast, centred at the bottom (over the main column when logged in), as a polite status region. */
export function ToastView({ toast, overMain }: { toast: Toast | null; overMain: boolean }) {
  return (
    <div className={cls('toast-region', overMain && 'over-main')} role="status" aria-live="polite">
      {toast && (
        <div key={toast.id} className={cls('toast', `toast-${toast.kind}`, toast.leaving && 'is-leaving')} data-kind={toast.kind}>
          {toast.kind === 'ok' ? <CircleCheck size={16} aria-hidden="true" /> : <CircleAlert size={16} aria-hidden="true" />}
          <span className="toast-text">{toast.text}</span>
        </div>
      )}
    </div>
  );
}
