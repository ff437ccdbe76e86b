// Where the keyboard focus lands after an action: on the control that acted, on the one that took
// its place, or on the view's main button; never on the page body, from where a keyboard user
// starts again at the side bar. One row per action, each on a fresh page of the demo back end;
// the actions are keyboard presses on the focused control wherever a keyboard user would press.
import assert from 'node:assert/strict';
import { open } from './helpers.mjs';

/** The focused element as a keyboard user meets it: role, text, and the group, region or dialog it sits in. */
const focusedControl = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { role: 'body', text: '', within: null };
    const IMPLICIT = { BUTTON: 'button', A: 'link', INPUT: 'textbox', TEXTAREA: 'textbox', SELECT: 'combobox' };
    const nameOf = (e) => {
      const by = e.getAttribute('aria-labelledby');
      const text = e.getAttribute('aria-label') ?? (by ? document.getElementById(by)?.textContent : null) ?? e.innerText;
      return (text ?? '').replace(/\s+/g, ' ').trim();
    };
    const area = el.parentElement?.closest(
      '[role="dialog"], [role="region"], [role="group"], section[aria-label]:not([role]), section[aria-labelledby]:not([role])',
    );
    return {
      role: el.getAttribute('role') ?? IMPLICIT[el.tagName] ?? el.tagName.toLowerCase(),
      text: nameOf(el),
      within: area ? nameOf(area) : null,
    };
  });

/** Focuses the control and presses Return on it, as a keyboard user would. */
async function press(control, key = 'Enter') {
  await control.focus();
  await control.press(key);
}

const codexPanel = (page) => page.getByRole('region', { name: 'Codex' });
const claudePanel = (page) => page.getByRole('region', { name: 'Claude Code' });

/** The Claude Code setup from the panel's 一键配置 to its done view; answers the dialog. */
async function claudeSetupDone(page) {
  await press(claudePanel(page).getByRole('button', { name: '一键配置' }));
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('combobox', { name: '默认模型' }).getByText('claude-sonnet-4-5').waitFor();
  await press(dialog.getByRole('button', { name: '保存并配置' }));
  await dialog.getByRole('heading', { name: '配置完成' }).waitFor();
  await dialog.getByText('重新打开 Claude Code 后生效。', { exact: false }).waitFor();
  return dialog;
}

/** Waits for the install dialog's done view (the demo's install takes some seconds); answers the dialog. */
async function installDone(page) {
  const dialog = page.getByRole('dialog', { name: 'Codex 已安装' });
  await dialog.waitFor({ timeout: 10_000 });
  return dialog;
}

const FOCUS_CASES = [
  {
    name: '开始诊断 becomes 重新诊断 and keeps the focus through the run',
    query: 'demo=ready&page=diagnose',
    async act(page) {
      await press(page.getByRole('button', { name: '开始诊断' }));
      await page.getByText('全部通过').waitFor();
    },
    focus: { role: 'button', text: '重新诊断' },
  },
  {
    name: '去支付 in the wallet hands the focus to 我已付款 of the waiting view',
    query: 'demo=ready&page=wallet',
    async act(page) {
      await page.locator('.wallet-price').getByText('应付 10.00 元').waitFor();
      await press(page.getByRole('button', { name: '去支付' }));
      await page.getByRole('heading', { name: '正在等待付款' }).waitFor();
    },
    focus: { role: 'button', text: '我已付款' },
  },
  {
    name: 'Escape on the key-reveal dialog goes back to its row’s 查看',
    query: 'demo=ready&page=keys&still=1',
    async act(page) {
      const actions = page.getByRole('group', { name: '脚本专用 的操作' });
      await press(actions.getByRole('button', { name: '查看' }));
      const dialog = page.getByRole('dialog', { name: '脚本专用' });
      await dialog.getByLabel('完整的密钥').waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    },
    focus: { role: 'button', text: '查看', within: '脚本专用 的操作' },
  },
  {
    name: 'closing the one-click dialog’s done view goes to the 一键配置 that replaced its opener',
    query: 'demo=unconfigured',
    async act(page) {
      await press(codexPanel(page).getByRole('button', { name: '一键配置' }));
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('combobox', { name: '模型' }).getByText('gpt-5.2-codex').waitFor();
      await press(dialog.getByRole('button', { name: '保存并配置' }));
      await dialog.getByRole('heading', { name: '配置完成' }).waitFor();
      await press(dialog.getByRole('button', { name: '完成' }));
      await dialog.waitFor({ state: 'detached' });
      await codexPanel(page).getByRole('heading', { name: 'Codex 已就绪' }).waitFor();
    },
    focus: { role: 'button', text: '一键配置', within: 'Codex' },
  },
  {
    name: 'Escape on the install dialog opened from the update confirmation goes back to 选择文件',
    query: 'demo=ready&page=install',
    async act(page) {
      await press(page.getByRole('button', { name: '选择文件' }));
      const confirm = page.getByRole('dialog', { name: '使用此安装包更新 Codex？' });
      await press(confirm.getByRole('button', { name: '更新' }));
      await installDone(page);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    },
    focus: { role: 'button', text: '选择文件' },
  },
  {
    name: 'Escape on the one-click dialog opened from the install dialog goes to the panel’s 一键配置',
    query: 'demo=nocodex',
    async act(page) {
      await press(codexPanel(page).getByRole('button', { name: '安装 Codex' }));
      const dialog = await installDone(page);
      await press(dialog.getByRole('button', { name: '一键配置' }));
      await page.getByRole('dialog', { name: '一键配置 Codex' }).getByRole('combobox', { name: '模型' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    },
    focus: { role: 'button', text: '一键配置', within: 'Codex' },
  },
  {
    name: 'Escape on the one-click dialog that 一键配置 of the install page’s dialog opened on the workbench goes to the workbench’s 一键配置',
    query: 'demo=nocodex&page=install',
    async act(page) {
      await press(page.getByRole('button', { name: '选择文件' }));
      const dialog = await installDone(page);
      await press(dialog.getByRole('button', { name: '一键配置' }));
      await page.getByRole('dialog', { name: '一键配置 Codex' }).getByRole('combobox', { name: '模型' }).waitFor();
      // The workbench shows behind it (hidden from assistive technology while the dialog is open).
      await page.locator('.page-title', { hasText: '工作台' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    },
    focus: { role: 'button', text: '一键配置', within: 'Codex' },
  },
  {
    name: 'the Claude Code dialog’s done view, without a field, focuses its 完成',
    query: 'demo=ready&page=claude',
    act: claudeSetupDone,
    focus: { role: 'button', text: '完成', within: '配置完成' },
  },
  {
    name: 'Return on the Claude Code dialog’s 完成 closes it, back to the panel’s 一键配置',
    query: 'demo=ready&page=claude',
    async act(page) {
      const dialog = await claudeSetupDone(page);
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await claudePanel(page).getByRole('heading', { name: 'Claude Code 已就绪' }).waitFor();
    },
    focus: { role: 'button', text: '一键配置', within: 'Claude Code' },
  },
  {
    name: 'Return in a field of the key editor creates, as 创建 does, then back to 新建密钥',
    query: 'demo=ready&page=keys&still=1',
    async act(page) {
      await page.locator('.key-row').first().waitFor();
      await press(page.getByRole('button', { name: '新建密钥' }));
      const dialog = page.getByRole('dialog', { name: '新建密钥' });
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await page.keyboard.type('回车创建');
      await dialog.getByRole('switch', { name: '不限额度' }).click();
      // Two fields now: Return in a form without a submit button of its own would do nothing.
      const amount = dialog.getByRole('textbox', { name: '额度', exact: true });
      await amount.fill('5');
      await amount.press('Enter');
      await dialog.waitFor({ state: 'detached', timeout: 5000 });
      await page.locator('.toast-text').getByText('已创建').waitFor();
      await page.locator('.key-row').filter({ hasText: '回车创建' }).waitFor();
    },
    focus: { role: 'button', text: '新建密钥' },
  },
  {
    name: 'Return on the workbench’s 充值 opens the wallet with the focus on its title, and Tab goes on there',
    query: 'demo=ready',
    async act(page) {
      await press(page.getByRole('button', { name: '充值', exact: true }).first());
      await page.getByRole('heading', { name: '钱包' }).waitFor();
    },
    focus: { role: 'h1', text: '钱包' },
    async then(page) {
      await page.keyboard.press('Tab');
      const inPage = await page.evaluate(() => document.activeElement?.closest('.page')?.getAttribute('aria-labelledby'));
      assert.equal(inPage, 'page-title', `Tab after the title left the page: ${JSON.stringify(await focusedControl(page))}`);
    },
  },
];

export const focusTests = FOCUS_CASES.map((c) => ({
  name: `focus: ${c.name}`,
  async run({ page, origin }) {
    await open(page, origin, c.query);
    await c.act(page);
    // A closing dialog gives the focus back a moment after its panel has gone.
    let got;
    for (const end = Date.now() + 1000; ; await page.waitForTimeout(50)) {
      got = await focusedControl(page);
      if (Date.now() > end || (got.role === c.focus.role && got.text === c.focus.text)) break;
    }
    assert.deepEqual(got, { within: got.within, ...c.focus }, `the focus landed on ${JSON.stringify(got)}`);
    await c.then?.(page);
  },
}));
