import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState, type ReactNode } from 'react';
import { cls } from './cls';
import { useReturnFocus } from './useReturnFocus';

export interface DialogFrameProps {
  open: boolean;
  /** Called when the user asks to close (Escape, a click on the veil); ignored while `locked`. */
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** A dialog that cannot be closed right now (an action runs). */
  locked?: boolean;
  small?: boolean;
  describedBy?: string;
  /**
   * A form: its first field takes the focus, also when the field shows only once its choices
   * are read (the panel holds the focus until then), and again when the dialog returns to it.
   */
  focusFirstField?: boolean;
}

const FIELDS = [
  'input:not([type="hidden"]):not(:disabled)',
  'textarea:not(:disabled)',
  'select:not(:disabled)',
  '[role="combobox"]:not(:disabled):not([data-disabled])',
].join(', ');

const firstField = (panel: HTMLElement) => panel.querySelector<HTMLElement>(`.dialog-body :is(${FIELDS})`);

/** While the panel itself (or nothing) holds the focus, the form's first field takes it. */
function useFirstFieldFocus(panel: HTMLElement | null, active: boolean) {
  useEffect(() => {
    if (!panel || !active) return;
    const idle = () => document.activeElement === panel || document.activeElement === document.body;
    const tryFocus = () => {
      if (!idle()) return true;
      const field = firstField(panel);
      field?.focus();
      return !!field;
    };
    if (tryFocus()) return;
    const observer = new MutationObserver(() => {
      if (tryFocus()) observer.disconnect();
    });
    observer.observe(panel, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'data-disabled'] });
    return () => observer.disconnect();
  }, [panel, active]);
}

/** A veil over the window and a centred panel with a title, a body that scrolls and a footer row of buttons. */
export function DialogFrame({ open, onClose, title, children, footer, locked, small, describedBy, focusFirstField = false }: DialogFrameProps) {
  const returnFocus = useReturnFocus(open);
  const [panel, setPanel] = useState<HTMLDivElement | null>(null);
  useFirstFieldFocus(panel, open && focusFirstField);
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !locked) onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="veil" />
        <Dialog.Content
          ref={setPanel}
          className={cls('dialog', small && 'dialog-sm')}
          aria-describedby={describedBy}
          onOpenAutoFocus={(e) => {
            if (!focusFirstField) return;
            // Not the first control whatever it is (a choice further down while the fields load):
            // the panel holds the focus until the first field is there.
            e.preventDefault();
            const target = e.currentTarget;
            if (!(target instanceof HTMLElement)) return;
            const field = firstField(target);
            if (field) field.focus();
            else target.focus();
          }}
          onCloseAutoFocus={returnFocus}
          onEscapeKeyDown={(e) => locked && e.preventDefault()}
          onPointerDownOutside={(e) => locked && e.preventDefault()}
        >
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          {children !== undefined && <div className="dialog-body">{children}</div>}
          {footer !== undefined && <div className="dialog-foot">{footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
