// The driver's hands and eyes on the real page: finding controls by their text, waiting, clicking
// and typing like a user, and reading what the page shows.

import { pickByText } from './find';
import { squeeze } from './lines';

export const CLICKABLE = 'button, a, [role=button], [role=menuitem], [role=tab]';
export const WAIT_MS = 15_000;
const POLL_MS = 100;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The step's failure: its message becomes the failed line's error text. */
export class StepError extends Error {}

export function check(condition: unknown, message: string): asserts condition {
  if (!condition) throw new StepError(message);
}

/** The value itself, or the step's failure when there is none. */
export function must<T>(value: T | null | undefined, message: string): T {
  check(value, message);
  return value;
}

export function visible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

/** The text a control reads as: its text without the parts hidden from assistive technology
 * (a busy button's other layer, icons). */
export function labelText(el: Element): string {
  let text = '';
  for (const node of Array.from(el.childNodes)) {
    if (node.nodeType === Node.TEXT_NODE) text += node.textContent ?? '';
    else if (node instanceof Element && node.getAttribute('aria-hidden') !== 'true') text += labelText(node);
  }
  return text.replace(/\s+/g, ' ');
}

/** What an element shows, white space collapsed; `max` characters at most (420 unless told). */
export function pageText(el: Element | null = document.body, max = 420): string {
  if (!el) return '';
  const shown = el instanceof HTMLElement ? el.innerText : el.textContent;
  return squeeze(shown ?? '', max);
}

/** All the text an element shows, uncut. */
export const fullText = (el: Element | null = document.body) => pageText(el, Number.MAX_SAFE_INTEGER);

export function visibleAll<E extends Element = HTMLElement>(selector: string, root: ParentNode = document): E[] {
  return Array.from(root.querySelectorAll<E>(selector)).filter(visible);
}

/** Among the visible controls (or the given selector), the one a user means by `text`. */
export function findByText(text: string, selector = CLICKABLE, root: ParentNode = document): HTMLElement | null {
  return pickByText(visibleAll(selector, root), text, labelText);
}

export const enabled = (el: HTMLElement | null): el is HTMLElement =>
  !!el && !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true';

export async function waitFor<T>(what: string, probe: () => T | null | undefined | false, limitMs = WAIT_MS): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    let value: T | null | undefined | false;
    try {
      value = probe();
    } catch (e) {
      // A probe that finds the run cannot go on says so at once.
      if (e instanceof StepError) throw e;
      value = null;
    }
    if (value) return value;
    if (Date.now() >= end) throw new StepError(`等不到：${what}`);
    await sleep(POLL_MS);
  }
}

/** Holds for `ms`: fails as soon as `bad` answers a reason. */
export async function stays(ms: number, bad: () => string | null): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const why = bad();
    if (why) throw new StepError(why);
    await sleep(POLL_MS);
  }
}

export function click(el: HTMLElement): void {
  el.scrollIntoView({ block: 'center' });
  const opts = { bubbles: true, cancelable: true, button: 0 };
  el.dispatchEvent(new PointerEvent('pointerdown', opts));
  el.dispatchEvent(new MouseEvent('mousedown', opts));
  el.dispatchEvent(new PointerEvent('pointerup', opts));
  el.dispatchEvent(new MouseEvent('mouseup', opts));
  el.click();
}

export interface Where {
  root?: ParentNode;
  selector?: string;
  limitMs?: number;
}

/** Waits for the enabled control with that text; answers it. */
export function waitEnabled(text: string, where: Where = {}): Promise<HTMLElement> {
  return waitFor(
    `“${text}”可以点`,
    () => {
      const found = findByText(text, where.selector ?? CLICKABLE, where.root ?? document);
      return enabled(found) ? found : null;
    },
    where.limitMs,
  );
}

/** Waits for the enabled control with that text and clicks it; answers it. */
export async function clickText(text: string, where: Where = {}): Promise<HTMLElement> {
  const el = await waitEnabled(text, where);
  click(el);
  return el;
}

/** Sets the value through the element type's own setter, so that the page's input handling sees it. */
export function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The input or text area labelled (or with the placeholder) `label`. */
export function field(label: string, root: ParentNode = document): HTMLInputElement | HTMLTextAreaElement | null {
  const fields = visibleAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea', root);
  const byName = fields.find((f) => f.getAttribute('aria-label') === label || f.placeholder === label);
  if (byName) return byName;
  for (const l of visibleAll<HTMLLabelElement>('label', root)) {
    if (!fullText(l).includes(label)) continue;
    const f = l.htmlFor ? document.getElementById(l.htmlFor) : l.querySelector('input, textarea');
    if (f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement) return f;
  }
  return null;
}

export async function typeField(label: string, value: string, root: ParentNode = document): Promise<void> {
  typeInto(await waitFor(`输入框“${label}”`, () => field(label, root)), value);
}

/** The open dialogs, the newest last. */
export const dialogs = () => visibleAll('[role="dialog"], [role="alertdialog"]');

/** The open dialog whose text contains `text`. */
export const dialogWith = (text: string) => dialogs().reverse().find((d) => fullText(d).includes(text)) ?? null;

export const waitDialog = (text: string, limitMs?: number) => waitFor(`对话框“${text}”`, () => dialogWith(text), limitMs);

/** What a dialog that reports a failure says: its alert, else its text. */
export const failureText = (dialog: Element) => alerts(dialog)[0] ?? pageText(dialog);

/**
 * Waits for the dialog that says `done` and answers it; a dialog that says `failed` first ends the
 * step with "`why`：" and what it says. `meanwhile` runs at each look while neither shows.
 */
export function waitOutcome(
  done: string,
  failed: string,
  why: string,
  limitMs?: number,
  meanwhile?: () => void,
): Promise<HTMLElement> {
  return waitFor(
    `“${done}”`,
    () => {
      const finished = dialogWith(done);
      if (finished) return finished;
      const refused = dialogWith(failed);
      if (refused) throw new StepError(`${why}：${failureText(refused)}`);
      meanwhile?.();
      return null;
    },
    limitMs,
  );
}

export async function waitDialogGone(text: string, limitMs?: number): Promise<void> {
  await waitFor(`对话框“${text}”关上`, () => !dialogWith(text), limitMs);
}

/** The page's notice at the bottom of the window, or "" while none shows. */
export function toastText(): string {
  const regions = visibleAll('[role="status"][aria-live="polite"]').filter(
    (r) => !r.closest('[role="dialog"]') && !r.hasAttribute('aria-label') && !r.hasAttribute('aria-labelledby'),
  );
  return regions.map((r) => fullText(r)).find((t) => t !== '') ?? '';
}

export const waitToast = (text: string, limitMs?: number) =>
  waitFor(`提示“${text}”`, () => (toastText().includes(text) ? toastText() : null), limitMs);

/** The alerts that say something (an empty alert region says nothing). */
export const alerts = (root: ParentNode = document) => visibleAll('[role="alert"]', root).map((a) => fullText(a)).filter(Boolean);

export const hasText = (text: string, root: Element = document.body) => fullText(root).includes(text);

/** The page's main heading. */
export const heading = () => visibleAll('h1').map((h) => fullText(h))[0] ?? '';

/** Opens a page through the side navigation and waits for its heading. */
export async function nav(label: string): Promise<void> {
  const item = await waitFor(`导航“${label}”`, () => findByText(label, 'nav button, nav a, nav [role=link]'));
  click(item);
  await waitFor(`页面“${label}”`, () => visibleAll('h1').some((h) => fullText(h) === label));
  await sleep(100);
}

/** The value beside a label in a facts list (a definition term and its description). */
export function factValue(label: string, root: ParentNode = document): string | null {
  const term = visibleAll('dt', root).find((t) => fullText(t) === label);
  const value = term?.nextElementSibling;
  return value ? fullText(value) : null;
}

/** The visible element whose own text is exactly `text` (the smallest one that says it). */
export function textElement(text: string, root: ParentNode = document, selector = '*'): HTMLElement | null {
  const all = Array.from(root.querySelectorAll<HTMLElement>(selector)).filter(
    (el) => (el.textContent ?? '').includes(text) && visible(el) && fullText(el) === text,
  );
  return all.find((el) => !all.some((other) => other !== el && el.contains(other))) ?? null;
}

/** The nearest ancestor of `el` (itself included) that matches `test`. */
export function up(el: Element | null, test: (e: Element) => boolean): HTMLElement | null {
  for (let e = el; e; e = e.parentElement) if (test(e)) return e as HTMLElement;
  return null;
}
