// The request log and the wallet: the fixture's log rows, totals, details and further pages; the
// wallet's figures, a top-up the site counts as paid after a few seconds, and redeem codes.

import { FIXTURE, expectedLogRow } from '../fixture';
import {
  check, click, clickText, fullText, hasText, nav, pageText, textElement, typeField, up, visibleAll, waitDialog,
  waitDialogGone, waitFor, waitToast,
} from '../dom';
import { radioGroup, radioStarting, radioText, radios, readState, valueAfter, waitState } from '../page';
import type { Step } from '../runner';

const L = FIXTURE.logs;
const W = FIXTURE.wallet;

const logRows = () => visibleAll('button[title="查看明细"]');
/** A log row's columns, each the texts of its lines joined by a blank. */
const columns = (row: Element) =>
  Array.from(row.children).map((col) =>
    Array.from(col.childNodes)
      .map((n) => (n.textContent ?? '').trim())
      .filter(Boolean)
      .join(' '),
  );
const totals = (t: { total: number; cost: string }) => `共 ${t.total} 次请求 · 合计 ${t.cost}`;

/** The label and value pairs of one section of the details dialog. */
function sectionRows(dialog: Element, title: string): [string, string][] {
  const section = up(textElement(title, dialog), (e) => !!e.querySelector('dt'));
  if (!section) return [];
  return visibleAll('dt', section).map((dt) => [fullText(dt), fullText(dt.nextElementSibling)]);
}

const balanceOf = async () => (await readState()).account?.balance ?? 0;

export const billingSteps: Step[] = [
  {
    label: '使用日志：记录、点开看明细、合计、加载更多、换时间范围',
    run: async () => {
      await nav('使用日志');
      await waitFor(`第一页 ${L.firstPage} 行`, () => logRows().length === L.firstPage, 30_000);
      await waitFor(`合计“${totals(L.today)}”`, () => hasText(totals(L.today)));
      // Once the filters know more than one key name, each row names its key under the time.
      await waitFor(`行里写着密钥 ${L.key}`, () => columns(logRows()[0])[0]?.endsWith(L.key));
      const rows = logRows();
      rows.forEach((row, i) => {
        const [when, ...shown] = columns(row);
        const wanted = expectedLogRow(i);
        check(shown.join(' ｜ ') === wanted.join(' ｜ '), `第 ${i + 1} 行应该是“${wanted.join(' ｜ ')}”，看到的是“${shown.join(' ｜ ')}”`);
        check(when.endsWith(L.key), `第 ${i + 1} 行的时间下面不是密钥 ${L.key}：${when}`);
      });
      const first = rows[0];
      const table = visibleAll('table[aria-label="使用日志"]')[0];
      check(!fullText(table).includes(L.ip), '列表里露出了 IP 地址');

      click(first);
      const dialog = await waitDialog('日志详情');
      for (const [title, wanted] of Object.entries(L.details)) {
        const shown = sectionRows(dialog, title);
        for (const [label, value] of wanted) {
          const got = shown.find(([l]) => l === label)?.[1];
          check(got === value, `明细“${title}”的“${label}”应该是“${value}”，看到的是“${got ?? '没有'}”`);
        }
      }
      const details = fullText(dialog);
      check(!/渠道|channel/i.test(details), `明细里说到了渠道：${pageText(dialog)}`);
      await clickText('关闭', { root: dialog });
      await waitDialogGone('日志详情');

      await clickText('加载更多');
      await waitFor(`全部 ${L.today.total} 行`, () => logRows().length === L.today.total, 30_000);
      click(radioStarting(radioGroup('时间范围'), '近 7 天') ?? first);
      await waitFor(`近 7 天的合计“${totals(L.week)}”`, () => hasText(totals(L.week)), 30_000);
      return `${totals(L.today)}，${L.firstPage} 行都对，第一行 ${columns(first).join(' ｜ ')}；近 7 天 ${totals(L.week)}`;
    },
  },
  {
    label: '钱包：余额、用量、充值信息',
    run: async () => {
      await nav('钱包');
      const balance = (await readState()).account?.balanceText ?? '—';
      await waitFor(`可用余额 ${balance}`, () => valueAfter('可用余额') === balance);
      await waitFor(`今日用量 ${W.today}`, () => valueAfter('今日用量') === W.today, 30_000);
      check(valueAfter('近 7 日用量') === W.week, `近 7 日用量应该是 ${W.week}，看到的是 ${valueAfter('近 7 日用量')}`);
      const amounts = await waitFor('充值数量', () => {
        const all = radios(radioGroup('充值数量')).map(radioText);
        return all.length ? all : null;
      }, 30_000);
      const missing = W.amounts.filter((a) => !amounts.some((t) => t === a || t.startsWith(`${a} `)));
      check(missing.length === 0, `充值数量缺少 ${missing.join('、')}：${amounts.join('、')}`);
      const methods = radios(radioGroup('支付方式')).map(radioText);
      check(methods.join(' ') === W.methods.join(' '), `支付方式应该是 ${W.methods.join('、')}，看到的是 ${methods.join('、')}`);
      return `余额 ${balance}，今日 ${W.today}，近 7 日 ${W.week}；数量 ${amounts.join('、')}；${methods.join('、')}`;
    },
  },
  {
    label: '钱包：选数量 → 网站报价 → 下单 → 到账后余额自己变（沙盒里不打开浏览器）',
    run: async () => {
      const before = await balanceOf();
      const pill = () => radioStarting(radioGroup('充值数量'), W.topUp.pill);
      const pay = () => visibleAll('button').find((b) => fullText(b) === '去支付') as HTMLButtonElement | undefined;
      const quoted = `应付 ${W.topUp.quote} 元`;

      click(await waitFor(`“${W.topUp.pill}”`, pill));
      await waitFor(`报价“${quoted}”`, () => hasText(quoted), 30_000);
      await typeField('其他数量', W.tooMuch.amount);
      await waitFor(`“${W.tooMuch.message}”`, () => hasText(W.tooMuch.message));
      check(pay()?.disabled, `数量 ${W.tooMuch.amount} 时“去支付”还能点`);
      click(await waitFor(`“${W.topUp.pill}”`, pill));
      await waitFor(`报价“${quoted}”`, () => hasText(quoted) && pay() && !pay()?.disabled, 30_000);

      await clickText('去支付');
      await waitFor('等待付款', () => hasText('沙盒模式：订单已创建，没有打开浏览器。'), 30_000);
      const after = await waitState(`余额增加 ${W.topUp.amount}`, (s) => (s.account?.balance ?? 0) >= before + W.topUp.amount - 0.005, 60_000);
      const record = await waitFor('第一条充值记录是这一笔', () => {
        const records = up(textElement('充值记录'), (e) => e.tagName === 'SECTION');
        const firstRow = records && visibleAll('li', records)[0];
        const text = firstRow ? fullText(firstRow) : '';
        return text.startsWith(W.topUp.pill) && text.includes('已到账') ? text : null;
      }, 30_000);
      return `${quoted}；余额 ${before} → ${after.account?.balance}；${record}`;
    },
  },
  {
    label: '钱包：兑换码',
    run: async () => {
      const before = await balanceOf();
      await typeField('兑换码', W.wrongCode);
      await clickText('兑换');
      const refused = await waitToast('兑换失败');
      await typeField('兑换码', W.code);
      await clickText('兑换');
      const said = await waitToast(`兑换成功，到账 $${W.codeAdds.toFixed(2)}`);
      const after = await waitState(`余额增加 ${W.codeAdds}`, (s) => Math.abs((s.account?.balance ?? 0) - before - W.codeAdds) < 0.005, 30_000);
      return `${refused}；${said}（余额 ${before} → ${after.account?.balance}）`;
    },
  },
];
