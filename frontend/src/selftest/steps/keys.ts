// The API keys page: the launcher's own key, no full key in the list, a new key through the editor
// (refused quota and IP entries first), editing it back, revealing, switching off and on, the
// questions before touching the key in use, and deleting.

import { FIXTURE } from '../fixture';
import {
  alerts, check, click, clickText, dialogWith, enabled, field, findByText, fullText, labelText, nav, pageText,
  typeField, typeInto, visibleAll, waitDialog, waitDialogGone, waitFor, waitToast,
} from '../dom';
import { chosenRadio, radioGroup, radioStarting, radioText } from '../page';
import type { Step } from '../runner';

const K = FIXTURE.keys;
const IN_USE = 'Codex 正在使用';

const keyRows = () => visibleAll('[aria-label="密钥列表"] > li');
const keyRow = (name: string) =>
  keyRows().find((r) => visibleAll('strong', r).some((s) => fullText(s) === name)) ?? null;
const inUseRow = () => keyRows().find((r) => fullText(r).includes(IN_USE)) ?? null;
const listText = () => fullText(visibleAll('[aria-label="密钥列表"]')[0] ?? null);

/** Clicks one of a row's buttons ("查看", "编辑", "停用", "启用", "删除"). */
async function rowAction(row: () => HTMLElement | null, action: string): Promise<void> {
  const el = await waitFor(`“${action}”`, () => {
    const r = row();
    const b = r && visibleAll('button', r).find((x) => labelText(x).trim() === action);
    return enabled(b ?? null) ? b : null;
  });
  click(el!);
}

/** Opens a key with "查看" and answers the full key the dialog shows. */
async function reveal(row: () => HTMLElement | null, title: string): Promise<string> {
  await rowAction(row, '查看');
  const dialog = await waitDialog(title);
  const key = await waitFor('完整的密钥', () => fullText(visibleAll('[aria-label="完整的密钥"]', dialog)[0] ?? null));
  check(findByText('复制', 'button', dialog), '查看密钥的对话框里没有“复制”');
  await clickText('关闭', { root: dialog });
  await waitFor('查看密钥的对话框关上', () => !visibleAll('[aria-label="完整的密钥"]').length);
  return key;
}

/** The check box of a model in the editor's model limits. */
const limitBox = (dialog: Element, id: string) =>
  visibleAll('label', dialog).find((l) => fullText(l) === id)?.querySelector<HTMLInputElement>('input[type="checkbox"]') ?? null;

const editorSwitch = (dialog: Element, label: string) =>
  visibleAll(`[role="switch"][aria-label="${label}"]`, dialog)[0] ?? null;

export const keySteps: Step[] = [
  {
    label: 'API 密钥：列表、新建（过期时间、额度、模型限制、IP 白名单）、编辑、查看、停用启用、删除',
    run: async () => {
      await nav('API 密钥');
      const own = await waitFor(`“${IN_USE}”的密钥`, inUseRow, 30_000);
      for (const word of ['不限额度', '永不过期']) {
        check(fullText(own).includes(word), `Codex 正在用的密钥没有“${word}”：${pageText(own, 160)}`);
      }
      const ownName = fullText(visibleAll('strong', own)[0] ?? null);
      const ownKey = await reveal(inUseRow, ownName);
      check(ownKey !== '' && !listText().includes(ownKey), '列表里露出了完整的密钥');

      // A new key: a quota the page refuses, an IP entry the launcher refuses, then good ones.
      await clickText('新建密钥');
      const editor = await waitDialog('新建密钥');
      await typeField('名称', K.name, editor);
      click(await waitFor('“不限额度”开关', () => editorSwitch(editor, '不限额度')));
      await waitFor('“不限额度”关上', () => editorSwitch(editor, '不限额度')?.getAttribute('aria-checked') === 'false');
      await typeField('额度', K.badAmount, editor);
      await waitFor('额度的错误', () => fullText(editor).includes('最多两位小数'));
      check(!enabled(findByText('创建', 'button', editor)), `额度 ${K.badAmount} 时“创建”还能点`);
      await typeField('额度', K.amount, editor);
      click(await waitFor(`过期时间“${K.expiry}”`, () => radioStarting(radioGroup('过期时间', editor), K.expiry)));
      await clickText('高级设置', { root: editor });
      click(await waitFor(`模型限制“${K.limit}”`, () => limitBox(editor, K.limit)));
      await waitFor('“已选 1 个”', () => fullText(editor).includes('已选 1 个'));
      await typeField('IP 白名单', K.badIps, editor);
      await clickText('创建', { root: editor });
      const refused = await waitFor('IP 的错误', () => alerts(editor).find((a) => a.includes('格式不正确')));
      await typeField('IP 白名单', K.ips, editor);
      await clickText('创建', { root: editor });
      await waitToast('已创建');
      await waitDialogGone('新建密钥');
      const created = await waitFor(`新密钥“${K.name}”`, () => keyRow(K.name));
      for (const word of [K.remaining, ' 到期', '限 1 个模型', 'IP 白名单 2 条']) {
        check(fullText(created).includes(word), `新密钥没有“${word}”：${pageText(created, 160)}`);
      }

      // Editing shows what was saved; saving the reset settings takes them.
      await rowAction(() => keyRow(K.name), '编辑');
      const edit = await waitDialog('编辑密钥');
      check((field('名称', edit)?.value ?? '') === K.name, '编辑时名称不对');
      check((field('剩余额度', edit)?.value ?? '') === K.amount, `编辑时额度不是 ${K.amount}`);
      const expiry = radioGroup('过期时间', edit);
      check(radioText(chosenRadio(expiry) ?? edit) === '自定义' && field('自定义过期时间', edit)?.value, '编辑时没有显示保存的过期时间');
      const ips = await waitFor('IP 白名单', () => field('IP 白名单', edit));
      check(ips.value.split(/\s+/).join(' ') === K.ips.split(/\s+/).join(' '), `编辑时 IP 白名单是“${ips.value}”`);
      await waitFor(`编辑时模型限制是 ${K.limit}`, () => limitBox(edit, K.limit)?.checked && fullText(edit).includes('已选 1 个'));
      // Back to no limits at all.
      click(radioStarting(expiry, '永不过期') ?? edit);
      click(await waitFor('“不限额度”开关', () => editorSwitch(edit, '不限额度')));
      await clickText('清空', { root: edit });
      typeInto(ips, '');
      await clickText('保存', { root: edit });
      await waitToast('已保存');
      await waitDialogGone('编辑密钥');
      await waitFor('改回不限额度、永不过期、没有限制', () => {
        const text = fullText(keyRow(K.name));
        return ['不限额度', '永不过期'].every((w) => text.includes(w)) && !/限 \d+ 个模型|IP 白名单/.test(text);
      });

      const newKey = await reveal(() => keyRow(K.name), K.name);
      check(!listText().includes(newKey), '列表里露出了完整的密钥');

      await rowAction(() => keyRow(K.name), '停用');
      await waitToast('已停用');
      await waitFor('“已停用”', () => fullText(keyRow(K.name)).includes('已停用'));
      await rowAction(() => keyRow(K.name), '启用');
      await waitToast('已启用');
      await waitFor('重新启用', () => !fullText(keyRow(K.name)).includes('已停用'));

      // The key Codex uses is only switched off after a question; "取消" keeps it.
      await rowAction(inUseRow, '停用');
      const ask = await waitDialog('停用 Codex 正在使用的密钥？');
      check(fullText(ask).includes('Codex 将无法连接'), `停用前的提问不对：${pageText(ask)}`);
      await clickText('取消', { root: ask });
      await waitDialogGone('停用 Codex 正在使用的密钥？');
      check(!fullText(inUseRow()).includes('已停用'), '取消后 Codex 正在用的密钥还是被停用了');

      await rowAction(() => keyRow(K.name), '删除');
      const title = `删除“${K.name}”？`;
      const sure = await waitDialog(title);
      check(fullText(sure).includes('无法恢复'), `删除前的提问不对：${pageText(sure)}`);
      await clickText('删除', { root: sure });
      await waitToast('已删除');
      await waitFor('新密钥从列表里消失', () => !keyRow(K.name));
      check(!dialogWith(title), '删除后提问还开着');
      return `Codex 的密钥“${ownName}”不限额度、永不过期；${refused}；新建、编辑、查看、停用启用、删除都对`;
    },
  },
];
