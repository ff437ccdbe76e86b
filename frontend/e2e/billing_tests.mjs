// Browser tests of the wallet, usage-log and shop pages on the demo back end. The wallet's
// payment waits on timers; those tests run the page on Playwright's controllable clock.
import assert from 'node:assert/strict';
import { open, waitScreen } from './helpers.mjs';

/** Counts the demo back end's notes that start with `prefix` (it logs the commands it answers). */
function demoNotes(page) {
  const notes = [];
  page.on('console', (msg) => {
    if (msg.type() === 'info' && msg.text().startsWith('[假内核] ')) notes.push(msg.text().slice(6));
  });
  return (prefix) => notes.filter((n) => n.startsWith(prefix));
}

async function openPage(page, origin, id, extra = '') {
  await open(page, origin, `demo=ready&page=${id}${extra}`);
}

const priceLine = (page) => page.locator('.wallet-price');

export const billingTests = [
  {
    name: 'wallet: amount checks, digits only, and the method minimum',
    async run({ page, origin }) {
      await openPage(page, origin, 'wallet');
      await page.getByRole('heading', { name: '钱包' }).waitFor();
      await page.getByRole('radio', { name: '$10' }).and(page.locator('[aria-checked="true"]')).waitFor();
      await priceLine(page).getByText('应付 10.00 元').waitFor();
      const field = page.getByLabel('其他数量');
      await field.fill('0');
      await priceLine(page).getByText('请输入大于 0 的整数').waitFor();
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      await field.fill('4');
      await priceLine(page).getByText('最低充值数量为 5').waitFor();
      // While the field holds text no amount pill shows as chosen.
      assert.equal(await page.locator('.pill.is-chosen').count(), 1); // the method only
      await field.fill('');
      await field.pressSequentially('1.5');
      assert.equal(await field.inputValue(), '15');
      await page.getByRole('radio', { name: '微信支付' }).click();
      await priceLine(page).getByText('微信支付最低充值数量为 20').waitFor();
      await field.fill('5000');
      await priceLine(page).getByText('单笔上限为 4000，超出请分次充值').waitFor();
      assert.equal(await page.getByRole('button', { name: '去支付' }).isDisabled(), true);
      // Choosing a pill empties the field; arrow keys move through the pills and wrap.
      await page.getByRole('radio', { name: /\$100/ }).click();
      assert.equal(await field.inputValue(), '');
      await priceLine(page).getByText('到账 $100 · 9.5 折').waitFor();
      await page.getByRole('radio', { name: /\$100/ }).press('ArrowRight');
      await page.getByRole('radio', { name: '$200' }).and(page.locator('[aria-checked="true"]')).waitFor();
    },
  },
  {
    name: 'wallet: changing the amount twice within 350 ms asks for one quote',
    async run({ page, origin }) {
      const notes = demoNotes(page);
      await page.clock.install();
      await openPage(page, origin, 'wallet');
      await priceLine(page).getByText('应付 10.00 元').waitFor();
      await page.clock.pauseAt(Date.now() + 60_000);
      const before = notes('报价').length;
      const field = page.getByLabel('其他数量');
      await field.fill('30');
      await page.clock.runFor(200);
      await field.fill('33');
      await page.clock.runFor(200);
      assert.equal(notes('报价').length, before, 'asked before the pause was over');
      // 350 ms after the last change the quote is asked; the demo answers 350 ms later.
      await page.clock.runFor(600);
      await priceLine(page).getByText('应付 33.00 元').waitFor();
      assert.deepEqual(notes('报价').slice(before), ['报价：33']);
    },
  },
  {
    name: 'wallet: a payment is polled for at 3 s, 6 s, 14 s, 22 s while it does not arrive',
    async run({ page, origin }) {
      const notes = demoNotes(page);
      await page.clock.install();
      // The waiting preview: the page opens on an order that was never placed, and looks for none.
      await page.goto(`${origin}/?demo=ready&open=pay-waiting`);
      await waitScreen(page, 'main');
      await page.getByRole('heading', { name: '钱包', level: 1 }).waitFor();
      const waiting = page.getByRole('status').filter({ hasText: '正在等待付款' });
      await waiting.getByText('支付页已在浏览器中打开。').waitFor();
      await page.locator('.wallet-waiting strong').getByText('20.00').waitFor();
      await page.clock.pauseAt(Date.now() + 1000);
      const reads = () => notes('读取充值记录').length;
      // Console notes reach the test a moment later; the paused clock keeps the count still.
      const readsReach = async (n) => {
        const end = Date.now() + 3000;
        while (reads() < n && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => setTimeout(r, 100));
        assert.equal(reads(), n);
      };
      const opened = reads();
      await page.clock.runFor(30_000);
      await readsReach(opened);

      // A real order in the same preview is looked for on the usual schedule, and never arrives.
      await page.getByRole('button', { name: '返回' }).click();
      await page.getByRole('radio', { name: '$20', exact: true }).click();
      await page.clock.runFor(1000);
      await priceLine(page).getByText('应付 20.00 元').waitFor();
      await page.getByRole('button', { name: '去支付' }).click();
      // The order answers after 0.9 s and the records read after it at 1.35 s: the wait starts.
      await page.clock.runFor(1500);
      await waiting.waitFor();
      const afterOrder = reads();
      await page.clock.runFor(3500); // 5 s after the click: the first check (3 s) read at 4.8 s
      await readsReach(afterOrder + 1);
      await page.clock.runFor(3500); // 8.5 s: the second, 3 s later
      await readsReach(afterOrder + 2);
      await page.clock.runFor(7500); // 16 s: nothing new yet
      await readsReach(afterOrder + 2);
      await page.clock.runFor(1000); // 17 s: the third, 8 s after the second
      await readsReach(afterOrder + 3);
      await page.clock.runFor(8500); // 25.5 s: the fourth
      await readsReach(afterOrder + 4);
      await waiting.waitFor();
      await page.locator('.wallet-balance').getByText('$14.99').waitFor();
    },
  },
  {
    name: 'wallet: a payment arrives 4 s after the order; the second check finds it and polling stops',
    async run({ page, origin }) {
      const notes = demoNotes(page);
      await page.clock.install();
      await openPage(page, origin, 'wallet');
      await page.getByRole('radio', { name: '$20', exact: true }).click();
      await priceLine(page).getByText('应付 20.00 元').waitFor();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.clock.runFor(1000);
      await page.getByRole('button', { name: '去支付' }).click();
      await page.clock.runFor(1500);
      await page.getByRole('status').getByText('正在等待付款').waitFor();
      // The first check reads the records at 4.8 s, just before the money arrives at 4.9 s.
      await page.clock.runFor(3500);
      await page.getByText('正在等待付款').waitFor();
      await page.clock.runFor(4000);
      await page.locator('.toast').getByText('充值已到账，余额 $34.99').waitFor();
      assert.equal(await page.getByText('正在等待付款').count(), 0);
      await page.locator('.wallet-balance').getByText('$34.99').waitFor();
      await page.locator('.record-row').first().getByText('已到账').waitFor();
      const settled = notes('读取充值记录').length;
      await page.clock.runFor(120_000);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(notes('读取充值记录').length, settled, 'polling went on after the arrival');
    },
  },
  {
    name: 'wallet: in sandbox mode 我已付款 before the money arrived says so; 返回 stops waiting',
    async run({ page, origin }) {
      const notes = demoNotes(page);
      await page.goto(`${origin}/?demo=ready&sandbox=1&open=pay-waiting`);
      await waitScreen(page, 'main');
      await page.getByText('沙盒模式：订单已创建，没有打开浏览器。').waitFor();
      await page.getByRole('button', { name: '我已付款' }).click();
      await page.locator('.toast').getByText('暂未到账，请稍后再试').waitFor();
      await page.getByRole('button', { name: '返回' }).click();
      await priceLine(page).getByText('应付 10.00 元').waitFor();
      await page.getByRole('button', { name: '去支付' }).click();
      await page.getByText('沙盒模式：订单已创建，没有打开浏览器。').waitFor();
      await page.getByRole('button', { name: '返回' }).click();
      await page.getByRole('button', { name: '去支付' }).waitFor();
      const reads = notes('读取充值记录').length;
      await page.waitForTimeout(3500);
      assert.equal(notes('读取充值记录').length, reads, 'a check ran after 返回');
      // The new order is listed as unpaid.
      await page.locator('.record-row').first().getByText('未支付').waitFor();
    },
  },
  {
    name: 'wallet: an order the site answers incompletely is an error toast and nothing waits',
    async run({ page, origin }) {
      await openPage(page, origin, 'wallet', '&open=pay-failed');
      await priceLine(page).getByText('应付 10.00 元').waitFor();
      await page.getByRole('button', { name: '去支付' }).click();
      await page.locator('.toast').getByText('网站返回的支付信息不完整，没有打开支付页。请再试一次。').waitFor();
      assert.equal(await page.getByText('正在等待付款').count(), 0);
      await page.getByRole('button', { name: '去支付' }).and(page.locator(':enabled')).waitFor();
      // No order was placed: the newest record is still the old one.
      await page.locator('.record-row').first().getByText('实付 20.00 元 · 支付宝').waitFor();
    },
  },
  {
    name: 'wallet: redeem, records and the offline settings',
    async run({ page, origin }) {
      await openPage(page, origin, 'wallet');
      const code = page.getByRole('textbox', { name: '兑换码' });
      assert.equal(await page.getByRole('button', { name: '兑换' }).isDisabled(), true);
      await code.fill('  WRONG ');
      await page.getByRole('button', { name: '兑换' }).click();
      await page.locator('.toast').getByText('兑换失败，请检查兑换码').waitFor();
      assert.equal(await code.inputValue(), '  WRONG ');
      await code.fill(' QIRO-DEMO-2026 ');
      await code.press('Enter');
      await page.locator('.toast').getByText('兑换成功，到账 $5.00').waitFor();
      assert.equal(await code.inputValue(), '');
      await page.locator('.wallet-balance').getByText('$19.99').waitFor();
      // The demo code is good every time.
      await code.fill('QIRO-DEMO-2026');
      await code.press('Enter');
      await page.locator('.wallet-balance').getByText('$24.99').waitFor();
      const rows = page.locator('.record-row');
      assert.equal(await rows.count(), 3);
      await rows.first().getByText('实付 20.00 元 · 支付宝').waitFor();
      assert.equal(await rows.nth(1).locator('.record-status-muted').textContent(), '已过期');
      await rows.nth(2).getByText('实付 95.00 元 · 支付宝').waitFor();

      await openPage(page, origin, 'wallet', '&topup=off');
      await page.getByText('暂不支持在线充值，请前往网站充值或使用兑换码').waitFor();
      await page.getByRole('button', { name: '前往网站' }).waitFor();
      await openPage(page, origin, 'wallet', '&topup=empty');
      await page.getByText('暂无充值记录').waitFor();
      assert.deepEqual(await page.locator('.wallet-value').allTextContents(), ['$0.00', '$0.00']);
    },
  },
  {
    name: 'usage logs: ranges, paging on one snapshot, key names and the details dialog',
    async run({ page, origin }) {
      const notes = demoNotes(page);
      await openPage(page, origin, 'logs');
      await page.getByRole('heading', { name: '使用日志' }).waitFor();
      await page.getByRole('table', { name: '使用日志' }).waitFor();
      const midnight = await page.evaluate(() => {
        const d = new Date();
        return Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000);
      });
      await page.getByRole('radio', { name: '近 7 天' }).click();
      await page.waitForFunction(() => document.querySelector('.logs-summary'));
      await page.waitForTimeout(400);
      assert.ok(notes('使用日志').some((n) => n.includes(`第 1 页，自 ${midnight - 6 * 86400} `)), notes('使用日志').join('\n'));
      await page.getByRole('radio', { name: '近 30 天' }).click();
      await page.getByText('共 72 次请求').waitFor();
      await page.getByText(/合计 \$\d+\.\d\d$/).waitFor();
      const rows = page.getByRole('button', { name: /./ }).and(page.locator('.logs-row'));
      assert.equal(await rows.count(), 50);
      // Costs below the smallest shown amount, below a cent, and above.
      const costs = await page.locator('.logs-cost').allTextContents();
      assert.ok(costs.includes('<$0.0001'), costs.join(' '));
      assert.ok(costs.some((c) => /^\$0\.00\d\d$/.test(c)), costs.join(' '));
      assert.ok(costs.some((c) => /^\$0\.\d\d$/.test(c)), costs.join(' '));
      // Two keys are known: rows name their key, not their group.
      await page.locator('.logs-row').first().getByText('我的脚本').waitFor();
      const first = notes('使用日志').at(-1);
      await page.getByRole('button', { name: '加载更多' }).click();
      await page.waitForFunction(() => document.querySelectorAll('.logs-row').length === 72);
      const second = notes('使用日志').at(-1);
      assert.match(second, /第 2 页/);
      assert.equal(second.split('至')[1], first.split('至')[1], 'the second page used another end');
      // The last page offers no more; the range's cost stays the one of the first page.
      await page.getByRole('button', { name: '加载更多' }).waitFor({ state: 'detached' });
      await page.getByText(/合计 \$\d+\.\d\d$/).waitFor();

      await page.locator('.logs-row').first().click();
      const dialog = page.getByRole('dialog', { name: '日志详情' });
      await dialog.waitFor();
      await dialog.getByText('时间', { exact: true }).waitFor();
      await dialog.getByText('总费用').waitFor();
      await dialog.getByText('Token 明细').waitFor();
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'usage logs: the key filter offers a long-named key by its whole name, the name the site filters by',
    async run({ page, origin }) {
      const whole = 'nightly-integration-pipeline-build-server-shared-by-the-platform-team';
      await openPage(page, origin, 'logs');
      await page.getByRole('table', { name: '使用日志' }).waitFor();
      await page.getByRole('combobox', { name: '密钥' }).click();
      const listbox = page.getByRole('listbox');
      await listbox.getByRole('option', { name: whole, exact: true }).waitFor();
      assert.equal(await listbox.getByRole('option', { name: whole.slice(0, 60), exact: true }).count(), 0);
    },
  },
  {
    name: 'shop: tabs, cards with a letter for a missing picture, sold out, and opening answered as not opened',
    async run({ page, origin }) {
      await openPage(page, origin, 'shop');
      await page.getByRole('heading', { name: 'AI 代充' }).waitFor();
      const tabs = page.getByRole('tablist', { name: '商品分类' });
      await tabs.getByRole('tab', { name: '全部 5' }).waitFor();
      assert.equal(await tabs.getByRole('tab').count(), 5);
      await page.getByRole('heading', { name: '会员' }).waitFor();
      const pro = page.getByRole('article', { name: 'Pro 年卡' });
      assert.equal(await pro.getByRole('button', { name: '已售罄' }).isDisabled(), true);
      await pro.locator('.shop-letter').getByText('P').waitFor();
      const team = page.getByRole('article', { name: 'Team' });
      await team.locator('.shop-letter').waitFor(); // its picture does not load
      await team.getByText('三个月').waitFor();
      await team.getByText('五人').waitFor();
      assert.equal(await team.locator('h3').getAttribute('title'), 'Team · 三个月 · 五人');
      await tabs.getByRole('tab', { name: 'Team 1' }).click();
      assert.equal(await page.getByRole('article').count(), 1);
      assert.equal(await page.getByRole('heading', { name: '会员' }).count(), 0);
      // The demo never opens a browser, sandbox or not.
      await team.getByRole('button', { name: '购买' }).click();
      await page.locator('.toast').getByText('沙盒模式：没有真的打开浏览器').waitFor();
      await page.getByText('下单与付款在 Qiro 商城完成').waitFor();
    },
  },
];
