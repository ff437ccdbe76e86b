// A one-click run waits on a slow site's key list. Meanwhile the site ends every session (the
// password changed on the site), the launcher notices, and the user logs in again by keyboard.
// The key list then answers the old session's read with 401: the run fails, and the new log-in
// stays. A second run, once the first has ended, goes through. Nothing is timed: the held read
// cannot end before the site lets it go, and the second run is refused while the first still runs.
step('a one-click run outliving its session leaves the new log-in alone', async (t) => {
  const codex = () => t.find('section[aria-label="Codex"]');
  await t.nav('工作台');
  await t.waitFor('the Codex panel', codex);
  if (t.find('section[aria-label="Codex"] h2', '未找到 Codex') || t.find('section[aria-label="Codex"] h2', '尚未安装')) {
    await t.click('已安装？选择位置', codex());
  }
  await t.waitFor('the unconfigured panel', () => t.find('section[aria-label="Codex"] h2', '尚未配置'));

  // Opens the dialog by keyboard and saves with the model it offers.
  const runOneClick = async () => {
    await t.pressOn(await t.waitFor('一键配置', () => t.button('一键配置', codex())));
    const dialog = await t.waitFor('the one-click dialog', () => t.dialog());
    // 保存并配置 takes presses once a group and a model are chosen.
    const save = await t.waitFor('保存并配置 ready', () => {
      const b = t.button('保存并配置', dialog);
      return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? b : null;
    });
    await t.pressOn(save);
    return dialog;
  };

  await t.siteSwitch('slow-keys');
  const keyReads = await t.siteCount('/api/token/');
  await runOneClick();
  let reached = false;
  for (let tries = 0; tries < 150 && !reached; tries++) {
    reached = (await t.siteCount('/api/token/')) > keyReads;
    if (!reached) await t.sleep(100);
  }
  t.expect(reached, 'the run\'s key read did not reach the site');
  t.expect(t.find('h2', '正在配置'), 'the run is not shown as running');

  // The site ends every session; the launcher's next refresh finds out and shows the log-in.
  await t.siteSwitch('end-sessions');
  await t.invoke('get_state');
  await t.waitFor('the log-in screen', () => t.screen() === 'login', 30000);
  const user = await t.waitFor('the user-name field', () => t.find('input[aria-label="用户名或邮箱"]'));
  await t.type(user, 'smoke');
  await t.waitFor('the typed user name', () => user.value === 'smoke', 5000);
  const password = t.find('input[name="password"]');
  await t.type(password, 'smoke-pass');
  await t.waitFor('the typed password', () => password.value === 'smoke-pass', 5000);
  await t.press('Return');
  await t.waitFor('the main frame', () => t.screen() === 'main');
  const newer = await t.invoke('get_state');
  t.expect(newer.loggedIn, 'the new log-in did not take');

  // The old session's key read answers 401 now.
  await t.siteSwitch('speak');
  await t.nav('工作台');
  await t.waitFor('the Codex panel', codex);
  let dialog = null;
  let refused = 0;
  for (let tries = 0; tries < 100; tries++) {
    t.expect(t.screen() === 'main', 'the late answer to the first run logged the new session out');
    dialog = await runOneClick();
    const outcome = await t.waitFor('the run to end', () => {
      if (t.find('h2', '配置完成', dialog)) return 'done';
      const failed = t.find('[role="alert"]', undefined, dialog);
      return failed ? t.textOf(failed) : null;
    }, 60000);
    if (outcome === 'done') break;
    // Refused while the first run still waits on its answer: back, close, and again.
    t.expect(outcome.includes('正在进行中'), 'the second run failed: ' + outcome);
    refused += 1;
    await t.press('Escape');
    await t.waitFor('the dialog to close', () => !t.dialog());
    await t.sleep(200);
  }
  t.expect(dialog && t.find('h2', '配置完成', dialog), 'the second run never went through');
  t.fact('refusedWhileTheFirstRan', refused);
  await t.picture('one-click-after-new-login');
  const state = await t.invoke('get_state');
  t.expect(state.loggedIn && state.account && state.account.username === 'smoke',
    'the new session did not stay');
  t.expect(t.screen() === 'main', 'the window left the main frame');
  await t.pressOn(t.button('完成', dialog));
  await t.waitFor('the dialog to close', () => !t.dialog());
});
