// Timing rules of the main frame's background refreshes.

export const ANNOUNCEMENTS_EVERY_MS = 1_800_000;
export const SERVICE_STATUS_EVERY_MS = 300_000;
export const UPDATE_CHECK_EVERY_MS = 1_800_000;
/** On window focus: check for updates again when the last check started longer ago than this. */
export const FOCUS_UPDATE_GAP_MS = 600_000;
/** On window focus: refresh account, service status and release info at most this often. */
export const FOCUS_REFRESH_GAP_MS = 20_000;

export interface FocusPlan {
  checkUpdate: boolean;
  refresh: boolean;
}

export function focusPlan(now: number, lastUpdateCheck: number, lastFocusRefresh: number): FocusPlan {
  return {
    checkUpdate: now - lastUpdateCheck > FOCUS_UPDATE_GAP_MS,
    refresh: now - lastFocusRefresh >= FOCUS_REFRESH_GAP_MS,
  };
}

/** Newest first, comparing the date texts as the site gives them. */
export function sortAnnouncements<T extends { date: string }>(list: T[]): T[] {
  return [...list].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}
