import { describe, expect, it } from 'vitest';
import { pillAfterKey } from './PillPicker';

describe('pill picker keys', () => {
  it('arrow keys wrap', () => {
    expect(pillAfterKey(0, 'ArrowLeft', 3)).toBe(2);
    expect(pillAfterKey(2, 'ArrowRight', 3)).toBe(0);
    expect(pillAfterKey(1, 'Enter', 3)).toBeNull();
  });
});
