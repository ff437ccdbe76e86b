import type { Ref } from 'react';
import { cls } from './cls';

export interface ErrorTextProps {
  /** The message; without one nothing shows, unless `keep` holds the (empty) place. */
  message: string | null | undefined;
  keep?: boolean;
  className?: string;
  id?: string;
  ref?: Ref<HTMLParagraphElement>;
}

/** The error paragraph of a form, dialog or card: read out as an alert, and selectable for copying. */
export function ErrorText({ message, keep = false, className, id, ref }: ErrorTextProps) {
  if (!message && !keep) return null;
  return (
    <p ref={ref} id={id} className={cls('error-text', className, 'selectable')} role="alert">
      {message ?? ''}
    </p>
  );
}
