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

/** A pill button. While busy the normal layer keeps its width but hides behind the spinner layer. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'line', size = 'md', full, icon, busy = false, busyLabel, className, disabled, children, type, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      className={cls('btn', `btn-${variant}`, `btn-${size}`, full && 'btn-full', busy && 'is-busy', className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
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
