// Browser tests of the Claude Code panel with its dialogs, and of the diagnosis page.
import assert from 'node:assert/strict';
import { open } from './helpers.mjs';

const panel = (page) => page.getByRole('region', { name: 'Claude Code' });
const toast = (page, text) => page.getByRole('status').getByText(text, { exact: false }).waitFor();

export const claudeTests = [
  {
    name: 'claude: setup through the dialog, then removal after the confirmation',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=claude');
      const p = panel(page);
      await p.getByRole('heading', { name: '尚未配置' }).waitFor();
      await p.getByText('选择分组和模型后即可使用').waitFor();
      await p.getByText('未创建').waitFor();
      await p.getByTitle('/Users/demo/.claude/settings.json').waitFor();

      await p.getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog', { name: '一键配置 Claude Code' });
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      // The recommended model is chosen; a non-Claude model carries its hint.
      await dialog.getByRole('combobox', { name: '默认模型' }).getByText('claude-sonnet-4-5').waitFor();
      await dialog.getByRole('tab', { name: 'GPT' }).click();
      await dialog.getByText('非 Claude 模型，由 Qiro 转换后使用').waitFor();
      await dialog.getByRole('tab', { name: 'Claude' }).click();
      assert.equal(await dialog.getByText('非 Claude 模型，由 Qiro 转换后使用').count(), 0);
      await dialog.getByRole('button', { name: '保存并配置' }).click();

      const done = page.getByRole('dialog', { name: '配置完成' });
      await done.getByText('密钥已创建').waitFor();
      await done.getByText('重新打开 Claude Code 后生效。').waitFor();
      await done.getByRole('button', { name: '完成' }).click();
      await p.getByRole('heading', { name: 'Claude Code 已就绪' }).waitFor();
      await p.getByText('claude-sonnet-4-5').waitFor();
      await p.getByText('配置已更新，重新打开 Claude Code 后生效').waitFor();
      await p.getByText('sk-…9c2e').waitFor();

      await p.getByRole('button', { name: '移除配置' }).click();
      const confirm = page.getByRole('dialog', { name: '移除 Claude Code 的 Qiro 配置？' });
      await confirm.getByText('将恢复为配置前的设置，其他设置不受影响。').waitFor();
      await confirm.getByRole('button', { name: '移除' }).click();
      await toast(page, '已移除，Claude Code 恢复为原来的设置');
      await confirm.waitFor({ state: 'detached' });
      await p.getByRole('heading', { name: '尚未配置' }).waitFor();
    },
  },
  {
    name: 'claude: the notes of another relay and of a missing tool, and the cached status on return',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=claude&claude=other');
      const p = panel(page);
      await p.getByText('Claude Code 当前指向 other-relay.example.net，一键配置后改用 Qiro').waitFor();
      await p.getByText('已安装').waitFor();
      await page.getByRole('button', { name: '诊断与修复' }).click();
      await page.getByRole('heading', { name: '诊断与修复' }).waitFor();
      await page.getByRole('button', { name: '工作台' }).click();
      // Straight from the cache: no skeleton while the status is read again.
      await p.getByText('Claude Code 当前指向', { exact: false }).waitFor({ timeout: 200 });

      await open(page, origin, 'demo=ready&page=claude&claude=nocli');
      await panel(page).getByText('未检测到').waitFor();
    },
  },
  {
    name: 'claude: a failed setup shows its message, and going back keeps the choices',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=claude&claude=ready&open=claude-fail');
      const p = panel(page);
      await p.getByRole('heading', { name: 'Claude Code 已就绪' }).waitFor();
      await p.getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog', { name: '一键配置 Claude Code' });
      await dialog.getByRole('combobox', { name: '默认模型' }).getByText('claude-sonnet-4-5').waitFor();
      await dialog.getByRole('button', { name: '保存并配置' }).click();
      const failed = page.getByRole('dialog', { name: '配置未完成' });
      await failed.getByRole('alert').getByText('所选分组不包含模型 claude-sonnet-4-5，请更换模型或分组。').waitFor();
      await failed.getByRole('img', { name: '失败' }).waitFor();
      await failed.getByRole('button', { name: '返回修改' }).click();
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await dialog.getByRole('combobox', { name: '默认模型' }).getByText('claude-sonnet-4-5').waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'diagnose: items appear one by one, then all passed',
    async run({ page, origin }) {
      await page.clock.install();
      await open(page, origin, 'demo=ready&page=diagnose');
      await page.getByText('检查网络、账号、密钥和 Codex 配置').waitFor();
      // From here the page's time moves only with the test.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await page.getByRole('button', { name: '开始诊断' }).click();
      const list = page.getByRole('list', { name: '诊断结果' });
      // React renders after the fake clock's timers fire, so each step waits for what it
      // expects to see rather than counting at once.
      await page.clock.runFor(1040);
      await list.getByRole('listitem').first().getByText('连接网站').waitFor();
      const partway = await list.getByRole('listitem').count();
      assert.ok(partway >= 1 && partway < 6, `${partway} items shown after the first reveal`);
      assert.equal(await page.getByText('全部通过').count(), 0);
      await page.clock.runFor(1000);
      await list.getByRole('listitem').nth(5).waitFor();
      assert.equal(await list.getByRole('listitem').count(), 6);
      await page.getByText('全部通过').waitFor();
      assert.equal(await page.getByRole('button', { name: '一键配置' }).count(), 0);
      await page.getByRole('button', { name: '重新诊断' }).waitFor();
    },
  },
  {
    name: 'diagnose: items needing attention, with the one-click button only when Codex is installed',
    async run({ page, origin }) {
      await open(page, origin, 'demo=unconfigured&page=diagnose&open=run');
      await page.getByText('1 项需要处理').waitFor();
      await page.getByText('尚未配置，请执行一键配置').waitFor();
      await page.getByRole('button', { name: '一键配置' }).waitFor();

      await open(page, origin, 'demo=nocodex&page=diagnose&open=run');
      await page.getByText('2 项需要处理').waitFor();
      assert.equal(await page.getByRole('button', { name: '一键配置' }).count(), 0);
    },
  },
];
