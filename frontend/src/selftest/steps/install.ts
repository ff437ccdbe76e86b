// Codex not yet installed: the workbench offers what the machine has (a download, a package, or
// only the cloud-drive mirror), and the install runs from the workbench to "Codex 已安装".

import { FIXTURE } from '../fixture';
import {
  check, CLICKABLE, clickText, dialogWith, fullText, labelText, nav, pageText, visibleAll, waitFor, waitOutcome,
} from '../dom';
import { infoLine, SEP } from '../lines';
import { panelHeading, waitCodexPanel } from '../page';
import type { Step } from '../runner';

const DOWNLOAD_WAIT_MS = 900_000;
const INSTALL_WAIT_MS = 300_000;

const buttonLabels = (root: Element) => visibleAll(CLICKABLE, root).map((b) => labelText(b).trim());

/** The workbench's Codex panel once it says Codex is not installed. */
async function notInstalledPanel(): Promise<HTMLElement> {
  await nav('工作台');
  const panel = await waitCodexPanel();
  await waitFor('“尚未安装”', () => panelHeading(panel).includes('尚未安装'), 30_000);
  return panel;
}

const installButton = (download: boolean) => (download ? '下载并安装' : '安装 Codex');

export const installSteps: Step[] = [
  {
    label: '没装 Codex、手头也没有安装包：工作台给出网盘下载',
    when: (plan) => plan.expectNoPackage,
    run: async () => {
      const panel = await notInstalledPanel();
      await waitFor('“下载安装包”', () => buttonLabels(panel).includes('下载安装包'), 30_000);
      const labels = buttonLabels(panel);
      check(labels.includes('选择安装包'), `没有“选择安装包”：${labels.join('、')}`);
      check(!labels.includes('安装 Codex'), '没有安装包，却给出了“安装 Codex”');
      check(fullText(panel).includes(FIXTURE.mirror.code), `没有显示网盘的提取码 ${FIXTURE.mirror.code}`);
      return pageText(panel, 160);
    },
  },
  {
    label: (plan) => (plan.expectDownload ? '没装 Codex：工作台给出在线下载' : '没装 Codex：工作台找到了安装包'),
    when: (plan) => plan.expectInstall,
    run: async ({ plan }) => {
      const panel = await notInstalledPanel();
      const wanted = installButton(plan.expectDownload);
      await waitFor(`“${wanted}”`, () => buttonLabels(panel).includes(wanted), 30_000);
      return pageText(panel, 160);
    },
  },
  {
    label: (plan) =>
      plan.expectDownload
        ? '点“下载并安装”：下载 → 解开 → 验证是 OpenAI 原版 → 装好'
        : '点“安装 Codex”：解开 → 验证是 OpenAI 原版 → 装好',
    when: (plan) => plan.expectInstall,
    run: async ({ plan, report }) => {
      const panel = await waitCodexPanel();
      await clickText(installButton(plan.expectDownload), { root: panel });
      let progressSeen = false;
      const done = await waitOutcome(
        'Codex 已安装',
        '未完成',
        '安装没有完成',
        plan.expectDownload ? DOWNLOAD_WAIT_MS : INSTALL_WAIT_MS,
        () => {
          const running = dialogWith('Codex');
          const note = running && visibleAll('li', running).map((li) => fullText(li).match(/\d+% · .*/)?.[0]).find(Boolean);
          if (plan.expectDownload && note && !progressSeen) {
            progressSeen = true;
            void report(infoLine(`下载中看到的进度${SEP}${note}`));
          }
        },
      );
      const text = fullText(done);
      check(text.includes('OpenAI 原版'), `装好了，却没说验证是 OpenAI 原版：${pageText(done)}`);
      if (plan.expectDownload) {
        const step = visibleAll('li', done).find((li) => fullText(li).includes('下载安装包'));
        check(step?.querySelector('[aria-label="通过"]'), `下载那一步没有完成：${pageText(done)}`);
      }
      const detail = pageText(done, 200);
      await clickText('一键配置', { root: done });
      return detail;
    },
  },
];
