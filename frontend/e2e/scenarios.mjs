// Browser tests of the demo back end's scenarios and the preview switches that open a dialog or a
// state at first render: what each one shows, grouped by shape.
import assert from 'node:assert/strict';
import { nav, open, waitScreen } from './helpers.mjs';

const codexPanel = (page) => page.getByRole('region', { name: 'Codex' });

async function diagnose(page) {
  await nav(page, '诊断与修复');
  await page.getByRole('button', { name: '开始诊断' }).click();
  await page.locator('.diagnose-summary').waitFor();
  return page.getByRole('list', { name: '诊断结果' });
}

const stepStates = (dialog) =>
  dialog.locator('.install-step').evaluateAll((els) => els.map((el) => `${el.dataset.step}:${el.dataset.state}`).join(' '));
const footButtons = async (dialog) =>
  (await dialog.locator('.dialog-foot button').allInnerTexts()).map((t) => t.trim());

/** The configuration the workbench finds: its note or alert on the panel, and what the diagnosis says. */
const CONFIG_STATES = [
  {
    open: 'bridge',
    note: '本机转换运行中，使用 Codex 时请保持 Qiro 运行',
    alert: false,
    diagnosis: '已配置（模型 claude-sonnet-4-5，本机转换运行中）',
  },
  {
    open: 'bridge-down',
    note: '本机转换未运行，请重新打开 Qiro',
    alert: true,
    diagnosis: '本机转换服务未运行，请重新打开 Qiro。',
  },
  {
    open: 'model-unsupported',
    note: '当前模型需通过本机转换使用，请重新一键配置',
    alert: true,
    diagnosis: '当前模型 claude-sonnet-4-5 需通过本机转换使用，请重新执行一键配置。',
  },
  {
    open: 'other-account',
    note: '当前配置使用的是其他账号的密钥，重新一键配置后改用本账号',
    alert: false,
    diagnosis: null,
  },
];

/** The install dialog as each install preview opens it over the workbench. */
const INSTALL_PREVIEWS = [
  {
    open: 'install-progress',
    title: '正在安装 Codex',
    sub: 'Codex-26.1.3.dmg',
    steps: 'unpack:doing verify:pending install:pending',
    text: '解压与验证约需一至两分钟，请勿关闭。',
    buttons: ['完成'],
    // It stays there: the demo never finishes unpacking.
    still: true,
  },
  {
    open: 'install-failed',
    title: '安装未完成',
    sub: 'Codex-26.1.3.dmg',
    steps: 'unpack:done verify:fail install:pending',
    text: '安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。没有安装，请换一个安装包。',
    buttons: ['关闭', '重试'],
  },
  {
    open: 'install-done',
    title: 'Codex 已安装',
    sub: '版本 26.1.3',
    steps: 'unpack:done verify:done install:done',
    text: '26.1.2 → 26.1.3',
    buttons: ['完成', '启动 Codex'],
  },
  {
    open: 'download-progress',
    title: '正在下载 Codex',
    sub: 'Codex 26.1.3',
    steps: 'download:doing unpack:pending verify:pending install:pending',
    text: '45% · ',
    buttons: ['取消下载'],
    still: true,
  },
  {
    open: 'download-failed',
    title: '下载未完成',
    sub: 'Codex 26.1.3',
    steps: 'download:fail unpack:pending verify:pending install:pending',
    text: '下载中断了，再试一次会从断的地方接着下。',
    buttons: ['改用演示网盘', '关闭', '重试'],
  },
];

/** Pages whose read the scenario makes fail: the message in place of the content, with 重试. */
const READ_FAILURES = [
  { query: 'page=logs&open=logs-error', heading: '使用日志', message: '网站暂时出了点问题，请稍后重试。' },
  { query: 'page=shop&open=shop-error', heading: 'AI 代充', message: '商城暂时无法访问，请稍后重试。' },
];

export const scenarioTests = [
  {
    name: 'scenarios: the configuration the workbench and the diagnosis find (bridge, bridge down, model, other account)',
    async run({ page, origin }) {
      for (const c of CONFIG_STATES) {
        await open(page, origin, `demo=ready&open=${c.open}`);
        const panel = codexPanel(page);
        await panel.getByRole('heading', { name: 'Codex 已就绪' }).waitFor();
        const note = panel.getByText(c.note, { exact: true });
        await note.waitFor();
        assert.equal(await panel.getByRole('alert').filter({ hasText: c.note }).count(), c.alert ? 1 : 0, c.open);
        const list = await diagnose(page);
        if (c.diagnosis) {
          await list.getByText(c.diagnosis, { exact: true }).waitFor();
          await page.getByText('1 项需要处理').or(page.getByText('全部通过')).waitFor();
        } else {
          await page.getByText('全部通过').waitFor();
        }
      }
      // The other account's key shows on a configured Claude Code too.
      await open(page, origin, 'demo=ready&open=other-account&page=claude&claude=ready');
      await page
        .getByRole('region', { name: 'Claude Code' })
        .getByText('当前配置使用的是其他账号的密钥，重新一键配置后改用本账号')
        .waitFor();
    },
  },
  {
    name: 'scenarios: a login the site dropped shows in the diagnosis, and the next site call returns to log-in',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&open=relogin');
      const list = await diagnose(page);
      const login = list.locator('.diagnose-item', { hasText: '登录状态' });
      await login.getByText('登录已失效，请重新登录。').waitFor();
      await login.getByRole('img', { name: '失败' }).waitFor();
      // The diagnosis only reports it; the first command that needs the login finds it gone.
      await waitScreen(page, 'main');
      await page.getByRole('button', { name: '线路正常' }).click();
      await waitScreen(page, 'login');
      assert.equal(await page.getByLabel('用户名或邮箱').inputValue(), 'demo');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await waitScreen(page, 'main');
      // Logged in again, the same call works.
      await page.getByRole('button', { name: '线路正常' }).click();
      await page.getByRole('button', { name: '线路正常' }).and(page.locator(':not([aria-busy])')).waitFor();
      await nav(page, '钱包');
      await page.locator('.wallet-price').getByText('应付 10.00 元').waitFor();
      await waitScreen(page, 'main');
    },
  },
  {
    name: 'scenarios: failed reads show the message in place of the page content, with 重试',
    async run({ page, origin }) {
      for (const c of READ_FAILURES) {
        await open(page, origin, `demo=ready&${c.query}`);
        await page.getByRole('heading', { name: c.heading, level: 1 }).waitFor();
        await page.getByRole('alert').getByText(c.message).waitFor();
        // 重试 reads again, and fails again.
        await page.getByRole('button', { name: '重试' }).click();
        await page.getByRole('alert').getByText(c.message).waitFor();
      }
    },
  },
  {
    name: 'scenarios: the shop without pictures shows a letter on every card; an empty shop says so',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=shop&open=shop-noimg');
      const cards = page.getByRole('article');
      await page.getByRole('tab', { name: '全部 5' }).waitFor();
      assert.equal(await cards.count(), 5);
      assert.equal(await page.locator('.shop-letter').count(), 5);
      assert.equal(await page.locator('article img').count(), 0);
      await open(page, origin, 'demo=ready&page=shop&open=shop-empty');
      await page.getByText('暂无在售商品').waitFor();
      assert.equal(await cards.count(), 0);
    },
  },
  {
    name: 'previews: the install dialog at first render, with a local or an online package',
    async run({ page, origin }) {
      for (const c of INSTALL_PREVIEWS) {
        await open(page, origin, `demo=ready&open=${c.open}`);
        const dialog = page.getByRole('dialog');
        await dialog.getByRole('heading', { name: c.title }).waitFor({ timeout: 10_000 });
        await dialog.locator('.install-sub').getByText(c.sub, { exact: false }).waitFor();
        await dialog.getByText(c.text, { exact: false }).first().waitFor();
        assert.equal(await stepStates(dialog), c.steps, c.open);
        assert.deepEqual(await footButtons(dialog), c.buttons, c.open);
        if (c.still) {
          await page.waitForTimeout(1500);
          await dialog.getByRole('heading', { name: c.title }).waitFor();
          assert.equal(await stepStates(dialog), c.steps, `${c.open} moved on`);
        }
      }
    },
  },
  {
    name: 'previews: the download runs a step every 140 ms, 5 % each, and the preview stops at 45 %',
    async run({ page, origin }) {
      await page.clock.install();
      await open(page, origin, 'demo=ready&open=download-progress');
      const bar = page.getByRole('dialog').getByRole('progressbar', { name: '下载进度' });
      await bar.waitFor();
      // From here the page's time moves only with the test (the jump to the pause is a step or two).
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 400);
      const value = async () => Number(await bar.getAttribute('aria-valuenow'));
      const reaches = (n) =>
        page.waitForFunction(
          (v) => document.querySelector('[aria-label="下载进度"]')?.getAttribute('aria-valuenow') === String(v),
          n,
          { timeout: 3000 },
        );
      let now = await value();
      assert.ok(now < 45, `already at ${now}%`);
      // Each 140 ms holds exactly one step.
      while (now < 45) {
        await page.clock.runFor(140);
        now += 5;
        await reaches(now);
      }
      await page.clock.runFor(10_000);
      await page.waitForTimeout(100);
      assert.equal(await value(), 45);
      await page.getByRole('dialog').getByText('45% · ', { exact: false }).waitFor();
    },
  },
  {
    name: 'previews: a failed local install can be tried again from its dialog',
    async run({ page, origin }) {
      await open(page, origin, 'demo=nocodex&page=install&open=install-failed');
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: '安装未完成' }).waitFor({ timeout: 10_000 });
      await dialog.getByRole('button', { name: '重试' }).click();
      await dialog.getByRole('heading', { name: '正在安装 Codex' }).waitFor();
      await dialog.getByRole('heading', { name: '安装未完成' }).waitFor({ timeout: 10_000 });
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByText('未安装').waitFor();
    },
  },
];
