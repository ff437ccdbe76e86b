// When the update dialog may open by itself: once per version in the page's life, and never over
// another dialog or an open menu.

import type { UpdateInfo, UpdateProgress } from '../api/types';

export interface PromptRule {
  /** Answers whether the dialog should open by itself now, and if so remembers the version. */
  shouldPrompt(update: UpdateInfo | null, overlayOpen: boolean): boolean;
  /** The user opened it for this version: never prompt it by itself again. */
  remember(version: string): void;
}

export function createPromptRule(): PromptRule {
  const prompted = new Set<string>();
  return {
    shouldPrompt(update, overlayOpen) {
      if (!update || prompted.has(update.version) || overlayOpen) return false;
      prompted.add(update.version);
      return true;
    },
    remember(version) {
      prompted.add(version);
    },
  };
}

/** The versions already prompted live as long as the page, across log-out and log-in. */
export const promptedUpdates = createPromptRule();

export function overlayOpen(doc: Document = document): boolean {
  return !!doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]');
}

export function updatePercent(progress: UpdateProgress | null): number {
  if (!progress) return 0;
  if (progress.phase === 'installing') return 100;
  if (progress.phase === 'downloading' && progress.total) {
    return Math.min(100, Math.floor((progress.received / progress.total) * 100));
  }
  return 0;
}
