// Log in as "smoke" the way a user who starts typing at once does: no click first, only real key
// presses through the window (user name, Tab, password, Enter), and land on the main frame.
step('login', async (t) => {
  await t.waitFor('the log-in screen', () => t.screen() === 'login');
  const user = await t.waitFor('the user-name field', () => t.find('input[aria-label="用户名或邮箱"]'));
  const password = t.find('input[name="password"]');
  await t.waitFor('the focus in the user-name field', () => document.activeElement === user);
  t.fact('focusAtStart', await t.focusOwner());
  await t.keys('smoke');
  await t.waitFor('the typed user name', () => user.value === 'smoke', 5000);
  await t.press('Tab');
  await t.waitFor('the focus in the password field', () => document.activeElement === password, 5000);
  await t.keys('smoke-pass');
  await t.waitFor('the typed password', () => password.value === 'smoke-pass', 5000);
  await t.press('Return');
  await t.waitFor('the main frame', () => t.screen() === 'main');
  const state = await t.invoke('get_state');
  t.expect(state.loggedIn && state.account && state.account.username === 'smoke',
    'get_state does not show the account after log-in');
  t.fact('username', state.account.username);
  await t.picture('after-login');
});
