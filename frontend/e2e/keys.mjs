// Browser tests of the API keys page on the demo back end.
import assert from 'node:assert/strict';
import { open } from './helpers.mjs';

async function openKeys(page, origin, query = '') {
  await open(page, origin, `demo=ready&page=keys&still=1${query}`);
  await page.getByRole('heading', { name: 'API 密钥', level: 1 }).waitFor();
}

const row = (page, name) => page.locator('.key-row').filter({ has: page.getByText(name, { exact: true }) });
const toastText = (page) => page.locator('.toast-text');

export const keyTests = [
  {
    name: 'keys: rows with tags and summary; disabling the key in use asks first, another key does not',
    async run({ page, origin }) {
      await openKeys(page, origin);
      const inUse = row(page, 'Qiro 客户端自动创建，请勿删除！').filter({ hasText: 'Codex 正在使用' });
      await inUse.waitFor();
      const script = row(page, '脚本专用');
      await script.getByText('有限制').waitFor();
      assert.match(await script.locator('.key-summary').textContent(), /^分组 默认分组 · 已用 \$7\.50 · 剩余 \$12\.50 · .* 到期 · 限 2 个模型 · IP 白名单 2 条 · 3 天前使用$/);
      await row(page, '旧笔记本').getByText('已停用').waitFor();

      await inUse.getByRole('button', { name: '停用' }).click();
      const dialog = page.getByRole('dialog', { name: '停用 Codex 正在使用的密钥？' });
      await dialog.getByText('停用后 Codex 将无法连接。重新启用或再次执行一键配置即可恢复。').waitFor();
      await dialog.getByRole('button', { name: '取消' }).click();
      await dialog.waitFor({ state: 'detached' });

      await script.getByRole('button', { name: '停用' }).click();
      assert.equal(await page.getByRole('dialog').count(), 0);
      await toastText(page).getByText('已停用').waitFor();
      await script.getByText('已停用').waitFor();
      await script.getByRole('button', { name: '启用' }).click();
      await toastText(page).getByText('已启用').waitFor();

      await row(page, '旧笔记本').getByRole('button', { name: '删除' }).click();
      const del = page.getByRole('dialog', { name: '删除“旧笔记本”？' });
      await del.getByText('删除后，使用该密钥的程序将立即失效，且无法恢复。').waitFor();
      await del.getByRole('button', { name: '删除' }).click();
      await toastText(page).getByText('已删除').waitFor();
      await row(page, '旧笔记本').waitFor({ state: 'detached' });

      await inUse.getByRole('button', { name: '删除' }).click();
      await page.getByRole('dialog', { name: '删除 Codex 正在使用的密钥？' })
        .getByText('删除后 Codex 将无法连接，需要重新执行一键配置。密钥删除后无法恢复。').waitFor();
    },
  },
  {
    name: 'keys: the editor checks name, amount, expiry and count while typing, then creates',
    async run({ page, origin }) {
      await openKeys(page, origin);
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const dialog = page.getByRole('dialog', { name: '新建密钥' });
      const create = dialog.getByRole('button', { name: '创建' });
      const name = dialog.getByLabel('名称');
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '例如：脚本专用');
      assert.equal(await create.isDisabled(), true);

      await name.fill('汉'.repeat(17));
      await dialog.getByText('名称过长，最多 16 个汉字或 50 个英文字符').waitFor();
      assert.equal(await create.isDisabled(), true);
      await name.fill('汉'.repeat(16));
      assert.equal(await dialog.getByText('名称过长', { exact: false }).count(), 0);
      assert.equal(await create.isDisabled(), false);

      await dialog.getByRole('switch', { name: '不限额度' }).click();
      const amount = dialog.getByLabel('额度', { exact: true });
      assert.equal(await create.isDisabled(), true);
      assert.equal(await dialog.locator('.field-message').count(), 0);
      await amount.fill('1.234');
      await dialog.getByText('请输入金额，最多两位小数').waitFor();
      assert.equal(await create.isDisabled(), true);
      await amount.fill(' 1.23 ');
      assert.equal(await amount.inputValue(), '1.23');
      assert.equal(await create.isDisabled(), false);

      await dialog.getByRole('radio', { name: '自定义' }).click();
      const time = dialog.getByLabel('自定义过期时间');
      assert.notEqual(await time.inputValue(), '');
      await time.fill('2020-01-01T10:00');
      await dialog.getByText('过期时间需晚于当前时间').waitFor();
      assert.equal(await create.isDisabled(), true);
      await dialog.getByRole('radio', { name: '1 天' }).click();
      assert.equal(await create.isDisabled(), false);

      await dialog.getByRole('button', { name: '高级设置' }).click();
      await dialog.getByRole('checkbox', { name: 'gpt-5.2', exact: true }).check();
      await dialog.getByText('已选 1 个').waitFor();
      const count = dialog.getByLabel('创建数量');
      for (const bad of ['21', '0']) {
        await count.fill(bad);
        await dialog.getByText('一次可创建 1–20 个').waitFor();
        assert.equal(await create.isDisabled(), true);
      }
      await count.fill('2');
      await dialog.getByText('第 2 个起，名称后自动添加随机后缀').waitFor();
      await create.click();
      await toastText(page).getByText('已创建 2 个密钥').waitFor();
      await dialog.waitFor({ state: 'detached' });
      await row(page, '汉'.repeat(16)).getByText('限 1 个模型', { exact: false }).waitFor();
    },
  },
  {
    name: 'keys: editing starts from the row and saves it unchanged',
    async run({ page, origin }) {
      await openKeys(page, origin);
      await row(page, '脚本专用').getByRole('button', { name: '编辑' }).click();
      const dialog = page.getByRole('dialog', { name: '编辑密钥' });
      assert.equal(await dialog.getByLabel('名称').inputValue(), '脚本专用');
      assert.equal(await dialog.getByLabel('剩余额度', { exact: true }).inputValue(), '12.5');
      await dialog.getByText('已选 2 个').waitFor();
      assert.equal(await dialog.getByLabel('IP 白名单').inputValue(), '192.0.2.0/24\n198.51.100.0/24');
      assert.equal(await dialog.getByRole('radio', { name: '自定义' }).getAttribute('aria-checked'), 'true');
      assert.equal(await dialog.getByLabel('创建数量').count(), 0);
      const save = dialog.getByRole('button', { name: '保存' });
      await dialog.getByRole('radio', { name: '自定义' }).click();
      await dialog.getByLabel('自定义过期时间').fill('2020-01-01T10:00');
      await dialog.getByText('过期时间需晚于当前时间').waitFor();
      assert.equal(await save.isDisabled(), true);
      await dialog.getByRole('button', { name: '取消' }).click();
      await dialog.waitFor({ state: 'detached' });

      await row(page, '脚本专用').getByRole('button', { name: '编辑' }).click();
      await page.getByRole('dialog', { name: '编辑密钥' }).getByRole('button', { name: '保存' }).click();
      await toastText(page).getByText('已保存').waitFor();
    },
  },
  {
    name: 'keys: a long name given on the site: the list cuts it (whole on hover), the editor starts whole and saves it unchanged',
    async run({ page, origin }) {
      const whole = 'nightly-integration-pipeline-build-server-shared-by-the-platform-team';
      await openKeys(page, origin);
      const longRow = row(page, whole.slice(0, 60));
      await longRow.waitFor();
      assert.equal(await longRow.locator('.key-name').getAttribute('title'), whole);
      await longRow.getByRole('button', { name: '编辑' }).click();
      const dialog = page.getByRole('dialog', { name: '编辑密钥' });
      const name = dialog.getByLabel('名称');
      assert.equal(await name.inputValue(), whole);
      const save = dialog.getByRole('button', { name: '保存' });
      assert.equal(await dialog.getByText('名称过长', { exact: false }).count(), 0);
      assert.equal(await save.isDisabled(), false);
      // A changed long name is held to the limit.
      await name.fill(`${whole}-2`);
      await dialog.getByText('名称过长，最多 16 个汉字或 50 个英文字符').waitFor();
      assert.equal(await save.isDisabled(), true);
      await name.fill(whole);
      await save.click();
      await toastText(page).getByText('已保存').waitFor();
      await dialog.waitFor({ state: 'detached' });
      await longRow.waitFor();
    },
  },
  {
    name: 'keys: a name without a place to break stays inside the titles of the reveal and delete dialogs',
    async run({ page, origin }) {
      const long = 'k'.repeat(50);
      await openKeys(page, origin);
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const editor = page.getByRole('dialog', { name: '新建密钥' });
      await editor.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await editor.getByLabel('名称').fill(long);
      await editor.getByRole('button', { name: '创建' }).click();
      const longRow = row(page, long);
      await longRow.waitFor();
      // The title's text within the panel: nothing reaches past the title's own box.
      const titleFits = (dialog) =>
        dialog.locator('.dialog-title').evaluate((title) => {
          const panel = title.closest('[role=dialog]').getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(title);
          const text = range.getBoundingClientRect();
          return title.scrollWidth <= title.clientWidth && text.right <= panel.right && text.left >= panel.left;
        });
      await longRow.getByRole('button', { name: '查看' }).click();
      const reveal = page.getByRole('dialog', { name: long });
      await reveal.getByLabel('完整的密钥').waitFor();
      assert.equal(await titleFits(reveal), true, 'the reveal dialog’s title leaves the panel');
      await page.keyboard.press('Escape');
      await reveal.waitFor({ state: 'detached' });
      await longRow.getByRole('button', { name: '删除' }).click();
      const confirm = page.getByRole('dialog', { name: `删除“${long}”？` });
      await confirm.getByRole('button', { name: '删除' }).waitFor();
      assert.equal(await titleFits(confirm), true, 'the delete confirmation’s title leaves the panel');
    },
  },
  {
    name: 'keys: a custom expiry must lie more than thirty seconds ahead, as the back end demands',
    async run({ page, origin }) {
      // 45 s past a minute (in every time zone): the next minute starts 15 s ahead, the one after 75 s.
      await page.clock.install({ time: new Date('2031-06-10T04:00:45Z') });
      await openKeys(page, origin);
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const dialog = page.getByRole('dialog', { name: '新建密钥' });
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await dialog.getByLabel('名称').fill('k');
      await dialog.getByRole('radio', { name: '自定义' }).click();
      const time = dialog.getByLabel('自定义过期时间');
      const create = dialog.getByRole('button', { name: '创建' });
      // The field's local value `minutes` after the minute the test started in.
      const minuteAhead = (minutes) =>
        page.evaluate((m) => {
          const d = new Date(Date.UTC(2031, 5, 10, 4, m));
          const pad = (n) => String(n).padStart(2, '0');
          return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
        }, minutes);
      await time.fill(await minuteAhead(1));
      await dialog.getByText('过期时间需晚于当前时间').waitFor();
      assert.equal(await create.isDisabled(), true);
      await time.fill(await minuteAhead(2));
      assert.equal(await dialog.getByText('过期时间需晚于当前时间').count(), 0);
      assert.equal(await create.isDisabled(), false);
    },
  },
  {
    name: 'keys: an editor failure stays in the editor with its values',
    async run({ page, origin }) {
      await openKeys(page, origin);
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const dialog = page.getByRole('dialog', { name: '新建密钥' });
      await dialog.getByLabel('名称').fill('k');
      await dialog.getByRole('button', { name: '高级设置' }).click();
      await dialog.getByLabel('IP 白名单').fill('10.0.0.0/33');
      await dialog.getByRole('button', { name: '创建' }).click();
      await dialog.getByRole('alert').getByText('IP 白名单里的“10.0.0.0/33”网段写法不正确。').waitFor();
      assert.equal(await dialog.getByLabel('名称').inputValue(), 'k');
    },
  },
  {
    name: 'keys: the reveal dialog drops the key 400 ms after closing and never shows it in a toast',
    async run({ page, origin }) {
      const logged = [];
      page.on('console', (msg) => logged.push(msg.text()));
      await page.clock.install();
      await openKeys(page, origin);
      const script = row(page, '脚本专用');
      await script.getByRole('button', { name: '查看' }).click();
      const dialog = page.getByRole('dialog', { name: '脚本专用' });
      const key = await dialog.getByLabel('完整的密钥').textContent();
      assert.match(key, /^sk-demo/);
      await dialog.getByText('请妥善保管，切勿泄露。持有密钥即可使用账户余额。').waitFor();
      await dialog.getByRole('button', { name: '复制' }).click();
      await toastText(page).waitFor();
      assert.ok(!(await toastText(page).textContent()).includes(key));

      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await dialog.getByRole('button', { name: '关闭' }).click();
      await page.locator('.reveal-dialog[data-closing]').waitFor();
      await page.clock.runFor(399);
      assert.ok((await page.evaluate(() => document.body.textContent)).includes(key), 'dropped too early');
      await page.clock.runFor(1);
      await page.locator('.reveal-dialog').waitFor({ state: 'detached' });
      assert.ok(!(await page.evaluate(() => document.body.textContent)).includes(key), 'the key is still held');
      assert.ok(!logged.some((line) => line.includes(key)), 'the key reached the console');
    },
  },
  {
    name: 'keys: a masked key holding a right-to-left override is shown without it',
    async run({ page, origin }) {
      await openKeys(page, origin, '&keys=bidi');
      const hint = row(page, '脚本专用').locator('.key-hint');
      await hint.waitFor();
      assert.match(await hint.textContent(), /^sk-demo…[0-9a-z]{4}$/);
      const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
      assert.doesNotMatch(await page.locator('.key-list').textContent(), controls);
    },
  },
  {
    name: 'keys: a failing list shows its error with 重试; no keys shows the empty text',
    async run({ page, origin }) {
      await openKeys(page, origin, '&open=keys-error');
      await page.getByRole('alert').getByText('网站暂时出了点问题，请稍后重试。').waitFor();
      assert.equal(await page.getByRole('button', { name: '新建密钥' }).isDisabled(), true);
      await page.getByRole('button', { name: '重试' }).waitFor();
      await openKeys(page, origin, '&keys=off');
      await page.getByText('暂无密钥，执行一键配置后将自动创建').waitFor();
    },
  },
];
