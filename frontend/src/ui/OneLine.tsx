// Values that must not break inside a word: one line, cut with an ellipsis when the room runs out,
// and shown in full on hover.

import { Fragment } from 'react';
import { shownPath } from '../lib/path';
import { cls } from './cls';

export interface OneLineProps {
  text: string;
  className?: string;
  /** The hover text, when it should say more than the text itself. */
  title?: string;
}

/** One line with an ellipsis; the whole text as its title. */
export function OneLine({ text, className, title }: OneLineProps) {
  return (
    <span className={cls('one-line', className)} title={title ?? text}>
      {text}
    </span>
  );
}

export interface PathTextProps {
  path: string;
  className?: string;
}

/**
 * A path shortened in the middle: the folders give way to an ellipsis, the file name stays. Shown,
 * and as the hover text, without bidirectional formatting characters.
 */
export function PathText({ path, className }: PathTextProps) {
  const { head, tail } = shownPath(path);
  return (
    <span className={cls('path-text', 'mono', 'selectable', className)} title={head + tail}>
      {head && <span className="path-head">{head}</span>}
      <span className="path-tail">{tail}</span>
    </span>
  );
}

export interface PartsProps {
  parts: string[];
  separator?: string;
  className?: string;
}

/**
 * Parts joined by a separator (" · " unless told otherwise) that wrap only after a separator: each
 * part keeps its words together, and the separator stays at the end of its line. The text reads
 * exactly as the joined string.
 */
export function Parts({ parts, separator = ' · ', className }: PartsProps) {
  const glued = separator.trimEnd();
  const gap = separator.slice(glued.length);
  return (
    <span className={cls('parts', className)}>
      {parts.map((p, i) => (
        <Fragment key={i}>
          <span className="part">{i < parts.length - 1 ? p + glued : p}</span>
          {i < parts.length - 1 && gap}
        </Fragment>
      ))}
    </span>
  );
}
