// The launcher's own update, seen from the main frame: the new version is offered on the install
// page, and "更新" either installs it (the launcher restarts as the new version, whose run reports
// the rest) or, for a tampered archive, is refused with the version unchanged.

import {
  alerts, check, clickText, dialogWith, failureText, findByText, fullText, nav, pageText, StepError, waitDialog,
  waitDialogGone, waitFor,
} from '../dom';
import { readState, rowOf } from '../page';
import type { Step } from '../runner';

const UPDATE_WAIT_MS = 180_000;

/** The install page's row of the launcher's own version, once it names `version` as new. */
const launcherRow = (version: string) => {
  const row = rowOf('当前版本');
  return row && fullText(row).includes(`新版本 ${version}`) ? row : null;
};

export const updateSteps: Step[] = [
  {
    label: '发现启动器有新版本',
    when: (plan) => !!plan.updateTo,
    run: async ({ plan }) => {
      const version = plan.updateTo ?? '';
      await waitFor('主界面的“有新版本”', () => findByText('有新版本'), 30_000);
      await nav('安装与更新');
      await waitFor('“Qiro 客户端”', () => findByText('Qiro 客户端', 'h2'));
      const row = await waitFor(`“Qiro 客户端”给出新版本 ${version}`, () => launcherRow(version));
      return pageText(row, 120);
    },
  },
  {
    label: (plan) =>
      plan.updateShouldFail ? '点更新：更新包被改过，应该验不过签名、不安装' : '点更新：下载 → 验签名 → 换掉程序',
    when: (plan) => !!plan.updateTo,
    endsRun: (plan) => !!plan.updateTo,
    run: async ({ plan }) => {
      const version = plan.updateTo ?? '';
      const before = (await readState()).version;
      const row = await waitFor(`“Qiro 客户端”给出新版本 ${version}`, () => launcherRow(version));
      await clickText('更新', { root: row });
      await clickText('现在更新', { root: await waitDialog('发现新版本') });
      const failed = () => dialogWith('更新未完成');
      if (!plan.updateShouldFail) {
        // A good update never comes back here: the launcher restarts as the new version.
        await waitFor(
          '更新后重新打开',
          () => {
            const d = failed();
            if (d) throw new StepError(`更新没有装上：${failureText(d)}`);
            return null;
          },
          UPDATE_WAIT_MS,
        );
      }
      const dialog = await waitFor('“更新未完成”', failed, UPDATE_WAIT_MS);
      const said = alerts(dialog)[0] ?? '';
      check(said.includes('没有通过签名验证'), `更新失败的说法不对：${said || pageText(dialog)}`);
      const after = (await readState()).version;
      check(after === before, `没装的更新却改了版本：${before} → ${after}`);
      await clickText('关闭', { root: dialog });
      await waitDialogGone('更新未完成');
      return `${said}（版本还是 ${after}）`;
    },
  },
];
