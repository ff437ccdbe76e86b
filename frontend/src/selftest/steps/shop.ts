// The shop: four cards in two categories, what a card shows, a picture from the shop and the
// letter in place of a broken one, a sold-out card, the category filter, and buying in the sandbox.

import { FIXTURE } from '../fixture';
import { check, click, clickText, fullText, labelText, must, nav, visibleAll, waitFor, waitToast } from '../dom';
import type { Step } from '../runner';

const S = FIXTURE.shop;
const cards = () => visibleAll('article[aria-label]');
const card = (title: string) => cards().find((c) => c.getAttribute('aria-label') === title) ?? null;
const tabs = () => visibleAll('[role="tablist"][aria-label="商品分类"] [role="tab"]');
const tab = (name: string) => tabs().find((t) => labelText(t).trim().split(' ')[0] === name) ?? null;

export const shopSteps: Step[] = [
  {
    label: 'AI 代充：分类、带主图的商品卡片、价格，点购买（沙盒里不打开浏览器）',
    run: async () => {
      await nav('AI 代充');
      await waitFor(`${S.cards} 张商品卡`, () => cards().length === S.cards, 30_000);
      const names = tabs().map((t) => labelText(t).trim().split(' ')[0]);
      check(names.join(' ') === ['全部', ...S.categories].join(' '), `分类应该是 全部、${S.categories.join('、')}，看到的是 ${names.join('、')}`);

      const plus = card(S.card.title);
      check(plus, `没有“${S.card.title}”`);
      const text = fullText(plus);
      for (const part of [S.card.tag, S.card.price, S.card.stock]) {
        check(text.includes(part), `“${S.card.title}”没有显示“${part}”：${text}`);
      }
      check(!text.includes(S.card.category), `“${S.card.title}”显示了分类名“${S.card.category}”`);
      const picture = await waitFor('商品主图加载好', () => {
        const img = plus.querySelector('img');
        return img && img.complete && img.naturalWidth > 0 ? img : null;
      });
      check(picture.src.startsWith('http://127.0.0.1:'), `主图不是测试商城给的：${picture.src}`);

      await waitFor(`“${S.broken.title}”的图换成了字母`, () => {
        const c = card(S.broken.title);
        return c && !c.querySelector('img') && visibleAll('span', c).some((s) => fullText(s) === S.broken.letter);
      });
      const sold = card(S.soldOut);
      const soldButton = sold && visibleAll('button', sold).find((b) => labelText(b).trim() === '已售罄');
      check(soldButton && (soldButton as HTMLButtonElement).disabled, `“${S.soldOut}”的按钮不是不能点的“已售罄”`);

      const [first, second] = S.categories;
      click(must(tab(second), `没有分类“${second}”`));
      await waitFor(`只剩“${second}”的商品`, () => cards().length > 0 && !card(S.card.title));
      const inSecond = cards().length;
      click(must(tab('全部'), '没有分类“全部”'));
      await waitFor('全部商品', () => cards().length === S.cards);

      await clickText('购买', { root: card(S.card.title) ?? document });
      const said = await waitToast('没有真的打开浏览器');
      return `${S.cards} 张卡分 ${first}、${second}（${inSecond} 张），主图、字母、已售罄都对；购买：${said}`;
    },
  },
];
