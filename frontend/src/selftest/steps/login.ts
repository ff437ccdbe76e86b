// The log-in screen: it shows, it tells about a launcher update before anyone logs in, it refuses
// a wrong password with a message, and the right one leads to the workbench.

import { FIXTURE } from '../fixture';
import {
  alerts, check, click, clickText, dialogWith, factValue, field, findByText, fullText, heading, labelText, pageText,
  stays, typeInto, waitDialog, waitDialogGone, waitFor,
} from '../dom';
import { chosenRadio, radioGroup, readState } from '../page';
import type { Step } from '../runner';

const USER_FIELD = '用户名或邮箱';
const UPDATE_CHIP = '有新版本';
const UPDATE_DIALOG = '发现新版本';

const userField = () => waitFor('用户名输入框', () => field(USER_FIELD));
const passwordField = () => waitFor('密码输入框', () => field('密码'));

export const loginSteps: Step[] = [
  {
    label: '登录页出现',
    run: async () => {
      await userField();
      return `看到了“${USER_FIELD}”输入框`;
    },
  },
  {
    label: '还没登录，登录页上就有“有新版本”',
    when: (plan) => !!plan.updateTo,
    run: async ({ plan }) => {
      const version = plan.updateTo ?? '';
      const chip = await waitFor('登录页上的“有新版本”', () => findByText(UPDATE_CHIP), 30_000);
      const first = await waitDialog(UPDATE_DIALOG);
      check(fullText(first).includes(version), `更新对话框没有说到 ${version}：${pageText(first, 120)}`);
      await clickText('暂不更新', { root: first });
      await waitDialogGone(UPDATE_DIALOG);
      await stays(1500, () => (dialogWith(UPDATE_DIALOG) ? '关掉以后，更新对话框又自己打开了' : null));
      click(chip);
      const again = await waitDialog(UPDATE_DIALOG);
      await clickText('暂不更新', { root: again });
      await waitDialogGone(UPDATE_DIALOG);
      return `登录页有“${labelText(chip).trim()}”（${chip.title}），对话框自己打开过一次，关掉后没再打开，点提示又能打开`;
    },
  },
  {
    label: '密码填错有提示',
    run: async ({ plan }) => {
      typeInto(await userField(), plan.username);
      typeInto(await passwordField(), FIXTURE.wrongPassword);
      await clickText('继续');
      // The screen always holds its alert region; only a message in it counts.
      return waitFor('密码错误的提示', () => alerts()[0], 30_000);
    },
  },
  {
    label: '登录成功进入工作台',
    run: async ({ plan }) => {
      typeInto(await passwordField(), plan.password);
      await clickText('继续');
      await waitFor('工作台', () => heading() === '工作台', 30_000);
      const tool = await waitFor('选中的工具', () => chosenRadio(radioGroup('工具')));
      check(labelText(tool).trim() === 'Codex', `工作台选中的工具是“${labelText(tool).trim()}”，不是 Codex`);
      const state = await readState();
      const balance = state.account?.balanceText;
      check(balance, '登录后没有账户余额');
      await waitFor(`余额 ${balance}`, () => factValue('可用余额')?.includes(balance));
      return `进入了工作台，工具是 Codex，可用余额 ${balance}`;
    },
  },
];
