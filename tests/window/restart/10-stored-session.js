// The launcher started again on the same sandbox, with the site slow to give the user's record
// (steps/99-slow-next-start.js): its stored session opens the main frame at once, and the user
// works in it before the account record is read. When the record comes, the frame built at the
// start stays with all the user was doing: the page, the open key editor, the name typed in it
// and the focus in that field. Each read the frame and the workbench start with is asked once
// (checks/10-stored-session.sh counts the commands in the shell's own record of them).
step('stored session', async (t) => {
  await t.waitFor('the main frame', () => t.screen() === 'main');
  const frame = await t.waitFor('the frame', () => document.querySelector('.frame'));
  const account = () => t.find('.account-button');
  const noAccount = () => !account() || account().getAttribute('aria-label') === '账户：未登录';
  t.fact('accountAtProbeStart', account() ? account().getAttribute('aria-label') : null);
  t.expect(noAccount(), 'the account record came although the site holds it');

  // At work before the record comes: the keys page, the editor open, a name half typed.
  await t.nav('API 密钥');
  await t.waitFor('the key list to load', () => {
    const b = t.button('新建密钥');
    return b && !b.disabled;
  });
  await t.pressOn(t.button('新建密钥'));
  const editor = await t.waitFor('the key editor', () => {
    const d = t.dialog();
    return d && d.querySelector('input[placeholder="例如：脚本专用"]') ? d : null;
  });
  const nameField = editor.querySelector('input[placeholder="例如：脚本专用"]');
  await t.focusLands('the name field', (el) => el === nameField);
  await t.type(nameField, 'typed-before-the-account');
  t.expect(noAccount(), 'the account record came before the user was at work');

  // The site answers: the record the launcher asked at its start comes now.
  await t.siteSwitch('speak');
  await t.waitFor('the account record', () => !noAccount(), 25000);
  // Long enough for the page to be built again, or for any read asked again.
  await t.sleep(2000);
  t.expect(document.querySelector('.frame') === frame && frame.isConnected, 'the main frame was built again');
  t.expect(t.find('.view h1', 'API 密钥'), 'the keys page is no longer shown');
  t.expect(t.dialog() === editor && editor.isConnected, 'the key editor closed');
  t.expect(nameField.value === 'typed-before-the-account', 'the typed name is gone: ' + nameField.value);
  await t.focusLands('the name field, still', (el) => el === nameField);
  t.fact('account', account().getAttribute('aria-label'));
  await t.picture('restart-keys-editor');

  await t.press('Escape');
  await t.waitFor('the editor to close', () => !t.dialog());
  await t.focusLands('新建密钥', (el) => t.textOf(el) === '新建密钥');
  // It stays on the keys page: back on the workbench, its reads would be asked again, as on any
  // return to a page.
  await t.picture('restart-keys');
});
