import { describe, expect, it } from 'vitest';
import { offeredModels, visibleModels } from './models';

const answer = [
  { id: 'gpt-5', vendor: 'GPT' },
  { id: 'claude-sonnet-4-5', vendor: 'Claude' },
];

describe('model-limit picker list', () => {
  it('adds the chosen ids the group no longer lists, once, under 其他', () => {
    expect(offeredModels(answer, ['gpt-5', 'old-model', 'old-model'])).toEqual([
      ...answer,
      { id: 'old-model', vendor: '其他' },
    ]);
  });

  it('filters by vendor tab and by search text, ignoring case', () => {
    expect(visibleModels(answer, 'Claude', '').map((m) => m.id)).toEqual(['claude-sonnet-4-5']);
    expect(visibleModels(answer, null, 'GPT').map((m) => m.id)).toEqual(['gpt-5']);
    expect(visibleModels(answer, 'GPT', 'claude')).toEqual([]);
  });
});
