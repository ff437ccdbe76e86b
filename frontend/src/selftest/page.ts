// Places of the launcher's window that several steps look at, found by their labels and texts.

import { invokeRaw } from '../api/api';
import type { StateView } from '../api/types';
import { fullText, sleep, StepError, textElement, up, visibleAll, waitFor } from './dom';

export const readState = (): Promise<StateView> => invokeRaw('get_state', {});

/** The workbench's Codex panel. */
export const codexPanel = () => visibleAll('section[aria-label="Codex"], [role="region"][aria-label="Codex"]')[0] ?? null;
export const claudePanel = () => visibleAll('[role="region"][aria-label="Claude Code"]')[0] ?? null;

export const waitCodexPanel = () => waitFor('Codex 面板', codexPanel);

/** The panel's heading: what state the tool is in. */
export const panelHeading = (panel: Element) => visibleAll('h2', panel).map((h) => fullText(h))[0] ?? '';

/** A radio group by its label, and the radios in it. */
export const radioGroup = (label: string, root: ParentNode = document) =>
  visibleAll(`[role="radiogroup"][aria-label="${label}"]`, root)[0] ?? null;
export const radios = (group: Element | null) => (group ? visibleAll('[role="radio"]', group) : []);
/** What a radio shows (a pill's amount and, after a blank, its note). */
export const radioText = (el: Element) => fullText(el);
export const chosenRadio = (group: Element | null) =>
  radios(group).find((r) => r.getAttribute('aria-checked') === 'true') ?? null;

/** The radio of the group whose text starts with `text`. */
export const radioStarting = (group: Element | null, text: string) =>
  radios(group).find((r) => radioText(r).startsWith(text)) ?? null;

/** A row of a card: the block around the label that also holds its buttons. */
export function rowOf(label: string, root: ParentNode = document): HTMLElement | null {
  return up(textElement(label, root), (e) => !!e.querySelector('button') && fullText(e) !== label);
}

/** The value shown right after a label (a figure of a summary card). */
export function valueAfter(label: string, root: ParentNode = document): string | null {
  const next = textElement(label, root)?.nextElementSibling;
  return next ? fullText(next) : null;
}

/** Polls the back end's state until `test` holds. */
export async function waitState(what: string, test: (s: StateView) => boolean, limitMs: number): Promise<StateView> {
  const end = Date.now() + limitMs;
  for (;;) {
    const state = await readState();
    if (test(state)) return state;
    if (Date.now() >= end) throw new StepError(`等不到：${what}`);
    await sleep(500);
  }
}
