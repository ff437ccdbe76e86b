import { useEffect, useRef } from 'react';

/**
 * Remembers the focused element when a dialog opens and gives the focus back when it closes,
 * if that element is still in the page. Pass the answer as the dialog's onCloseAutoFocus.
 */
export function useReturnFocus(open: boolean): (event: Event) => void {
  const previous = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (open) previous.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }, [open]);
  return (event: Event) => {
    event.preventDefault();
    const el = previous.current;
    previous.current = null;
    if (el && el.isConnected) el.focus();
  };
}
