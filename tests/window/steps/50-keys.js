// The API keys page against the fake site: create a key through the editor, switch it off, then
// delete it, each time reading the list back from the back end. The key's name is as long as the
// editor takes and has no place to break: its row must still keep to the smallest window.
step('keys', async (t) => {
  const NAME = 'window-test-' + 'k'.repeat(38);
  const row = () => t.find('.key-row', NAME);
  const listed = async () => (await t.invoke('api_keys')).find((k) => k.name === NAME);

  await t.nav('API 密钥');
  await t.waitFor('the key list to load', () => {
    const b = t.button('新建密钥');
    return b && !b.disabled;
  });
  await t.click('新建密钥');
  const editor = await t.waitFor('the key editor', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes('新建密钥') ? d : null;
  });
  await t.type(await t.waitFor('the name field', () => editor.querySelector('input[placeholder="例如：脚本专用"]')), NAME);
  await t.waitFor('the first group', () => t.textOf(editor.querySelector('.select-trigger')).includes('default'));
  await t.click('创建', editor);
  await t.waitFor('the new key in the list', row);
  let key = await listed();
  t.expect(key && key.status === 'enabled' && key.group === 'default', 'the created key is not listed as enabled');
  t.fact('created', key.id);

  await t.windowSize(820, 620);
  const view = document.querySelector('.view');
  t.expect(view.scrollWidth <= view.clientWidth + 1 && document.documentElement.scrollWidth <= window.innerWidth,
    'the key list scrolls sideways at 820×620 with a long key name');
  const actions = row().querySelector('.key-actions').getBoundingClientRect();
  t.expect(actions.right <= view.getBoundingClientRect().right, 'the key\'s buttons leave the window at 820×620');
  await t.picture('keys-narrow');
  await t.windowSize(960, 640);

  await t.click('停用', row());
  await t.waitFor('the disabled tag', () => row() && t.find('.tag-warn', '已停用', row()));
  key = await listed();
  t.expect(key && key.status === 'disabled', 'the key was not switched off on the site');
  await t.picture('keys-disabled');

  await t.click('删除', row());
  const confirm = await t.waitFor('the delete confirmation', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes('删除“' + NAME + '”？') ? d : null;
  });
  await t.click('删除', confirm);
  await t.waitFor('the key to leave the list', () => !row());
  t.expect(!(await listed()), 'the deleted key is still on the site');
  t.fact('deleted', true);
});
