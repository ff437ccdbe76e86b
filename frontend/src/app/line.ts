// The line chip's reading of the line status.

import type { LineStatus } from '../api/types';

export type LineState = 'ok' | 'slow' | 'down';

/** Above this the line is slow: the back end's line check and the diagnosis use the same bound. */
export const SLOW_LINE_MS = 1500;

export function lineState(line: LineStatus): LineState {
  if (!line.ok) return 'down';
  return typeof line.latencyMs === 'number' && line.latencyMs > SLOW_LINE_MS ? 'slow' : 'ok';
}

export const LINE_LABELS: Record<LineState, string> = { ok: '线路正常', slow: '线路较慢', down: '线路连不上' };
const RECHECK = '点击重新检测';

export function lineTitle(line: LineStatus): string {
  if (lineState(line) === 'down') return line.message || RECHECK;
  return typeof line.latencyMs === 'number' ? `${line.latencyMs} ms · ${RECHECK}` : RECHECK;
}

