// The launcher started again on the same sandbox: its stored session opens the main frame at once,
// before the account record is read, and the frame built then stays when the record arrives: the
// workbench keeps its place, and each read the frame and the workbench start with is asked once
// (checks/10-stored-session.sh counts the commands in the shell's own record of them).
step('stored session', async (t) => {
  await t.waitFor('the main frame', () => t.screen() === 'main');
  const frame = await t.waitFor('the frame', () => document.querySelector('.frame'));
  const account = () => t.find('.account-button');
  t.fact('accountAtProbeStart', account() ? account().getAttribute('aria-label') : null);
  await t.waitFor('the account record', () => account() && account().getAttribute('aria-label') !== '账户：未登录');
  // Long enough for any read asked again once the account is there.
  await t.sleep(2000);
  t.expect(document.querySelector('.frame') === frame && frame.isConnected, 'the main frame was built again');
  t.expect(t.find('.view h1', '工作台'), 'the workbench is no longer shown');
  t.fact('account', account().getAttribute('aria-label'));
  await t.picture('restart-workbench');
});
