// The shop page's rules: a card's labels and tooltip, and the category tabs.

export interface ShopItemLike {
  title: string;
  detail: string;
  tags: string[];
}

/** The item's own tags, else the pieces of its detail, else none. */
export function cardTags(item: ShopItemLike): string[] {
  if (item.tags.length) return item.tags;
  if (item.detail) return item.detail.split(' · ').filter(Boolean);
  return [];
}

export function cardTooltip(item: ShopItemLike): string {
  return item.detail ? `${item.title} · ${item.detail}` : item.title;
}

/** The first character of the title (a whole code point), standing in for a missing picture. */
export function coverLetter(title: string): string {
  const first = Array.from(title.trim())[0];
  return first ?? '?';
}

export interface ShopTab {
  key: string;
  label: string;
  count: number;
}

export function shopTabs(groups: { name: string; items: unknown[] }[]): ShopTab[] {
  const all = groups.reduce((n, g) => n + g.items.length, 0);
  return [{ key: '', label: '全部', count: all }, ...groups.map((g) => ({ key: g.name, label: g.name, count: g.items.length }))];
}
