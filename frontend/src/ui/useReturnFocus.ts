import { giveFocusBack, rememberOpener } from './focusKeeper';

export interface ReturnFocus {
  /** The dialog's onOpenAutoFocus (called before anything of the panel takes the focus). */
  onOpen: (event: Event) => void;
  /** The dialog's onCloseAutoFocus. */
  onClose: (event: Event) => void;
}

const RETURN_FOCUS: ReturnFocus = {
  onOpen(event) {
    if (event.currentTarget instanceof Element) rememberOpener(event.currentTarget);
  },
  onClose(event) {
    event.preventDefault();
    if (event.currentTarget instanceof Element) giveFocusBack(event.currentTarget);
  },
};

/**
 * Remembers the control that had the focus as a dialog opens and gives the focus back to it as
 * the dialog closes, or to what took its place once it is gone (see focusKeeper.ts). Pass its
 * handlers as the dialog panel's onOpenAutoFocus and onCloseAutoFocus.
 */
export function useReturnFocus(): ReturnFocus {
  return RETURN_FOCUS;
}
