// Browser tests of the pages' data layer: a page read once shows its last answer at once when it
// opens again, and logging out leaves nothing of the account's reads behind.
import assert from 'node:assert/strict';
import { nav, waitScreen } from './helpers.mjs';

export const dataLayerTests = [
  {
    name: 'data layer: a page opens again on its last answer; log-out empties the cache',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'main');
      await nav(page, '模型广场');
      const skeleton = page.getByRole('status', { name: '正在读取模型和价格' });
      const cards = page.locator('.market-card');
      await cards.first().waitFor();

      // Back on the page: the market shows at once while it is read afresh.
      await nav(page, '工作台');
      await page.getByRole('heading', { name: '工作台', level: 1 }).waitFor();
      await nav(page, '模型广场');
      assert.equal(await skeleton.count(), 0);
      assert.ok((await cards.count()) > 0);

      // After logging out and in again the page starts from nothing.
      await page.getByRole('button', { name: /^账户：/ }).click();
      await page.getByRole('menuitem', { name: '退出登录' }).click();
      await waitScreen(page, 'login');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await waitScreen(page, 'main');
      await nav(page, '模型广场');
      await skeleton.waitFor();
      await cards.first().waitFor();
    },
  },
];
