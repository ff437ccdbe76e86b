// The service status page as the workbench's status link opens it: the fixture's models grouped
// by vendor with their marks, the model in use tagged, the check history and uptime of four models
// exactly as the status page has them, and the filter of the models that need attention.

import { FIXTURE, STATUS_MODELS, expectedChecks } from '../fixture';
import { check, click, fullText, heading, must, nav, StepError, textElement, up, visibleAll, waitFor } from '../dom';
import { radioGroup, radioStarting } from '../page';
import type { Step } from '../runner';

const HISTORY = '[role="group"][aria-label^="最近 "]';

/** A model's row: the block around its id that holds its check history. */
const modelRow = (id: string) => up(textElement(id), (e) => !!e.querySelector(HISTORY));

const shownModels = () => STATUS_MODELS.filter((id) => modelRow(id));

/** What is wrong with one model's bars and uptime, or null. */
function historyProblem(fx: (typeof FIXTURE.status.compared)[number]): string | null {
  const row = modelRow(fx.id);
  if (!row) return `${fx.id} 不在状态页上`;
  const strip = row.querySelector(HISTORY);
  const bars = strip ? Array.from(strip.children) : [];
  const want = expectedChecks(fx);
  if (bars.length !== want.length) return `${fx.id} 有 ${bars.length} 次检测，应该是 ${want.length} 次`;
  for (let i = 0; i < want.length; i++) {
    const title = bars[i].getAttribute('title') ?? '';
    if (!title.endsWith(` · ${want[i]}`)) return `${fx.id} 的第 ${i + 1} 次检测是“${title}”，应该是“${want[i]}”`;
  }
  const label = `最近 ${want.length} 次检测，可用率 ${fx.uptime}`;
  if (strip?.getAttribute('aria-label') !== label) return `${fx.id} 的检测记录是“${strip?.getAttribute('aria-label')}”，应该是“${label}”`;
  if (!fullText(row).includes(fx.uptime)) return `${fx.id} 没有显示可用率 ${fx.uptime}`;
  return null;
}

export const statusSteps: Step[] = [
  {
    label: '服务状态（网站监控）',
    run: async () => {
      await nav('工作台');
      const link = await waitFor('工作台上的服务状态', () => visibleAll('[title="查看全部模型的状态"]')[0], 30_000);
      click(link);
      await waitFor('页面“服务状态”', () => heading() === '服务状态');
      const models = await waitFor(`至少 ${FIXTURE.status.minModels} 个模型`, () => {
        const shown = shownModels();
        return shown.length >= FIXTURE.status.minModels ? shown : null;
      }, 30_000);

      const groups = visibleAll('section[aria-label]').map((s) => s.getAttribute('aria-label') ?? '');
      check(groups.join(' ') === FIXTURE.status.groups.join(' '), `按厂商分组应该是 ${FIXTURE.status.groups.join('、')}，看到的是 ${groups.join('、')}`);
      const unmarked = models.filter((id) => !modelRow(id)?.querySelector('svg, img'));
      check(unmarked.length === 0, `没有厂商标志：${unmarked.join('、')}`);
      check(fullText(modelRow(FIXTURE.opus)).includes('正在使用'), `正在用的 ${FIXTURE.opus} 没有标“正在使用”`);
      for (const fx of FIXTURE.status.compared) {
        const problem = historyProblem(fx);
        if (problem) throw new StepError(problem);
      }

      const filter = radioGroup('显示哪些模型');
      click(must(radioStarting(filter, '需要关注'), '没有“需要关注”'));
      const attention = [...FIXTURE.status.attention].sort().join(' ');
      await waitFor(`“需要关注”只剩 ${FIXTURE.status.attention.join('、')}`, () => [...shownModels()].sort().join(' ') === attention);
      click(must(radioStarting(filter, '全部模型'), '没有“全部模型”'));
      await waitFor('“全部模型”又是全部', () => shownModels().length === models.length);
      return `${models.length} 个模型分 ${groups.length} 组，${FIXTURE.status.compared.length} 个的检测记录和可用率都对，需要关注的是 ${attention}`;
    },
  },
];
