// How a long path is shortened on screen: the folders give way first, the file name stays.

import { shownName } from './format';

export interface PathParts {
  /** The folders, up to the last separator (empty for a bare name). */
  head: string;
  /** The last separator and the name after it, or the whole text without a separator. */
  tail: string;
}

/** Splits at the last "/" or "\" that has a name after it; a trailing separator stays in the tail. */
export function splitPath(path: string): PathParts {
  const trimmed = path.replace(/[/\\]+$/, '');
  const at = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (at <= 0) return { head: '', tail: path };
  return { head: path.slice(0, at), tail: path.slice(at) };
}

/**
 * A path from the machine as a page shows it: without bidirectional formatting characters (see
 * shownName), split as splitPath splits. The path itself, unchanged, is what the back end uses.
 */
export const shownPath = (path: string): PathParts => splitPath(shownName(path));
