// Claude Code from the workbench: no command-line tool in the sandbox, one-click setup that reuses
// the launcher's key, the ready view, and removing the configuration again.

import {
  check, click, clickText, factValue, fullText, must, nav, pageText, waitDialog, waitDialogGone, waitFor, waitOutcome,
} from '../dom';
import { claudePanel, panelHeading, radioGroup, radioStarting, waitCodexPanel } from '../page';
import type { Step } from '../runner';

const SETUP = '一键配置 Claude Code';

async function chooseTool(name: string): Promise<void> {
  const group = await waitFor('工具切换', () => radioGroup('工具'));
  click(must(radioStarting(group, name), `工具里没有 ${name}`));
}

export const claudeSteps: Step[] = [
  {
    label: 'Claude Code：在工作台里切换过去，一键配置、已就绪、移除（写的是沙盒里的设置文件）',
    run: async () => {
      await nav('工作台');
      await chooseTool('Claude Code');
      const panel = await waitFor('Claude Code 面板', claudePanel);
      await waitFor('“尚未配置”', () => panelHeading(panel) === '尚未配置', 30_000);
      check(factValue('Claude Code', panel) === '未检测到', `沙盒里不该找到 Claude Code：${factValue('Claude Code', panel)}`);

      await clickText('一键配置', { root: panel });
      const dialog = await waitDialog(SETUP);
      await clickText('保存并配置', { root: dialog, selector: 'button', limitMs: 30_000 });
      const done = await waitOutcome('配置完成', '配置未完成', 'Claude Code 没有配置好', 30_000);
      check(fullText(done).includes('密钥已复用'), `没有复用启动器的密钥：${pageText(done)}`);
      await clickText('完成', { root: done });
      await waitDialogGone('配置完成');

      await waitFor('“Claude Code 已就绪”', () => panelHeading(panel) === 'Claude Code 已就绪');
      const text = fullText(panel);
      const key = factValue('密钥', panel) ?? '';
      check(/[*•…]/.test(key), `密钥没有遮起来：${key}`);
      check(text.includes('重新打开 Claude Code 后生效'), `没有说重新打开 Claude Code 后生效：${pageText(panel)}`);
      check(/claude-\S+ · default/.test(text), `没有显示模型和分组：${pageText(panel)}`);
      const ready = pageText(panel, 200);

      await clickText('移除配置', { root: panel });
      const ask = await waitDialog('移除 Claude Code 的 Qiro 配置？');
      await clickText('移除', { root: ask });
      await waitFor('回到“尚未配置”', () => panelHeading(panel) === '尚未配置', 30_000);
      await chooseTool('Codex');
      await waitCodexPanel();
      return ready;
    },
  },
];
