import * as Dialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';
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
}

/** A veil over the window and a centred panel with a title and a footer row of buttons. */
export function DialogFrame({ open, onClose, title, children, footer, locked, small, describedBy }: DialogFrameProps) {
  const returnFocus = useReturnFocus(open);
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
          className={cls('dialog', small && 'dialog-sm')}
          aria-describedby={describedBy}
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
