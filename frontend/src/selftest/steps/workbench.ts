// The workbench's Codex side: the one-click dialog reads groups and models and configures Codex in
// three steps, the panel turns ready, Codex starts (in the sandbox only as a drill), and a Claude
// model is configured through the local bridge.

import { FIXTURE } from '../fixture';
import {
  alerts, check, click, clickText, dialogWith, findByText, fullText, labelText, nav, pageText, sleep, StepError,
  toastText, visibleAll, waitDialog, waitDialogGone, waitEnabled, waitFor,
} from '../dom';
import { panelHeading, waitCodexPanel } from '../page';
import type { Step } from '../runner';

const ONE_CLICK = '一键配置 Codex';
const DONE = '配置完成';

/** The value a select of the dialog shows (its trigger is labelled like the field). */
const selectValue = (root: Element, label: string) => {
  const trigger = visibleAll(`[aria-label="${label}"]`, root)[0];
  return trigger ? fullText(trigger) : '';
};

async function openOneClick(): Promise<HTMLElement> {
  const open = dialogWith(ONE_CLICK);
  if (open) return open;
  await nav('工作台');
  await clickText('一键配置', { root: await waitCodexPanel() });
  return waitDialog(ONE_CLICK);
}

const saveButton = (dialog: Element) => waitEnabled('保存并配置', { root: dialog, selector: 'button', limitMs: 30_000 });

/** Saves the dialog's choice and waits for the three steps to finish. */
async function configure(dialog: HTMLElement): Promise<HTMLElement> {
  click(await saveButton(dialog));
  return waitFor(
    `“${DONE}”`,
    () => {
      const done = dialogWith(DONE);
      if (done) return done;
      const said = alerts(dialog)[0];
      if (said && dialog.isConnected) throw new StepError(`一键配置没有完成：${said}`);
      return null;
    },
    30_000,
  );
}

/** The notice an action brings up (a new one, not the one already showing). */
async function noticeAfter(action: () => Promise<unknown>): Promise<string> {
  const before = toastText();
  await action();
  return waitFor('操作后的提示', () => {
    const now = toastText();
    return now && now !== before ? now : null;
  });
}

export const workbenchSteps: Step[] = [
  {
    label: '打开一键配置并读到分组和模型',
    run: async () => {
      // Right after an install the dialog is on its way.
      await sleep(500);
      const dialog = await openOneClick();
      await saveButton(dialog);
      return `分组 ${selectValue(dialog, '分组')}，模型 ${selectValue(dialog, '模型')}`;
    },
  },
  {
    label: '一键配置三步走完',
    run: async ({ plan }) => {
      const dialog = await waitDialog(ONE_CLICK);
      const done = await configure(dialog);
      const marks = visibleAll('[aria-label="通过"]', done).length;
      check(marks === 3, `三步里只有 ${marks} 步打了勾：${pageText(done)}`);
      const text = fullText(done);
      const restart = text.includes('重启 Codex');
      if (plan.expectRestart) {
        check(restart && text.includes('重启后新配置生效'), `Codex 在运行，结果却没提重启：${pageText(done)}`);
      } else {
        check(!restart, `Codex 没在运行，结果却提到重启：${pageText(done)}`);
      }
      const detail = pageText(done, 200);
      await clickText('完成', { root: done });
      await waitDialogGone(DONE);
      return detail;
    },
  },
  {
    label: '工作台显示已就绪',
    run: async () => {
      await nav('工作台');
      const panel = await waitCodexPanel();
      await waitFor('“已就绪”', () => panelHeading(panel).includes('已就绪'));
      return pageText(panel, 160);
    },
  },
  {
    label: '工作台提示重启，点“重启 Codex”（沙盒里只是演练）',
    when: (plan) => plan.expectRestart,
    run: async () => {
      const panel = await waitCodexPanel();
      await waitFor('“重启 Codex 后生效”', () => fullText(panel).includes('重启 Codex 后生效'));
      const said = await noticeAfter(() => clickText('重启 Codex', { root: panel }));
      check(said.includes('没有真的重启'), `点“重启 Codex”后的提示不对：${said}`);
      await waitFor('按钮回到“启动 Codex”', () => findByText('启动 Codex', 'button', panel));
      return said;
    },
  },
  {
    label: '点启动 Codex（沙盒里不会真的启动）',
    run: async () => {
      const panel = await waitCodexPanel();
      return noticeAfter(() => clickText('启动 Codex', { root: panel }));
    },
  },
  {
    label: 'Codex 里用 Claude 模型：一键配置选 Claude → 启用本机转换',
    run: async () => {
      await nav('工作台');
      const panel = await waitCodexPanel();
      await clickText('一键配置', { root: panel });
      const dialog = await waitDialog(ONE_CLICK);
      const tabs = await waitFor(
        '模型厂商',
        () => {
          const list = visibleAll('[role="tablist"][aria-label="模型厂商"]', dialog)[0];
          const all = list ? visibleAll('[role="tab"]', list) : [];
          return all.length > 1 ? all : null;
        },
        30_000,
      );
      const vendors = tabs.map((t) => labelText(t).trim());
      check(vendors[0] === 'GPT', `厂商不是从 GPT 开始：${vendors.join('、')}`);
      const unmarked = tabs.filter((t) => !t.querySelector('svg, img'));
      check(unmarked.length === 0, `厂商没有标志：${unmarked.map((t) => labelText(t).trim()).join('、')}`);
      const claude = tabs.find((t) => labelText(t).trim() === 'Claude');
      check(claude, `没有 Claude：${vendors.join('、')}`);
      click(claude);
      await waitFor(`预选 ${FIXTURE.sonnet}`, () => selectValue(dialog, '模型').split(' ')[0] === FIXTURE.sonnet);

      click(visibleAll('[aria-label="模型"]', dialog)[0]);
      const options = await waitFor('模型列表', () => {
        const all = visibleAll('[role="option"]');
        return all.length ? all : null;
      });
      const listed = options.map((o) => FIXTURE.claudeModels.find((id) => fullText(o).startsWith(id)) ?? fullText(o));
      check(
        listed.join(' ') === FIXTURE.claudeModels.join(' '),
        `Claude 的模型应该正好是 ${FIXTURE.claudeModels.join('、')}，看到的是 ${listed.join('、')}`,
      );
      click(options[listed.indexOf(FIXTURE.opus)]);
      await waitFor(`选中 ${FIXTURE.opus}`, () => selectValue(dialog, '模型').split(' ')[0] === FIXTURE.opus);
      await waitFor('“经本机转换使用”', () => fullText(dialog).includes('经本机转换使用'));

      const done = await configure(dialog);
      check(fullText(done).includes('已启用本机转换'), `结果没说已启用本机转换：${pageText(done)}`);
      await clickText('完成', { root: done });
      await waitDialogGone(DONE);
      await waitFor('“本机转换运行中”', () => fullText(panel).includes('本机转换运行中'));
      check(fullText(panel).includes(FIXTURE.opus), `工作台没有显示模型 ${FIXTURE.opus}`);
      const said = alerts(panel);
      check(said.length === 0, `工作台有警告：${said.join('；')}`);
      return pageText(panel, 160);
    },
  },
];
