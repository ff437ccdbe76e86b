// Browser tests of the workbench, the one-click dialog and the configuration page.
import assert from 'node:assert/strict';
import { open, waitScreen } from './helpers.mjs';

const panel = (page) => page.getByRole('region', { name: 'Codex' });
const toast = (page, text) => page.getByRole('status').getByText(text, { exact: false }).waitFor();
const stepState = (dialog, label) =>
  dialog.locator('.step', { hasText: label }).locator('.step-mark').getAttribute('aria-label');

async function openHome(page, origin, query) {
  await open(page, origin, query);
  await page.getByRole('heading', { name: '工作台', level: 1 }).waitFor();
}

// A fake shell channel whose list_models and one_click answers the test releases one by one, so
// that answers can arrive out of order. Everything else answers at once.
async function installManualChannel(page) {
  await page.addInitScript(() => {
    const state = {
      version: '0.7.0', platform: 'macos', canInstall: true, sandbox: false, loggedIn: true,
      account: { id: 1, username: 'u', displayName: 'U', emailMasked: null, group: 'g', balanceText: '$3.00', balance: 3, syncedAt: 0 },
      site: null,
      codex: { installed: true, path: '/Applications/Codex.app', version: '26.1.2', running: false, needsRestart: false, source: 'auto' },
      config: {
        managed: false, group: null, model: null, effort: null, chinese: false, keyHint: null, configPath: '/h/.codex/config.toml',
        appliedAt: null, backupDir: null, otherAccount: false, modelUnsupported: false, viaBridge: false, bridgeRunning: false,
      },
      line: { ok: true, latencyMs: 10, message: null },
      prefs: { group: null, model: null, effort: 'medium', chinese: false },
      lastUsername: null,
    };
    const answers = {
      get_state: state, refresh_account: state, check_update: null, announcements: [], service_status: null,
      release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [],
      list_groups: [{ name: 'alpha', desc: '' }, { name: 'beta', desc: '' }],
    };
    const pending = [];
    const listeners = {};
    window.__pending = () => pending.map((p) => [p.name, p.args]);
    // Settles the first pending call of that name (and matching group) with a value or an error.
    window.__answer = (name, group, value, error) => {
      const at = pending.findIndex((p) => p.name === name && (group === null || p.args.group === group));
      if (at < 0) return false;
      const [call] = pending.splice(at, 1);
      if (error) call.reject(error);
      else call.resolve(structuredClone(value));
      return true;
    };
    window.__emit = (event, payload) => (listeners[event] ?? []).forEach((cb) => cb(payload));
    window.__QIRO__ = {
      invoke(name, args) {
        if (name === 'list_models' || name === 'one_click') {
          return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
        }
        return name in answers ? Promise.resolve(structuredClone(answers[name])) : Promise.reject('unknown');
      },
      listen(event, cb) {
        (listeners[event] ??= []).push(cb);
        return () => (listeners[event] = listeners[event].filter((c) => c !== cb));
      },
    };
  });
}

const models = (prefix) => [
  { id: `${prefix}-1`, vendor: 'GPT', hint: null, recommended: false, preferred: false, native: true, bridge: false },
  { id: `${prefix}-2`, vendor: 'GPT', hint: null, recommended: true, preferred: true, native: true, bridge: false },
];

export const workbenchTests = [
  {
    name: 'workbench: ready panel, facts, launch toast, and the tool switch remembered',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=ready');
      const p = panel(page);
      await p.getByRole('heading', { name: 'Codex 已就绪' }).waitFor();
      await p.getByText('gpt-5.2-codex').waitFor();
      await p.getByText('· 高 · Codex 专线').waitFor();
      const facts = page.locator('.facts');
      await facts.getByText('$14.99').waitFor();
      await facts.getByText('sk-…7f3a').waitFor();
      await facts.getByText('26.1.2 · 已安装').waitFor();
      await facts.getByText('简体中文').waitFor();
      // The news line shows the newest announcement and opens the announcements page.
      await page.locator('.news-line').getByText('12-10').waitFor();

      await p.getByRole('button', { name: '启动 Codex' }).click();
      await p.getByRole('button', { name: '正在启动…' }).waitFor();
      assert.equal(await p.getByRole('button', { name: '一键配置' }).isDisabled(), true);
      await toast(page, 'Codex 已启动');
      await facts.getByText('26.1.2 · 运行中').waitFor();

      await page.getByRole('radio', { name: 'Claude Code' }).click();
      await page.getByRole('region', { name: 'Claude Code' }).getByRole('heading', { name: '尚未配置' }).waitFor();
      assert.equal(await p.isVisible(), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('qiro.workbench.tool')), 'claude');
      await page.reload();
      await waitScreen(page, 'main');
      await page.getByRole('region', { name: 'Claude Code' }).getByRole('heading', { name: '尚未配置' }).waitFor();
      await page.getByRole('radio', { name: 'Codex' }).click();
      await panel(page).getByRole('heading', { name: 'Codex 已就绪' }).waitFor();

      await page.locator('.news-line').click();
      await page.getByRole('heading', { name: '公告', level: 1 }).waitFor();
    },
  },
  {
    name: 'one-click: from the form to done with a Claude model, then the workbench shows the bridge',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=unconfigured');
      await panel(page).getByRole('heading', { name: '尚未配置' }).waitFor();
      await panel(page).getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: '一键配置 Codex' }).waitFor();
      const save = dialog.getByRole('button', { name: '保存并配置' });
      // Without remembered choices: the first group, then its first recommended model.
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await dialog.getByRole('combobox', { name: '模型' }).getByText('gpt-5.2-codex').waitFor();
      assert.equal(await save.isEnabled(), true);
      await dialog.getByRole('tab', { name: 'Claude' }).click();
      await dialog.getByRole('combobox', { name: '模型' }).getByText('claude-sonnet-4-5').waitFor();
      await dialog.getByText('经本机转换使用，使用期间请保持 Qiro 运行').waitFor();
      await dialog.getByRole('radio', { name: '极高' }).click();
      await save.click();

      await dialog.getByRole('heading', { name: '正在配置…' }).waitFor();
      // Escape does not close a running configuration.
      await page.keyboard.press('Escape');
      assert.equal(await dialog.getByRole('button', { name: '完成' }).isDisabled(), true);
      await dialog.getByRole('heading', { name: '配置完成' }).waitFor();
      assert.deepEqual(
        [await stepState(dialog, '创建专用密钥'), await stepState(dialog, '验证线路和模型'), await stepState(dialog, '备份并写入 Codex 配置')],
        ['通过', '通过', '通过'],
      );
      await dialog.getByText('已备份原配置').waitFor();
      await dialog.getByText('已启用本机转换，关闭窗口后 Qiro 将在后台运行。').waitFor();
      // The launch button takes the focus.
      assert.equal(await page.evaluate(() => document.activeElement?.querySelector('.btn-normal')?.textContent), '启动 Codex');
      await dialog.getByRole('button', { name: '完成' }).click();
      await dialog.waitFor({ state: 'detached' });
      await toast(page, '配置完成');
      const p = panel(page);
      await p.getByRole('heading', { name: 'Codex 已就绪' }).waitFor();
      await p.getByText('claude-sonnet-4-5').waitFor();
      await p.getByText('本机转换运行中，使用 Codex 时请保持 Qiro 运行').waitFor();

      // Reopening starts afresh at the form, with the remembered choices.
      await p.getByRole('button', { name: '一键配置' }).click();
      await dialog.getByRole('combobox', { name: '模型' }).getByText('claude-sonnet-4-5').waitFor();
      assert.equal(await dialog.getByRole('radio', { name: '极高' }).getAttribute('aria-checked'), 'true');
    },
  },
  {
    name: 'one-click: a failed check, back to the form with the choices kept, and retried',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=error');
      await panel(page).getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('tab', { name: 'GPT' }).waitFor();
      await dialog.getByRole('combobox', { name: '模型' }).click();
      await page.getByRole('option', { name: 'gpt-5-mini' }).click();
      await dialog.getByRole('button', { name: '保存并配置' }).click();
      await dialog.getByRole('heading', { name: '配置没有完成' }).waitFor();
      await dialog.getByRole('alert').getByText('gpt-5-mini 在“Codex 专线”下没有响应', { exact: false }).waitFor();
      assert.deepEqual(
        [await stepState(dialog, '创建专用密钥'), await stepState(dialog, '验证线路和模型'), await stepState(dialog, '备份并写入 Codex 配置')],
        ['通过', '失败', '等待中'],
      );
      await dialog.getByText('没有响应').first().waitFor();
      await dialog.getByRole('button', { name: '返回修改' }).click();
      await dialog.getByRole('combobox', { name: '模型' }).getByText('gpt-5-mini').waitFor();
      await dialog.getByRole('button', { name: '保存并配置' }).click();
      await dialog.getByRole('heading', { name: '配置没有完成' }).waitFor();
      await dialog.getByRole('button', { name: '重试' }).click();
      await dialog.getByRole('heading', { name: '正在配置…' }).waitFor();
      await dialog.getByRole('heading', { name: '配置没有完成' }).waitFor();
      await dialog.getByRole('button', { name: '返回修改' }).click();
      await dialog.getByRole('button', { name: '取消' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'one-click preview: the model list opens by itself, and a choice from it is kept',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=unconfigured&open=setup-model`);
      await waitScreen(page, 'main');
      const list = page.getByRole('listbox');
      await list.getByRole('option', { name: 'gpt-5-mini' }).click();
      await list.waitFor({ state: 'detached' });
      await page.getByRole('dialog').getByRole('combobox', { name: '模型' }).getByText('gpt-5-mini').waitFor();
    },
  },
  {
    name: 'one-click: a restart from the done phase closes the dialog with the launch message',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=restart&open=done`);
      await waitScreen(page, 'main');
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: '配置完成' }).waitFor();
      await dialog.getByText('Codex 正在运行，重启后新配置生效，进行中的对话将中断。').waitFor();
      await dialog.getByRole('button', { name: '重启 Codex' }).click();
      await dialog.getByRole('button', { name: '正在重启…' }).waitFor();
      await dialog.waitFor({ state: 'detached' });
      await toast(page, 'Codex 已重启，新配置已生效');
      await panel(page).getByRole('button', { name: '启动 Codex' }).waitFor();
    },
  },
  {
    name: 'one-click: a quick group change shows only the latest group’s models; late "doing" events are ignored',
    async run({ page, origin }) {
      await installManualChannel(page);
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      await panel(page).getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('status', { name: '正在读取模型' }).waitFor();
      await dialog.getByRole('combobox', { name: '分组' }).click();
      await page.getByRole('option', { name: 'beta' }).click();
      await page.waitForFunction(() => window.__pending().length === 2);
      // The newer request answers first, the older one after it: the older answer is dropped.
      assert.equal(await page.evaluate((m) => window.__answer('list_models', 'beta', m), models('beta')), true);
      await dialog.getByRole('combobox', { name: '模型' }).getByText('beta-2').waitFor();
      assert.equal(await page.evaluate((m) => window.__answer('list_models', 'alpha', m), models('alpha')), true);
      await page.waitForTimeout(200);
      assert.equal(await dialog.getByText('alpha-2').count(), 0);
      await dialog.getByRole('combobox', { name: '模型' }).getByText('beta-2').waitFor();

      // A failed list shows its message with 重试, which asks again.
      await dialog.getByRole('combobox', { name: '分组' }).click();
      await page.getByRole('option', { name: 'alpha' }).click();
      await page.evaluate(() => window.__answer('list_models', 'alpha', null, { code: 'network', message: '连不上网站' }));
      await dialog.getByText('连不上网站').waitFor();
      assert.equal(await dialog.getByRole('button', { name: '保存并配置' }).isDisabled(), true);
      await dialog.getByRole('button', { name: '重试' }).click();
      await page.evaluate((m) => window.__answer('list_models', 'alpha', m), models('alpha'));
      await dialog.getByRole('combobox', { name: '模型' }).getByText('alpha-2').waitFor();

      // A failure before any progress event marks the key step; late "doing" changes nothing, "done" does.
      await dialog.getByRole('button', { name: '保存并配置' }).click();
      await page.waitForFunction(() => window.__pending().some(([n]) => n === 'one_click'));
      const call = await page.evaluate(() => window.__pending().find(([n]) => n === 'one_click')[1]);
      assert.deepEqual(call, { input: { group: 'alpha', model: 'alpha-2', effort: 'medium', chinese: false } });
      await page.evaluate(() => window.__answer('one_click', null, null, { code: 'server', message: '网站出错了' }));
      await dialog.getByRole('heading', { name: '配置没有完成' }).waitFor();
      assert.equal(await stepState(dialog, '创建专用密钥'), '失败');
      await page.evaluate(() => window.__emit('provision-progress', { step: 'verify', state: 'doing', note: null }));
      await page.evaluate(() => window.__emit('provision-progress', { step: 'config', state: 'done', note: '已写入' }));
      await dialog.getByText('已写入').waitFor();
      assert.equal(await stepState(dialog, '验证线路和模型'), '等待中');
      assert.equal(await stepState(dialog, '备份并写入 Codex 配置'), '通过');
    },
  },
  {
    name: 'workbench without Codex: Windows with an online package offers only 下载并安装; picking a package opens the install dialog',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=nocodex&platform=windows&pkg=off&remote=on&mirror=on');
      const p = panel(page);
      await p.getByRole('heading', { name: '尚未安装 Codex' }).waitFor();
      await p.getByText('自动下载、验证并安装 · 202 MB').waitFor();
      const buttons = await p.locator('.panel-actions button').allTextContents();
      assert.deepEqual(buttons.map((b) => b.trim()), ['下载并安装']);
      const links = await p.locator('.panel-links button').allTextContents();
      assert.deepEqual(links, ['演示网盘下载', '已安装？选择位置', '前往官网下载']);
      // Codex is not installed, so the online package starts at once, in the install dialog.
      await p.getByRole('button', { name: '下载并安装' }).click();
      await page.getByRole('dialog').getByText('正在下载 Codex').waitFor();

      await page.goto(`${origin}/?demo=nocodex&pkg=on`);
      await waitScreen(page, 'main');
      await p.getByText('已内置安装包').waitFor();
      await p.getByRole('button', { name: '选择其他安装包' }).click();
      // While busy the button shows its spinner in place of the label.
      await p.locator('.panel-actions button[aria-busy="true"]', { hasText: '选择其他安装包' }).waitFor();
      // The picked package goes to the install dialog.
      await page.getByRole('dialog').getByText('Codex-26.1.3.dmg', { exact: false }).first().waitFor();

      await page.goto(`${origin}/?demo=nocodex&pkg=on`);
      await waitScreen(page, 'main');
      // Choosing the app finds Codex and the panel moves on.
      await p.getByRole('button', { name: '已安装？选择位置' }).click();
      await p.getByRole('heading', { name: '尚未配置' }).waitFor();
    },
  },
  {
    name: 'a package named with a right-to-left override shows its name without it: on the workbench and in the install dialog, found or picked',
    async run({ page, origin }) {
      const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
      const installName = async () => {
        const dialog = page.getByRole('dialog');
        const name = dialog.locator('.install-sub .mono');
        await name.waitFor();
        assert.equal(await name.textContent(), 'ChatGPTgmd.zip');
        assert.doesNotMatch(await dialog.textContent(), controls);
      };
      await openHome(page, origin, 'demo=nocodex&pkg=bidi');
      const p = panel(page);
      await p.getByText('已找到安装包').waitFor();
      assert.equal(await p.locator('.panel-line .mono').textContent(), 'ChatGPTgmd.zip');
      assert.doesNotMatch(await p.textContent(), controls);
      await p.getByRole('button', { name: '安装 Codex' }).click();
      await installName();

      await page.goto(`${origin}/?demo=nocodex&pkg=bidi&page=install`);
      await waitScreen(page, 'main');
      await page.getByRole('button', { name: '选择文件' }).click();
      await installName();
    },
  },
  {
    name: 'workbench without Codex: after opening the mirror, 选择安装包 becomes the solid button',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=nocodex&pkg=off&remote=off&mirror=on');
      const p = panel(page);
      await p.getByText('请先从演示网盘下载安装包').waitFor();
      await p.getByText('qiro', { exact: true }).waitFor();
      const solid = async (name) => (await p.getByRole('button', { name, exact: true }).getAttribute('class')).includes('btn-solid');
      assert.deepEqual([await solid('下载安装包'), await solid('选择安装包')], [true, false]);
      await p.getByRole('button', { name: '下载安装包' }).click();
      await toast(page, '已打开演示网盘');
      await p.getByText('下载完成后，点击“选择安装包”').waitFor();
      assert.deepEqual([await solid('下载安装包'), await solid('选择安装包')], [false, true]);
    },
  },
  {
    name: 'configuration page: open the file and the backups, switch to the official login',
    async run({ page, origin }) {
      await openHome(page, origin, 'demo=ready');
      await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: '配置与备份' }).click();
      await page.getByRole('heading', { name: '配置与备份', level: 1 }).waitFor();
      await page.getByText('/Users/demo/.codex/config.toml').waitFor();
      await page.getByRole('button', { name: '打开', exact: true }).click();
      await page.getByRole('button', { name: '打开文件夹' }).click();
      await page.getByText('移除 Qiro 配置，恢复 ChatGPT 账号登录').waitFor();
      await page.getByRole('button', { name: '切换…' }).click();
      const confirm = page.getByRole('dialog');
      await confirm.getByRole('heading', { name: '切换为官方登录？' }).waitFor();
      await confirm.getByText('当前配置将自动备份，可随时重新配置。').waitFor();
      await confirm.getByRole('button', { name: '切换', exact: true }).click();
      await confirm.waitFor({ state: 'detached' });
      await toast(page, '已切换为官方登录');
      await page.getByText('当前配置并非由 Qiro 写入，无需切换').waitFor();
      assert.equal(await page.getByRole('button', { name: '切换…' }).isDisabled(), true);
      await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: '工作台' }).click();
      await panel(page).getByRole('heading', { name: '尚未配置' }).waitFor();
    },
  },
];
