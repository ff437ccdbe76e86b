// The API keys page against the fake site, by keyboard: the world's own key shows its masked text
// without the direction control the site's text holds; create a key through the editor, to expire
// in 1 个月 (arrow keys, then Return in its name field), look at it in full, switch it off, save it unchanged, read the list afresh,
// then delete it; the list is read back from the back end each time, and after each action the
// focus stays on a control of the page. The key's name is as long as the editor takes and has no
// place to break: its row must still keep to the smallest window.
step('keys', async (t) => {
  const NAME = 'window-test-' + 'k'.repeat(38);
  const row = () => t.find('.key-row', NAME);
  const listed = async () => (await t.invoke('api_keys')).find((k) => k.name === NAME);
  const rowButton = (label) => t.button(label, row());
  // A dialog's title holding the name keeps its text inside the panel.
  const titleFits = (d) => {
    const title = d.querySelector('.dialog-title');
    const range = document.createRange();
    range.selectNodeContents(title);
    const text = range.getBoundingClientRect();
    return title.scrollWidth <= title.clientWidth && text.right <= d.getBoundingClientRect().right;
  };
  const editorOf = (title) => t.waitFor('the key editor', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes(title) && d.querySelector('input[placeholder="例如：脚本专用"]') ? d : null;
  });

  await t.nav('API 密钥');
  await t.waitFor('the key list to load', () => {
    const b = t.button('新建密钥');
    return b && !b.disabled;
  });
  // The site lists the world's own key masked, a right-to-left override among its last four
  // characters: the row shows the masked key without it, which would turn "abc" around.
  const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  const turned = t.find('.key-row', '旧脚本');
  const turnedHint = turned && turned.querySelector('.key-hint').textContent;
  t.expect(turnedHint === 'sk-olds…abc', 'the masked key of 旧脚本 shows as ' + JSON.stringify(turnedHint));
  t.expect(!controls.test(t.textOf(document.querySelector('.key-list'))), 'the key list shows a direction control');
  await t.pressOn(t.button('新建密钥'));
  const editor = await editorOf('新建密钥');
  const nameField = editor.querySelector('input[placeholder="例如：脚本专用"]');
  await t.focusLands('the name field', (el) => el === nameField);
  await t.type(nameField, NAME);
  await t.waitFor('the first group', () => t.textOf(editor.querySelector('.select-trigger')).includes('default'));
  // 1 个月 by the arrow keys from the checked choice, then Return in the name field.
  const expiry = editor.querySelector('[role="radiogroup"][aria-label="过期时间"]');
  await t.pressOn(expiry.querySelector('[role="radio"][aria-checked="true"]'), 'Right Right Right');
  await t.focusLands('1 个月', (el) => t.textOf(el) === '1 个月' && el.getAttribute('aria-checked') === 'true');
  await t.picture('keys-editor');
  const beforeSend = new Date();
  await t.pressOn(nameField);
  await t.waitFor('the new key in the list', row);
  const afterSend = new Date();
  await t.focusLands('新建密钥', (el) => t.textOf(el) === '新建密钥');
  let key = await listed();
  t.expect(key && key.status === 'enabled' && key.group === 'default', 'the created key is not listed as enabled');
  // One calendar month after the moment it was sent, at the same local time (the last day of a
  // shorter month), to the second.
  const monthLater = (d) => {
    const last = new Date(d.getFullYear(), d.getMonth() + 2, 0).getDate();
    return Math.floor(new Date(d.getFullYear(), d.getMonth() + 1, Math.min(d.getDate(), last),
      d.getHours(), d.getMinutes(), d.getSeconds()).getTime() / 1000);
  };
  t.fact('expiresAt', key.expiresAt);
  t.expect(key.expiresAt >= monthLater(beforeSend) && key.expiresAt <= monthLater(afterSend),
    'the key chosen to expire in 1 个月 expires at ' + new Date(key.expiresAt * 1000).toString());
  t.fact('created', key.id);

  await t.windowSize(820, 620);
  const view = document.querySelector('.view');
  t.expect(view.scrollWidth <= view.clientWidth + 1 && document.documentElement.scrollWidth <= window.innerWidth,
    'the key list scrolls sideways at 820×620 with a long key name');
  const actions = row().querySelector('.key-actions').getBoundingClientRect();
  t.expect(actions.right <= view.getBoundingClientRect().right, 'the key\'s buttons leave the window at 820×620');
  await t.picture('keys-narrow');
  // The key in full, and Return on 关闭 back to the row's 查看.
  const show = rowButton('查看');
  await t.pressOn(show);
  const reveal = await t.waitFor('the reveal dialog', () => t.dialog() && t.find('[aria-label="完整的密钥"]', 'sk-', t.dialog()) && t.dialog());
  const revealMissed = await t.tabWalk(reveal);
  t.expect(!revealMissed.length, 'Tab does not reach in the reveal dialog: ' + revealMissed.join(', '));
  t.expect(titleFits(reveal), 'the key\'s name leaves the reveal dialog');
  await t.picture('keys-reveal-narrow');
  await t.windowSize(960, 640);
  await t.picture('keys-reveal');
  await t.pressOn(t.button('关闭', reveal));
  await t.waitFor('the reveal dialog to close', () => !t.dialog());
  await t.focusLands('the row\'s 查看', (el) => el === show);

  await t.pressOn(rowButton('停用'));
  await t.waitFor('the disabled tag', () => row() && t.find('.tag-warn', '已停用', row()));
  await t.focusLands('the row\'s 启用', (el) => el === rowButton('启用'));
  key = await listed();
  t.expect(key && key.status === 'disabled', 'the key was not switched off on the site');
  await t.picture('keys-disabled');

  const edit = rowButton('编辑');
  await t.pressOn(edit);
  const changer = await editorOf('编辑');
  await t.focusLands('the name field', (el) => el === changer.querySelector('input[placeholder="例如：脚本专用"]'));
  await t.press('Return');
  await t.waitFor('the saved toast', () => t.find('.toast', '已保存'));
  await t.waitFor('the editor to close', () => !t.dialog());
  await t.focusLands('the row\'s 编辑', (el) => el === rowButton('编辑'));

  const refresh = t.button('刷新');
  let read = false;
  const busy = new MutationObserver(() => { read = read || refresh.hasAttribute('aria-busy'); });
  busy.observe(refresh, { attributes: true });
  await t.pressOn(refresh);
  await t.waitFor('the list read afresh', () => read && !refresh.hasAttribute('aria-busy'));
  busy.disconnect();
  await t.focusLands('刷新', (el) => el === refresh);

  await t.pressOn(rowButton('删除'));
  const confirm = await t.waitFor('the delete confirmation', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes('删除“' + NAME + '”？') ? d : null;
  });
  t.expect(titleFits(confirm), 'the key\'s name leaves the delete confirmation');
  await t.picture('keys-delete');
  await t.windowSize(820, 620);
  await t.picture('keys-delete-narrow');
  await t.windowSize(960, 640);
  await t.pressOn(t.button('删除', confirm));
  await t.waitFor('the key to leave the list', () => !row() && !t.dialog());
  t.fact('focusAfterDelete', t.textOf(await t.focusLands('a control of the page', (el) => !!el.closest('.view'))));
  t.expect(!(await listed()), 'the deleted key is still on the site');
  t.fact('deleted', true);
});
