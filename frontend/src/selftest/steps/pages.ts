// The diagnosis, the announcements, the model market and the support page.

import { FIXTURE } from '../fixture';
import {
  check, click, clickText, enabled, findByText, fullText, hasText, labelText, nav, pageText, typeField, visibleAll,
  waitFor, waitToast,
} from '../dom';
import type { Step } from '../runner';

const TABLE_SUFFIX = ' 的模型和价格';

const marketTables = () => visibleAll<HTMLTableElement>(`table[aria-label$="${TABLE_SUFFIX}"]`);
const vendorOf = (table: Element) => (table.getAttribute('aria-label') ?? '').slice(0, -TABLE_SUFFIX.length);
const modelRows = () => visibleAll<HTMLTableRowElement>('tr[aria-expanded]');
/** A model's id: the first thing of its first cell (the tag of the model in use may follow). */
const rowId = (row: Element) => {
  const cell = visibleAll('td', row)[0];
  // The id is the cell's monospaced text; a tag such as "正在使用" may sit beside it.
  return fullText(cell?.querySelector('.mono') ?? cell?.firstElementChild ?? cell ?? null);
};
const marketRow = (id: string) => modelRows().find((r) => rowId(r) === id) ?? null;
const tierTable = () => visibleAll('table[aria-label="分段计价"]')[0] ?? null;

export const pageSteps: Step[] = [
  {
    label: '诊断',
    run: async () => {
      await nav('诊断与修复');
      await clickText('开始诊断');
      // Finished: the button reads "重新诊断" again and the summary shows.
      const summary = await waitFor(
        '诊断结果',
        () => enabled(findByText('重新诊断', 'button')) && fullText().match(/全部通过|\d+ 项需要处理/)?.[0],
        60_000,
      );
      const list = visibleAll('[aria-label="诊断结果"]')[0];
      check(list, '没有诊断结果的列表');
      check(fullText(list).includes('本机转换运行中'), `诊断没有说到本机转换运行中：${pageText(list)}`);
      return `${summary}；${pageText(list, 160)}`;
    },
  },
  {
    label: '公告',
    run: async () => {
      await nav('公告');
      await waitFor(`公告“${FIXTURE.announcement}”`, () => hasText(FIXTURE.announcement), 30_000);
      return pageText(visibleAll('main, .view, section')[0] ?? document.body, 120);
    },
  },
  {
    label: '模型广场：按厂商分开、最新款在上、四个价、点开看明细、搜索',
    run: async () => {
      const m = FIXTURE.market;
      await nav('模型广场');
      await waitFor('价格表', () => marketTables().length > 0, 30_000);
      const tables = marketTables();
      const vendors = tables.map(vendorOf);
      check(vendors.join(' ') === m.vendors.join(' '), `厂商应该是 ${m.vendors.join('、')}，看到的是 ${vendors.join('、')}`);
      for (const t of tables) {
        const heads = visibleAll('thead th', t).map((h) => fullText(h));
        const missing = m.columns.filter((c) => !heads.includes(c));
        check(missing.length === 0, `${vendorOf(t)} 的价格表缺少 ${missing.join('、')}`);
      }
      check(hasText(`共 ${m.modelCount} 个模型`), `模型总数不是 ${m.modelCount}`);

      const anthropic = tables.find((t) => vendorOf(t) === 'Anthropic');
      const claudeIds = modelRows().filter((r) => anthropic?.contains(r)).map(rowId);
      check(claudeIds.join(' ') === FIXTURE.claudeModels.join(' '), `Anthropic 的模型应该按 ${FIXTURE.claudeModels.join('、')} 排，看到的是 ${claudeIds.join('、')}`);
      for (const [id, prices] of Object.entries(m.prices)) {
        const row = marketRow(id);
        check(row, `价格表里没有 ${id}`);
        const cells = visibleAll('td', row).slice(1, 1 + prices.length).map((c) => fullText(c));
        check(cells.join(' ') === prices.join(' '), `${id} 的四个价应该是 ${prices.join(' ')}，看到的是 ${cells.join(' ')}`);
      }
      const perCall = marketRow(m.perCall.id);
      check(perCall && fullText(perCall).includes('按次计费') && fullText(perCall).includes(m.perCall.price), `${m.perCall.id} 没有显示按次计费 ${m.perCall.price}`);
      check(fullText(marketRow(FIXTURE.opus)).includes('正在使用'), `正在用的 ${FIXTURE.opus} 没有标“正在使用”`);

      const tiered = marketRow(m.tiered);
      check(tiered, `价格表里没有 ${m.tiered}`);
      check(!tierTable(), '没点开就显示了分段计价');
      click(tiered);
      const tiers = await waitFor('分段计价', tierTable);
      const labels = visibleAll('th', tiers).map((h) => fullText(h));
      check(labels.join(' ') === m.tiers.join(' '), `分段应该是 ${m.tiers.join('、')}，看到的是 ${labels.join('、')}`);
      check(hasText('计费方式'), '点开后没有计费方式');
      click(tiered);
      await waitFor('分段计价收起', () => !tierTable());

      click(visibleAll('[role="tab"]').find((t) => labelText(t).trim().startsWith('Anthropic')) ?? tables[0]);
      await waitFor('只剩 Anthropic', () => marketTables().map(vendorOf).join(' ') === 'Anthropic');
      click(visibleAll('[role="tab"]').find((t) => labelText(t).trim().startsWith('全部')) ?? tables[0]);
      await waitFor('厂商全部回来', () => marketTables().length === m.vendors.length);

      await typeField('搜索模型', m.search);
      await waitFor(`搜索 ${m.search}`, () => modelRows().map(rowId).join(' ') === FIXTURE.claudeModels.join(' '));
      const narrowed = `${FIXTURE.claudeModels.length} / ${m.modelCount} 个模型`;
      check(hasText(narrowed), `搜索后没有显示“${narrowed}”`);
      await typeField('搜索模型', '');
      await waitFor('搜索清空', () => modelRows().length === m.modelCount);
      return `${vendors.join('、')} 共 ${m.modelCount} 个模型，价格、分段、按次计费、正在使用、厂商筛选和搜索都对`;
    },
  },
  {
    label: '客服支持：官方群的二维码和一键加群',
    run: async () => {
      await nav('客服支持');
      await waitFor(`“${FIXTURE.community}”`, () => hasText(FIXTURE.community), 30_000);
      const qr = await waitFor('加群二维码', () => visibleAll(`[aria-label="${FIXTURE.community}的加群二维码"]`)[0]);
      check(qr.querySelector('rect, path'), '二维码没有画出来');
      await clickText('一键加群');
      const said = await waitToast('没有真的打开浏览器');
      return `${FIXTURE.community} 的二维码画出来了；一键加群：${said}`;
    },
  },
];
