import { describe, expect, it } from 'vitest';
import { cardTags, cardTooltip, coverLetter, shopTabs } from './shop';

describe('shop cards', () => {
  it('tags fall back to the detail pieces', () => {
    expect(cardTags({ title: 'Plus', detail: 'Team · 教程', tags: [] })).toEqual(['Team', '教程']);
    expect(cardTags({ title: 'Plus', detail: 'Team · 教程', tags: ['热卖'] })).toEqual(['热卖']);
    expect(cardTags({ title: 'Plus', detail: '', tags: [] })).toEqual([]);
  });

  it('tooltip and letter', () => {
    expect(cardTooltip({ title: 'Plus', detail: '三个月', tags: [] })).toBe('Plus · 三个月');
    expect(cardTooltip({ title: 'Plus', detail: '', tags: [] })).toBe('Plus');
    expect(coverLetter('  月卡')).toBe('月');
    expect(coverLetter('😀 x')).toBe('😀');
    expect(coverLetter('')).toBe('?');
  });

  it('tabs count every item', () => {
    expect(shopTabs([{ name: 'A', items: [1, 2] }, { name: 'B', items: [3] }])).toEqual([
      { key: '', label: '全部', count: 3 },
      { key: 'A', label: 'A', count: 2 },
      { key: 'B', label: 'B', count: 1 },
    ]);
  });
});
