// The end of a run: the install page's cloud-drive row, switching Codex back to its official
// login, and logging out.

import { FIXTURE } from '../fixture';
import { check, click, clickText, field, findByText, fullText, labelText, nav, pageText, visibleAll, waitDialog, waitFor, waitToast } from '../dom';
import { panelHeading, rowOf, waitCodexPanel } from '../page';
import type { Step } from '../runner';

export const finishSteps: Step[] = [
  {
    label: '安装与更新里有网盘下载入口',
    when: (plan) => plan.expectMirror || plan.expectNoPackage,
    endsRun: (plan) => plan.expectNoPackage,
    run: async () => {
      await nav('安装与更新');
      const row = await waitFor('“网盘下载”', () => rowOf('网盘下载'), 30_000);
      const text = fullText(row);
      check(text.includes(FIXTURE.mirror.label), `“网盘下载”没有说是${FIXTURE.mirror.label}：${text}`);
      check(text.includes(`提取码 ${FIXTURE.mirror.code}`), `“网盘下载”没有提取码 ${FIXTURE.mirror.code}：${text}`);
      check(findByText('打开', 'button', row), '“网盘下载”没有“打开”');
      return pageText(row, 120);
    },
  },
  {
    label: '切换官方登录',
    run: async () => {
      await nav('配置与备份');
      await clickText('切换…');
      const ask = await waitDialog('切换为官方登录？');
      await clickText('切换', { root: ask });
      const said = await waitToast('已切换为官方登录');
      await nav('工作台');
      const panel = await waitCodexPanel();
      await waitFor('工作台回到“尚未配置”', () => panelHeading(panel) === '尚未配置');
      return `${said}；工作台：尚未配置`;
    },
  },
  {
    label: '退出登录',
    run: async ({ plan }) => {
      const menu = await waitFor('账户菜单', () => visibleAll('[aria-haspopup="menu"]')[0]);
      click(menu);
      const item = await waitFor('“退出登录”', () =>
        visibleAll('[role="menuitem"]').find((m) => labelText(m).trim() === '退出登录'),
      );
      click(item);
      const user = await waitFor('登录页', () => field('用户名或邮箱'), 30_000);
      // The launcher keeps the last user name (never the password) for the form.
      check(user.value === plan.username, `用户名没有保留：“${user.value}”`);
      check(field('密码')?.value === '', '密码框不是空的');
      return `回到了登录页，用户名仍是 ${plan.username}`;
    },
  },
];
