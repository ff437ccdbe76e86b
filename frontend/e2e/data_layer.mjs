// Browser tests of the pages' data layer: a page read once shows its last answer at once when it
// opens again; across log-out the account's own reads stay for that account alone, and the reads
// of no account stay for everyone.
import assert from 'node:assert/strict';
import { nav, settled, waitScreen } from './helpers.mjs';

const skeletons = {
  market: '正在读取模型和价格',
  keys: '正在读取密钥',
  shop: '正在读取商品',
};
/** Names of the first demo account's keys and of the second one's. */
const FIRST_KEY = '脚本专用';
const SECOND_KEY = '另一个账号的密钥';

async function logOut(page) {
  await page.getByRole('button', { name: /^账户：/ }).click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await waitScreen(page, 'login');
}

async function logIn(page, username) {
  await page.getByLabel('用户名或邮箱').fill(username);
  await page.getByLabel('密码', { exact: true }).fill('secret');
  await page.getByRole('button', { name: '继续' }).click();
  await waitScreen(page, 'main');
}

/** Notes every toast text shown from now on in window.__toasts. */
const noteToasts = (page) =>
  page.evaluate(() => {
    const w = window;
    w.__toasts = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('.toast-text')) {
        if (!w.__toasts.includes(t.textContent)) w.__toasts.push(t.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });

/** Opens a page and checks it shows its data on the first frame, without a skeleton. */
async function opensAtOnce(page, label, skeleton, data) {
  await nav(page, label);
  assert.equal(await page.getByRole('status', { name: skeleton }).count(), 0, `${label} showed a skeleton`);
  assert.ok((await data.count()) > 0, `${label} showed no data at once`);
}

/** Opens a page and sees its skeleton, then its data. */
async function opensFromSkeleton(page, label, skeleton, data) {
  await nav(page, label);
  await page.getByRole('status', { name: skeleton }).waitFor();
  await data.first().waitFor();
}

export const dataLayerTests = [
  {
    name: 'data layer: a page opens again on its last answer, also after log-out for the same account',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'main');
      const cards = page.locator('.market-card');
      const firstKey = page.locator('.key-name', { hasText: FIRST_KEY });
      await nav(page, '模型广场');
      await cards.first().waitFor();

      // Back on the page: the market shows at once while it is read afresh.
      await nav(page, '工作台');
      await page.getByRole('heading', { name: '工作台', level: 1 }).waitFor();
      await opensAtOnce(page, '模型广场', skeletons.market, cards);

      await nav(page, 'API 密钥');
      await firstKey.waitFor();
      await logOut(page);
      await logIn(page, 'demo');
      await opensAtOnce(page, '模型广场', skeletons.market, cards);
      await opensAtOnce(page, 'API 密钥', skeletons.keys, firstKey);
    },
  },
  {
    name: "data layer: another account starts from skeletons and never sees the first one's keys; the shop and communities stay",
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'main');
      const cards = page.locator('.market-card');
      const shopItems = page.getByRole('button', { name: '购买' });
      const community = page.getByRole('heading', { name: '官方 QQ 群' });
      await nav(page, '模型广场');
      await cards.first().waitFor();
      await nav(page, 'API 密钥');
      await page.locator('.key-name', { hasText: FIRST_KEY }).waitFor();
      await nav(page, 'AI 代充');
      await shopItems.first().waitFor();
      await nav(page, '客服支持');
      await community.waitFor();

      await logOut(page);
      // From here on, any sight of the first account's keys is noted.
      await page.evaluate((name) => {
        const w = window;
        w.__sawFirstKeys = false;
        new MutationObserver(() => {
          if (document.body.textContent?.includes(name)) w.__sawFirstKeys = true;
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      }, FIRST_KEY);
      await logIn(page, 'other');
      await opensFromSkeleton(page, '模型广场', skeletons.market, cards);
      await opensFromSkeleton(page, 'API 密钥', skeletons.keys, page.locator('.key-name', { hasText: SECOND_KEY }));
      // The shop and the community list belong to no account.
      await opensAtOnce(page, 'AI 代充', skeletons.shop, shopItems);
      await nav(page, '客服支持');
      assert.equal(await community.count(), 1, 'the community list was not kept');
      assert.equal(await page.evaluate(() => window.__sawFirstKeys), false, "the first account's keys were shown");

      // The first account comes back to its own keys, kept while the other one was logged in.
      await logOut(page);
      await logIn(page, 'demo');
      await opensAtOnce(page, 'API 密钥', skeletons.keys, page.locator('.key-name', { hasText: FIRST_KEY }));
      assert.equal(await page.locator('.key-name', { hasText: SECOND_KEY }).count(), 0);
    },
  },
  {
    name: 'data layer: 停用 answered after a log-out and a log-in as another account files nothing under either and shows no toast',
    async run({ page, origin }) {
      // The site applies a key's switch at once and answers it 3 s later.
      await page.clock.install();
      await page.goto(`${origin}/?demo=ready&open=keys-slow&still=1`);
      await waitScreen(page, 'main');
      await nav(page, 'API 密钥');
      await page.locator('.key-name', { hasText: FIRST_KEY }).waitFor();
      await noteToasts(page);

      // From here the page's time moves only with the test: the answer comes after the next log-in.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await page.getByRole('group', { name: `${FIRST_KEY} 的操作` }).getByRole('button', { name: '停用' }).click();
      await page.getByRole('button', { name: /^账户：/ }).click();
      await page.getByRole('menuitem', { name: '退出登录' }).click();
      await page.clock.runFor(1000);
      await waitScreen(page, 'login');
      await page.getByLabel('用户名或邮箱').fill('other');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await page.clock.runFor(1000);
      await waitScreen(page, 'main');
      await page.clock.runFor(3000);
      await page.clock.resume();
      await settled(page);
      assert.deepEqual(await page.evaluate(() => window.__toasts), [], 'a toast of the first session showed');

      // Nothing was filed under the second account, nor under the first one.
      await opensFromSkeleton(page, 'API 密钥', skeletons.keys, page.locator('.key-name', { hasText: SECOND_KEY }));
      await logOut(page);
      await logIn(page, 'demo');
      await opensAtOnce(page, 'API 密钥', skeletons.keys, page.locator('.key-name', { hasText: FIRST_KEY }));
      assert.equal(await page.locator('.key-name', { hasText: SECOND_KEY }).count(), 0, "the other account's keys were filed under the first");
    },
  },
];
