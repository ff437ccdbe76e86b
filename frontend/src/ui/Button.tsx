import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { cls } from './cls';
import { Spinner } from './Spinner';

export type ButtonVariant = 'line' | 'solid' | 'ghost';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'xl';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  full?: boolean;
  icon?: ReactNode;
  busy?: boolean;
  busyLabel?: string;
}

const SPINNER_SIZE: Record<ButtonSize, number> = { sm: 12, md: 14, lg: 14, xl: 18 };

/**
 * A pill button. While busy the normal layer keeps its width but hides behind the spinner layer,
 * and the button takes no press; it stays focusable (disabled for assistive technology only), so
 * that the focus stays on the control that acted instead of falling to the page.
 */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'line', size = 'md', full, icon, busy = false, busyLabel, className, disabled, children, type, onClick, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      className={cls('btn', `btn-${variant}`, `btn-${size}`, full && 'btn-full', busy && 'is-busy', className)}
      disabled={disabled && !busy}
      aria-disabled={busy || undefined}
      aria-busy={busy || undefined}
      onClick={(event) => {
        // A press (or a form's Return) on a busy button does nothing, a submit included.
        if (busy) event.preventDefault();
        else onClick?.(event);
      }}
      {...rest}
    >
      <span className="btn-layer btn-normal" aria-hidden={busy || undefined}>
        {icon}
        {children}
      </span>
      <span className="btn-layer btn-busy" aria-hidden={!busy || undefined}>
        <Spinner size={SPINNER_SIZE[size]} />
        {busyLabel}
      </span>
    </button>
  );
});
