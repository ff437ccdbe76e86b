// Log in through the form as "smoke" and land on the main frame.
step('login', async (t) => {
  await t.waitFor('the log-in screen', () => t.screen() === 'login');
  const user = await t.waitFor('the user-name field', () => t.find('input[aria-label="用户名或邮箱"]'));
  t.type(user, 'smoke');
  t.type(t.find('input[name="password"]'), 'smoke-pass');
  await t.sleep(50);
  t.find('button[type="submit"]').click();
  await t.waitFor('the main frame', () => t.screen() === 'main');
  const state = await t.invoke('get_state');
  t.expect(state.loggedIn && state.account && state.account.username === 'smoke',
    'get_state does not show the account after log-in');
  t.fact('username', state.account.username);
  await t.picture('after-login');
});
