import { describe, expect, it } from 'vitest';
import { segmentAfterKey } from './Segmented';

describe('segmented control keys', () => {
  it.each([
    [0, 'ArrowRight', 3, 1],
    [2, 'ArrowDown', 3, 0],
    [0, 'ArrowLeft', 3, 2],
    [1, 'ArrowUp', 3, 0],
    [1, 'Enter', 3, null],
    [0, 'ArrowRight', 0, null],
  ])('from %i, %s over %i segments → %s', (at, key, count, next) => expect(segmentAfterKey(at, key, count)).toBe(next));
});
