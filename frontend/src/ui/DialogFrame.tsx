import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState, type ReactNode } from 'react';
import { cls } from './cls';
import { canTakeFocus, dialogFocus } from './focusKeeper';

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
   * Any other view gives the focus to its main button once the control that had it is gone.
   */
  focusFirstField?: boolean;
  /**
   * Makes the dialog a form: Return in a field does what the footer's submit button (a
   * `type="submit"` one) does, and nothing while that button is disabled.
   */
  onSubmit?: () => void;
}

const FIELDS = [
  'input:not([type="hidden"]):not(:disabled)',
  'textarea:not(:disabled)',
  'select:not(:disabled)',
  '[role="combobox"]:not(:disabled):not([data-disabled])',
].join(', ');

const firstField = (panel: HTMLElement) => panel.querySelector<HTMLElement>(`.dialog-body :is(${FIELDS})`);

/** The view's main button: the footer's solid one, once it can be pressed. */
const mainButton = (panel: HTMLElement) =>
  Array.from(panel.querySelectorAll<HTMLElement>('.dialog-foot .btn-solid')).find((b) => canTakeFocus(b)) ?? null;

/**
 * Whenever the panel itself (or nothing) holds the focus because no control of the dialog has
 * had it yet or the one that had it went away (a view replaced by the next), the view's first
 * field takes it (a form), else its main button; each as soon as it is there and enabled.
 */
function usePanelFocus(panel: HTMLElement | null, active: boolean, form: boolean) {
  useEffect(() => {
    if (!panel || !active) return;
    // The dialog's control that held the focus last.
    let held: HTMLElement | null = null;
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement && event.target !== panel) held = event.target;
    };
    const settle = () => {
      const focused = document.activeElement;
      const idle = !focused || focused === panel || focused === document.body;
      if (!idle || (held && canTakeFocus(held))) return;
      (form ? firstField(panel) : mainButton(panel))?.focus();
    };
    panel.addEventListener('focusin', onFocusIn);
    settle();
    const observer = new MutationObserver(settle);
    observer.observe(panel, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'data-disabled', 'aria-disabled'] });
    return () => {
      observer.disconnect();
      panel.removeEventListener('focusin', onFocusIn);
    };
  }, [panel, active, form]);
}

/** A veil over the window and a centred panel with a title, a body that scrolls and a footer row of buttons. */
export function DialogFrame({
  open, onClose, title, children, footer, locked, small, describedBy, focusFirstField = false, onSubmit,
}: DialogFrameProps) {
  const [panel, setPanel] = useState<HTMLDivElement | null>(null);
  usePanelFocus(panel, open, focusFirstField);
  const parts = (
    <>
      {children !== undefined && <div className="dialog-body">{children}</div>}
      {footer !== undefined && <div className="dialog-foot">{footer}</div>}
    </>
  );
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
            dialogFocus.onOpen(e);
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
          onCloseAutoFocus={dialogFocus.onClose}
          onEscapeKeyDown={(e) => locked && e.preventDefault()}
          onPointerDownOutside={(e) => locked && e.preventDefault()}
        >
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          {onSubmit ? (
            <form
              className="dialog-form"
              onSubmit={(e) => {
                e.preventDefault();
                onSubmit();
              }}
            >
              {parts}
            </form>
          ) : (
            parts
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
