// The API keys page against the fake site: create a key through the editor, switch it off, then
// delete it, each time reading the list back from the back end.
step('keys', async (t) => {
  const row = () => t.find('.key-row', '窗口测试');
  const listed = async () => (await t.invoke('api_keys')).find((k) => k.name === '窗口测试');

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
  await t.type(await t.waitFor('the name field', () => editor.querySelector('input[placeholder="例如：脚本专用"]')), '窗口测试');
  await t.waitFor('the first group', () => t.textOf(editor.querySelector('.select-trigger')).includes('default'));
  await t.click('创建', editor);
  await t.waitFor('the new key in the list', row);
  let key = await listed();
  t.expect(key && key.status === 'enabled' && key.group === 'default', 'the created key is not listed as enabled');
  t.fact('created', key.id);

  await t.click('停用', row());
  await t.waitFor('the disabled tag', () => row() && t.find('.tag-warn', '已停用', row()));
  key = await listed();
  t.expect(key && key.status === 'disabled', 'the key was not switched off on the site');
  await t.picture('keys-disabled');

  await t.click('删除', row());
  const confirm = await t.waitFor('the delete confirmation', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes('删除“窗口测试”？') ? d : null;
  });
  await t.click('删除', confirm);
  await t.waitFor('the key to leave the list', () => !row());
  t.expect(!(await listed()), 'the deleted key is still on the site');
  t.fact('deleted', true);
});
