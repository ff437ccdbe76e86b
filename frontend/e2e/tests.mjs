// The browser tests, each on a fresh page of the demo back end.
import assert from 'node:assert/strict';
import { claudeTests } from './claude.mjs';
import { dataLayerTests } from './data_layer.mjs';
import { billingTests } from './billing_tests.mjs';
import { keyTests } from './keys.mjs';
import { scenarioTests } from './scenarios.mjs';
import { workbenchTests } from './workbench.mjs';
import { nav, open, settled, waitScreen } from './helpers.mjs';

const activeLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
const selectionOfActive = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el && 'selectionStart' in el ? [el.selectionStart, el.selectionEnd, el.value.length] : null;
  });
const bg = (page, selector = 'body') =>
  page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);

async function login(page, origin, query = 'demo=signedout') {
  await page.goto(`${origin}/?${query}`);
  await waitScreen(page, 'login');
  await page.getByLabel('用户名或邮箱').fill('demo');
  await page.getByLabel('密码', { exact: true }).fill('secret');
  await page.getByRole('button', { name: '继续' }).click();
  await waitScreen(page, 'main');
}

export const tests = [
  {
    name: 'boot: spinner, then the main frame, with the demo clearly marked',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready`);
      await page.getByText('正在启动').waitFor();
      await waitScreen(page, 'main');
      await page.getByText('演示模式').waitFor();
      await page.getByRole('navigation', { name: '导航' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'macos');
    },
  },
  {
    name: 'boot: the preview never asks for the self-test chunk',
    async run({ page, origin }) {
      const scripts = [];
      page.on('request', (r) => scripts.push(r.url()));
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'main');
      await page.waitForTimeout(300);
      assert.ok(!scripts.some((u) => /\/assets\/selftest-/.test(u)), 'self-test chunk was loaded');
    },
  },
  {
    name: 'boot: inside the app without a command channel shows a boot error and never loads the demo',
    async run({ page, origin }) {
      const scripts = [];
      page.on('request', (r) => scripts.push(r.url()));
      // A channel object that is there but unusable counts as missing, exactly like the app scheme without one.
      await page.addInitScript(() => {
        window.__QIRO__ = {};
      });
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'boot-error');
      await page.getByRole('alert').getByText('找不到与 Qiro 内核的连接', { exact: false }).waitFor();
      await page.getByRole('button', { name: '重试' }).click();
      await waitScreen(page, 'boot-error');
      assert.equal(await page.getByText('演示模式').count(), 0);
      assert.ok(!scripts.some((u) => /\/assets\/mock-/.test(u)), 'demo chunk was loaded');
    },
  },
  {
    name: 'boot: with the shell channel, commands and events go through it and the demo stays unloaded',
    async run({ page, origin }) {
      const scripts = [];
      page.on('request', (r) => scripts.push(r.url()));
      await page.addInitScript(() => {
        const state = {
          version: '0.7.0', platform: 'macos', canInstall: true, sandbox: true, loggedIn: false, account: null,
          site: { systemName: 'Qiro API', origin: 'https://relay.example.com:8443', docsUrl: null, registerEnabled: false },
          codex: { installed: false, path: null, version: null, running: false, needsRestart: false, source: null },
          config: {}, line: { ok: true, latencyMs: 40, message: null },
          prefs: { group: null, model: null, effort: 'medium', chinese: true }, lastUsername: 'alice',
        };
        const calls = [];
        const listeners = {};
        window.__calls = calls;
        window.__emit = (event, payload) => (listeners[event] ?? []).forEach((cb) => cb(payload));
        window.__QIRO__ = {
          invoke(name, args) {
            calls.push([name, args]);
            if (name === 'get_state') return Promise.resolve(structuredClone(state));
            if (name === 'check_update') return Promise.reject({ code: 'unsupported', message: '这个版本没有接入自动更新。' });
            if (name === 'login') return Promise.reject({ code: 'invalid_credentials', message: '用户名或密码错误' });
            return Promise.reject('unknown command');
          },
          listen(event, cb) {
            (listeners[event] ??= []).push(cb);
            return () => (listeners[event] = listeners[event].filter((c) => c !== cb));
          },
        };
      });
      await page.goto(`${origin}/?demo=ready&scheme=dark`);
      await waitScreen(page, 'login');
      // Preview parameters are ignored inside the shell, and so is the demo.
      assert.equal(await page.evaluate(() => document.documentElement.dataset.scheme), undefined);
      assert.equal(await page.getByText('演示模式').count(), 0);
      assert.equal(await page.getByLabel('用户名或邮箱').inputValue(), 'alice');
      await page.getByText('relay.example.com:8443').waitFor();
      assert.equal(await page.getByRole('button', { name: '注册' }).count(), 0);
      await page.getByLabel('密码', { exact: true }).fill(' ');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('用户名或密码错误').waitFor();
      const calls = await page.evaluate(() => window.__calls);
      assert.deepEqual(calls.find(([n]) => n === 'login'), ['login', { username: 'alice', password: ' ' }]);
      // A pushed state replaces the stored one.
      await page.evaluate(() =>
        window.__emit('state-changed', {
          version: '0.7.0', platform: 'macos', canInstall: true, sandbox: true, loggedIn: true,
          account: { id: 1, username: 'alice', displayName: '', emailMasked: null, group: 'default', balanceText: '$1.00', balance: 1, syncedAt: 0 },
          site: null, codex: { installed: true, path: null, version: '1', running: false, needsRestart: false, source: 'auto' },
          config: {}, line: { ok: true, latencyMs: 2000, message: null }, prefs: {}, lastUsername: null,
        }),
      );
      await waitScreen(page, 'main');
      await page.getByText('沙盒').waitFor();
      await page.getByRole('button', { name: '线路较慢' }).waitFor();
      assert.equal(await page.getByRole('button', { name: '账户：alice' }).locator('.avatar').textContent(), 'A');
      assert.ok(!scripts.some((u) => /\/assets\/mock-/.test(u)), 'demo chunk was loaded');
      // Inside the shell the self-test driver is loaded and asks for a plan; with none it does nothing.
      assert.ok(scripts.some((u) => /\/assets\/selftest-/.test(u)), 'self-test chunk was not loaded');
      await page.waitForFunction(() => window.__calls.some(([n]) => n === 'selftest_plan'));
      assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-noanim')), false);
      // A build without updates shows no update prompt.
      assert.equal(await page.getByText('有新版本').count(), 0);
    },
  },
  {
    name: 'log-in without a second factor reaches the main frame',
    async run({ page, origin }) {
      await login(page, origin);
      await page.getByRole('button', { name: '工作台' }).and(page.locator('[aria-current="page"]')).waitFor();
      await page.getByText('余额 $14.99').waitFor();
    },
  },
  {
    name: 'log-in: blank user name and wrong password put the focus on the field at fault',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=signedout`);
      await waitScreen(page, 'login');
      assert.equal(await activeLabel(page), '用户名或邮箱');
      await page.getByLabel('用户名或邮箱').fill('   ');
      await page.getByLabel('密码', { exact: true }).fill('wrong');
      await page.getByLabel('密码', { exact: true }).press('Enter');
      await page.getByRole('alert').getByText('请输入用户名或邮箱').waitFor();
      assert.equal(await activeLabel(page), '用户名或邮箱');
      assert.deepEqual(await selectionOfActive(page), [0, 3, 3]);
      // Editing the field at fault clears its error.
      await page.getByLabel('用户名或邮箱').fill('demo');
      assert.equal(await page.getByText('请输入用户名或邮箱').count(), 0);
      await page.getByRole('button', { name: '显示密码' }).click();
      assert.equal(await page.getByLabel('密码', { exact: true }).getAttribute('type'), 'text');
      await page.getByRole('button', { name: '隐藏密码' }).click();
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('用户名或密码错误').waitFor();
      assert.equal(await activeLabel(page), '密码');
      assert.deepEqual(await selectionOfActive(page), [0, 5, 5]);
      await page.getByLabel('密码', { exact: true }).fill('');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('请输入密码').waitFor();
      assert.equal(await activeLabel(page), '密码');
      // The preview of a failed log-in sends the demo's wrong password by itself.
      await page.goto(`${origin}/?demo=signedout&open=login-error`);
      await page.getByRole('alert').getByText('用户名或密码错误').waitFor();
      assert.equal(await page.getByLabel('用户名或邮箱').inputValue(), 'demo');
      assert.equal(await activeLabel(page), '密码');
    },
  },
  {
    name: 'log-in with a second factor: wrong code, back to the password, then success',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=need2fa`);
      await waitScreen(page, 'login');
      await page.getByRole('heading', { name: '两步验证' }).waitFor();
      assert.equal(await activeLabel(page), '验证码或备用码');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('请输入验证码').waitFor();
      await page.getByLabel('验证码或备用码').fill('000000');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('验证码不正确').waitFor();
      assert.equal(await activeLabel(page), '验证码或备用码');
      await page.getByRole('button', { name: '返回' }).click();
      await page.getByRole('heading', { name: '登录 Qiro 账号' }).waitFor();
      await page.getByLabel('用户名或邮箱').fill('demo');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('heading', { name: '两步验证' }).waitFor();
      assert.equal(await page.getByLabel('验证码或备用码').inputValue(), '');
      await page.getByLabel('验证码或备用码').fill(' 123456 ');
      await page.getByRole('button', { name: '继续' }).click();
      await waitScreen(page, 'main');
    },
  },
  {
    name: 'log-in: an expired second-factor step goes back to the password, with the user name kept',
    async run({ page, origin }) {
      await page.addInitScript(() => {
        const state = {
          version: '0.7.0', platform: 'macos', canInstall: true, sandbox: false, loggedIn: false, account: null,
          site: { systemName: 'Qiro API', origin: 'https://relay.example.com', docsUrl: null, registerEnabled: true },
          codex: { installed: false, path: null, version: null, running: false, needsRestart: false, source: null },
          config: {}, line: { ok: true, latencyMs: 40, message: null },
          prefs: { group: null, model: null, effort: 'medium', chinese: true }, lastUsername: null,
        };
        window.__QIRO__ = {
          invoke(name) {
            if (name === 'get_state') return Promise.resolve(structuredClone(state));
            if (name === 'login') return Promise.resolve({ kind: 'need2fa' });
            if (name === 'login_2fa') {
              return Promise.reject({ code: 'need_login', message: '这次登录已经过期，请重新输入账号和密码。' });
            }
            return Promise.reject({ code: 'unsupported', message: '没有这个命令' });
          },
          listen: () => () => {},
        };
      });
      await page.goto(`${origin}/`);
      await waitScreen(page, 'login');
      await page.getByLabel('用户名或邮箱').fill('demo');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByLabel('验证码或备用码').fill('123456');
      await page.getByRole('button', { name: '继续' }).click();
      await page.getByRole('alert').getByText('这次登录已经过期，请重新输入账号和密码。').waitFor();
      await page.getByRole('heading', { name: '登录 Qiro 账号' }).waitFor();
      assert.equal(await page.getByLabel('用户名或邮箱').inputValue(), 'demo');
      assert.equal(await page.getByLabel('密码', { exact: true }).inputValue(), '');
      assert.equal(await activeLabel(page), '密码');
    },
  },
  {
    name: 'main frame: navigation, coming-soon pages, badges, line chip, account menu and log-out',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'main');
      const nav = page.getByRole('navigation', { name: '导航' });
      const labels = await nav.getByRole('button').allTextContents();
      assert.deepEqual(labels.map((l) => l.trim()), [
        '工作台', '使用日志', '模型广场', '钱包', 'API 密钥', 'AI 代充', '服务状态', '公告', '客服支持', '配置与备份', '诊断与修复', '安装与更新',
      ]);
      await nav.getByText('服务', { exact: true }).waitFor();
      await nav.getByText('工具', { exact: true }).waitFor();
      await nav.getByRole('button', { name: '公告' }).locator('.badge').waitFor();
      await nav.getByRole('button', { name: '安装与更新' }).locator('.badge').waitFor();
      for (const label of ['诊断与修复', '配置与备份']) {
        await nav.getByRole('button', { name: label }).click();
        await page.getByRole('heading', { name: label, level: 1 }).waitFor();
        assert.equal(await nav.locator('[aria-current="page"]').textContent(), label);
      }
      const chip = page.getByRole('button', { name: '线路正常' });
      assert.match(await chip.getAttribute('title'), /^\d+ ms · 点击重新检测$/);
      await chip.click();
      await chip.and(page.locator(':not([aria-busy])')).waitFor();
      // By keyboard: Return on the chip, and the focus stays on it while and after it refreshes.
      await chip.focus();
      await page.keyboard.press('Enter');
      await chip.and(page.locator('[aria-busy="true"]')).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('line-chip')), true);
      await chip.and(page.locator(':not([aria-busy])')).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('line-chip')), true);

      const account = page.getByRole('button', { name: '账户：de•••@example.com' });
      assert.equal(await account.locator('.avatar').textContent(), '演');
      await account.click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '我的账户');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '退出登录');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '我的账户');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await menu.waitFor({ state: 'detached' });
      await page.getByRole('heading', { name: '钱包', level: 1 }).waitFor();
      await account.click();
      await page.getByRole('menuitem', { name: '退出登录' }).click();
      await waitScreen(page, 'login');
      assert.equal(await page.getByLabel('用户名或邮箱').inputValue(), 'demo');
    },
  },
  {
    name: 'main frame: window focus refreshes after 20 s, and checks for updates after 10 minutes',
    async run({ page, origin }) {
      await page.clock.install({ time: new Date('2026-12-01T02:00:00Z') });
      await page.clock.pauseAt(new Date('2026-12-01T02:00:01Z'));
      await page.addInitScript(() => {
        const state = {
          version: '0.7.0', platform: 'macos', canInstall: true, sandbox: false, loggedIn: true,
          account: { id: 1, username: 'u', displayName: 'U', emailMasked: null, group: 'g', balanceText: '$1.00', balance: 1, syncedAt: 0 },
          site: null, codex: { installed: true, path: null, version: '1', running: false, needsRestart: false, source: 'auto' },
          config: {}, line: { ok: true, latencyMs: 10, message: null }, prefs: {}, lastUsername: null,
        };
        const answers = {
          get_state: state, refresh_account: state, check_update: null, announcements: [], service_status: {},
          release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [],
        };
        window.__calls = [];
        window.__QIRO__ = {
          invoke(name) {
            window.__calls.push(name);
            return name in answers ? Promise.resolve(structuredClone(answers[name])) : Promise.reject('unknown');
          },
          listen: () => () => {},
        };
      });
      const count = async (name) => (await page.evaluate(() => window.__calls)).filter((c) => c === name).length;
      const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      assert.deepEqual(
        [await count('service_status'), await count('release_info'), await count('check_update'), await count('refresh_account')],
        [1, 1, 1, 0],
      );
      await page.clock.runFor(19_000);
      await focus();
      assert.equal(await count('refresh_account'), 0);
      await page.clock.runFor(2_000);
      await focus();
      await page.waitForFunction(() => window.__calls.includes('refresh_account'));
      assert.deepEqual([await count('service_status'), await count('release_info'), await count('check_update')], [2, 2, 1]);
      // Ten minutes after the last check started, focus checks again (the 30-minute timer has not fired yet).
      await page.clock.runFor(600_000);
      await focus();
      await page.waitForFunction(() => window.__calls.filter((c) => c === 'check_update').length === 2);
    },
  },
  {
    name: 'main frame: the account record arriving late keeps the frame (page, dialog, typed text) and asks nothing again',
    async run({ page, origin }) {
      // Logged in, but the account record comes a minute later (the launcher's next refresh).
      await page.clock.install();
      await open(page, origin, 'demo=ready&open=account-late&still=1');
      await page.getByRole('button', { name: '账户：未登录' }).waitFor();
      await settled(page);
      await nav(page, 'API 密钥');
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const editor = page.getByRole('dialog', { name: '新建密钥' });
      const name = editor.getByRole('textbox', { name: '名称' });
      await name.fill('写了一半的名');
      await page.evaluate(() => {
        window.__frame = document.querySelector('.frame');
      });

      await page.clock.fastForward(60_000);
      // Behind the open dialog, hidden from assistive technology.
      await page.locator('.account-button[aria-label="账户：de•••@example.com"]').waitFor();
      await settled(page);
      assert.ok(await page.evaluate(() => window.__frame === document.querySelector('.frame')), 'the frame was built again');
      assert.equal(await page.locator('.view .page-title').textContent(), 'API 密钥', 'the page changed');
      assert.ok(await editor.isVisible(), 'the dialog closed');
      assert.equal(await name.inputValue(), '写了一半的名');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '例如：脚本专用');
      // Each read the frame and the workbench start with was asked once.
      const asked = await page.evaluate(() => window.__demoAsked);
      const startReads = ['announcements', 'service_status', 'check_update', 'release_info', 'claude_status'];
      assert.deepEqual(
        Object.fromEntries(startReads.map((n) => [n, asked[n]])),
        Object.fromEntries(startReads.map((n) => [n, 1])),
      );
    },
  },
  {
    name: 'main frame: line down shows the site message as the chip title',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=linefail`);
      await waitScreen(page, 'main');
      const chip = page.getByRole('button', { name: '线路连不上' });
      assert.equal(await chip.getAttribute('title'), '连不上 relay.example.com，请检查网络');
    },
  },
  {
    name: 'update: prompted once on the log-in screen, not again after log-in; the chip reopens it',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=signedout&update=available`);
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: '发现新版本' }).waitFor();
      await dialog.getByText('Qiro 0.1.0 → 0.8.0').waitFor();
      await dialog.getByRole('button', { name: '暂不更新' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByLabel('用户名或邮箱').fill('demo');
      await page.getByLabel('密码', { exact: true }).fill('secret');
      await page.getByRole('button', { name: '继续' }).click();
      await waitScreen(page, 'main');
      const chip = page.getByRole('button', { name: '有新版本' });
      await chip.waitFor();
      assert.equal(await chip.getAttribute('title'), 'Qiro 0.8.0');
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('dialog').count(), 0);
      await chip.click();
      await dialog.getByRole('heading', { name: '发现新版本' }).waitFor();
    },
  },
  {
    name: 'update: a failed install shows the error with 重试, and the dialog cannot close while running',
    async run({ page, origin }) {
      // The preview value starts the update as soon as the dialog shows.
      await page.goto(`${origin}/?demo=ready&update=available&open=update-failed`);
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: '正在更新' }).waitFor();
      await dialog.getByRole('button', { name: '请稍候' }).waitFor();
      await page.keyboard.press('Escape');
      await dialog.getByRole('progressbar', { name: '更新进度' }).waitFor();
      await dialog.getByRole('heading', { name: '更新未完成' }).waitFor();
      await dialog.getByRole('alert').getByText('没有通过签名验证', { exact: false }).waitFor();
      await dialog.getByRole('button', { name: '重试' }).click();
      await dialog.getByRole('heading', { name: '正在更新' }).waitFor();
      await dialog.getByRole('heading', { name: '更新未完成' }).waitFor();
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'toast: an error toast lasts 4 s, leaves in 0.2 s, and a second toast replaces the first',
    async run({ page, origin }) {
      await page.clock.install();
      await page.goto(`${origin}/?demo=signedout&open=page-failed`);
      await waitScreen(page, 'login');
      // Time stands still from here on except when the test moves it.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      const toast = page.locator('.toast');
      const leaving = async () => (await toast.getAttribute('class')).includes('is-leaving');
      const forgot = page.getByRole('button', { name: '忘记密码' });
      // The demo answers the link after 150 ms; the toast's own time starts then.
      await forgot.click();
      await page.clock.runFor(150);
      await toast.getByText('没有打开浏览器', { exact: false }).waitFor();
      assert.equal(await toast.getAttribute('data-kind'), 'error');
      // A second toast 1 s later replaces the first; the first one's deadline passes unnoticed.
      await page.clock.runFor(1000);
      await forgot.click();
      await page.clock.runFor(150);
      await page.clock.runFor(3990);
      assert.equal(await toast.count(), 1);
      assert.equal(await leaving(), false);
      await page.clock.runFor(20);
      assert.equal(await leaving(), true);
      await page.clock.runFor(170);
      assert.equal(await toast.count(), 1);
      await page.clock.runFor(30);
      await toast.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'theme: follows the system, and the scheme parameter forces either appearance',
    async run({ page, origin }) {
      await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
      await page.goto(`${origin}/?demo=signedout`);
      await waitScreen(page, 'login');
      assert.equal(await bg(page), 'rgb(255, 255, 255)');
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal(await bg(page), 'rgb(24, 24, 24)');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).color), 'rgb(255, 255, 255)');
      await page.goto(`${origin}/?demo=signedout&scheme=light`);
      await waitScreen(page, 'login');
      assert.equal(await bg(page), 'rgb(255, 255, 255)');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(`${origin}/?demo=ready&scheme=dark`);
      await waitScreen(page, 'main');
      assert.equal(await bg(page), 'rgb(24, 24, 24)');
      assert.equal(await bg(page, '.side'), 'rgb(19, 19, 19)');
    },
  },
  {
    name: 'install: a missing Codex is downloaded and installed through the dialog, step by step',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=nocodex&page=install`);
      await waitScreen(page, 'main');
      await page.getByRole('heading', { name: '安装与更新' }).waitFor();
      await page.getByText('未安装').waitFor();
      await page.getByText('提取码').waitFor();
      await page.getByRole('button', { name: '下载并安装' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('正在下载 Codex').waitFor();
      await dialog.getByRole('progressbar', { name: '下载进度' }).waitFor();
      await dialog.getByText(/\d+% · .+ \/ .+/).waitFor();
      await dialog.getByText('Codex 已安装').waitFor({ timeout: 15_000 });
      for (const note of ['版本 26.1.3', 'OpenAI 原版', '已安装']) await dialog.getByText(note, { exact: true }).waitFor();
      // Not configured yet: the next step offered is the one-click setup.
      await dialog.getByRole('button', { name: '一键配置' }).waitFor();
      await dialog.getByRole('button', { name: '完成' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByText('版本 26.1.3 · /Applications/Codex.app').waitFor();
    },
  },
  {
    name: 'install: updating asks first; a cancelled download closes with its toast',
    async run({ page, origin }) {
      await page.goto(`${origin}/?demo=ready&page=install`);
      await waitScreen(page, 'main');
      await page.getByText('新版本 26.1.3', { exact: false }).waitFor();
      await page.getByRole('button', { name: '更新', exact: true }).first().click();
      const confirm = page.getByRole('dialog');
      await confirm.getByText('更新 Codex？').waitFor();
      await confirm.getByText('将先下载安装包并验证官方签名，验证通过后替换当前的 Codex。').waitFor();
      await confirm.getByRole('button', { name: '更新' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('正在下载 Codex').waitFor();
      await dialog.getByText('可随时取消，支持断点续传。').waitFor();
      await dialog.getByRole('button', { name: '取消下载' }).click();
      await page.getByRole('status').getByText('已取消下载，下次将从断点继续').waitFor();
      await dialog.waitFor({ state: 'detached' });
    },
  },
  ...billingTests,
  ...keyTests,
  ...workbenchTests,
];

tests.push(...claudeTests);
tests.push(...dataLayerTests);
tests.push(...scenarioTests);
