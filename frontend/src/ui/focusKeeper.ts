// Keeps the keyboard focus where the user works. Left alone, the focus falls to the page body
// whenever the control holding it goes away, and a keyboard user starts again from the side bar.
// - A control of a page that is replaced while it holds the focus hands it to its successor
//   (keepFocusInPlace, once for the whole page); when it opened another page, that page's title
//   takes it, so that the next Tab goes on in that page.
// - A dialog gives the focus back to the control that opened it or, once that is gone, to its
//   successor; a dialog opened from another one gives it back where that one would have
//   (dialogFocus). When the opener went with its page (the dialog came with another page), the
//   page shown now gives the control with the opener's label, else its title.
// Inside an open dialog the panel's own rule applies (DialogFrame).

/** A control as it held the focus: itself, its label then, and where it sat. */
interface Spot {
  el: HTMLElement;
  key: string;
  /** Its ancestors, nearest first, as they were. */
  ancestors: HTMLElement[];
  /** Where the dialog that held the control gives the focus back. */
  outer: Spot | null;
}

const DIALOG = '[role="dialog"], [role="alertdialog"]';
const CONTROLS = 'button, a[href], input, select, textarea, [tabindex]';
/** An area's main action. */
const MAIN = '.btn-solid';
/** A successor is looked for within the page (or the dialog) of the control it follows. */
const AREA = '.page, [role="dialog"], [role="alertdialog"]';

/** Where each open dialog (its panel) gives the focus back. */
const returns = new WeakMap<Element, Spot | null>();
/** The control that last held the focus. */
let last: Spot | null = null;
let installed = false;

/** A control's label as read out: aria-label, else its text without the parts hidden from it. */
function labelOf(el: HTMLElement): string {
  const aria = el.getAttribute('aria-label');
  if (aria) return aria.trim();
  let text = '';
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) text += child.textContent ?? '';
      else if (child instanceof Element && child.getAttribute('aria-hidden') !== 'true') walk(child);
    }
  };
  walk(el);
  return text.replace(/\s+/g, ' ').trim();
}

const keyOf = (el: HTMLElement) => `${el.getAttribute('role') ?? el.tagName.toLowerCase()}|${labelOf(el)}`;

function spotOf(el: HTMLElement): Spot {
  if (last?.el === el) return last;
  const ancestors: HTMLElement[] = [];
  for (let a = el.parentElement; a; a = a.parentElement) ancestors.push(a);
  const panel = ancestors.find((a) => a.matches(DIALOG));
  return { el, key: keyOf(el), ancestors, outer: panel ? (returns.get(panel) ?? null) : null };
}

/**
 * Whether the element is in the page (outside `outside`), shown and enabled, so that it can take
 * the focus now; `tabbable` also asks that Tab can reach it.
 */
export function canTakeFocus(el: HTMLElement, outside: Element | null = null, tabbable = false): boolean {
  if (!el.isConnected || (outside && outside.contains(el)) || (tabbable && el.tabIndex < 0)) return false;
  if ((el as HTMLButtonElement).disabled || el.getAttribute('aria-disabled') === 'true') return false;
  return typeof el.checkVisibility === 'function'
    ? el.checkVisibility({ visibilityProperty: true })
    : el.getClientRects().length > 0;
}

/**
 * The control that took the place of the spot's one: within the nearest part of its page (or
 * dialog) still shown, the control with the same label, else the main action, else the first
 * control; the next part out when one has none. Nothing once the page or dialog itself is gone.
 */
function successor(spot: Spot, outside: Element | null): HTMLElement | null {
  const limit = spot.ancestors.findIndex((a) => a.matches(AREA));
  if (limit < 0) return null;
  for (const home of spot.ancestors.slice(0, limit + 1)) {
    if (!home.isConnected) continue;
    const controls = Array.from(home.querySelectorAll<HTMLElement>(CONTROLS)).filter((c) => canTakeFocus(c, outside, true));
    const next = controls.find((c) => keyOf(c) === spot.key) ?? controls.find((c) => c.matches(MAIN)) ?? controls[0];
    if (next) return next;
  }
  return null;
}

/** The title of the page shown now, made focusable by script (not by Tab) for the purpose. */
function shownPageTitle(): HTMLElement | null {
  const title = document.querySelector<HTMLElement>('.page .page-title');
  if (title && !title.hasAttribute('tabindex')) title.tabIndex = -1;
  return title;
}

/**
 * For a dialog whose openers all went with their page: the control of the page shown now with the
 * label of the nearest opener that has one there, else the page's title.
 */
function inShownPage(opener: Spot | null, outside: Element): HTMLElement | null {
  const page = document.querySelector<HTMLElement>('.page');
  if (!page || outside.contains(page)) return null;
  const controls = Array.from(page.querySelectorAll<HTMLElement>(CONTROLS)).filter((c) => canTakeFocus(c, outside, true));
  for (let s = opener; s; s = s.outer) {
    const same = controls.find((c) => keyOf(c) === s.key);
    if (same) return same;
  }
  return shownPageTitle();
}

const nothingFocused = () => !document.activeElement || document.activeElement === document.body;

/**
 * Follows the focus over the whole page, and moves it to the successor of a page's control that
 * is taken away while it holds the focus. Controls in dialogs are left to their dialog.
 */
export function keepFocusInPlace(): void {
  if (installed) return;
  installed = true;
  document.addEventListener(
    'focusin',
    (event) => {
      const el = event.target;
      // A dialog's panel holds the focus only until one of its controls takes it.
      if (el instanceof HTMLElement && el !== document.body && !el.matches(DIALOG)) last = spotOf(el);
    },
    true,
  );
  new MutationObserver(() => {
    const lost = last;
    if (!lost || lost.el.isConnected || !nothingFocused()) return;
    if (lost.ancestors.some((a) => a.matches(DIALOG))) return;
    const next = successor(lost, null) ?? (lost.ancestors.some((a) => a.matches('.page')) ? shownPageTitle() : null);
    next?.focus();
  }).observe(document.body, { childList: true, subtree: true });
}

/**
 * Remembers, as the dialog `panel` opens, where it gives the focus back: the focused control, or
 * the one that held the focus last when it went away in the same step (a dialog that opened this
 * one as it closed). Call before the dialog moves the focus into itself.
 */
function rememberOpener(panel: Element): void {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body && !panel.contains(active) ? spotOf(active) : last;
  returns.set(panel, opener);
}

/**
 * Gives the focus back as the dialog `panel` closes: to the control that opened it, else to the
 * one that opened the dialog it came from, and so on; when none of them is left, to the
 * successor of the nearest; when their pages are gone too, into the page shown now. The focus
 * stays where it is when another dialog holds it.
 */
function giveFocusBack(panel: Element): void {
  const opener = returns.get(panel) ?? null;
  returns.delete(panel);
  const active = document.activeElement;
  if (active && !nothingFocused() && !panel.contains(active) && active.closest(DIALOG)) return;
  for (let s = opener; s; s = s.outer) {
    if (canTakeFocus(s.el, panel)) return s.el.focus();
  }
  for (let s = opener; s; s = s.outer) {
    const next = successor(s, panel);
    if (next) return next.focus();
  }
  if (opener) inShownPage(opener, panel)?.focus();
}

/**
 * A dialog panel's onOpenAutoFocus and onCloseAutoFocus: the focus goes back to the control that
 * had it as the dialog opened, or to what took its place once it is gone. onOpen runs before
 * anything of the panel takes the focus.
 */
export const dialogFocus = {
  onOpen(event: Event): void {
    if (event.currentTarget instanceof Element) rememberOpener(event.currentTarget);
  },
  onClose(event: Event): void {
    event.preventDefault();
    if (event.currentTarget instanceof Element) giveFocusBack(event.currentTarget);
  },
};
