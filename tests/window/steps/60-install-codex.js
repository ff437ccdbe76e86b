// Install Codex from the release store through the install page and its dialog: download,
// unpack, verify, install, into the sandbox's Applications folder.
step('install codex', async (t) => {
  await t.nav('安装与更新');
  await t.waitFor('the online package', () => t.find('.install-row', '26.2'));
  // An earlier step pointed the launcher at a Codex outside the sandbox; back to finding it in
  // the sandbox's own places, where none is installed yet.
  if (t.button('恢复自动查找')) {
    await t.click('恢复自动查找');
    await t.waitFor('Codex no longer found', () => t.button('下载并安装'));
  }
  await t.click('下载并安装');
  await t.waitFor('the install dialog', () => t.dialog());
  await t.waitFor('the finished install', () => {
    const d = t.dialog();
    if (d && t.textOf(d).includes('未完成')) throw new Error(t.textOf(d));
    return d && t.find('.dialog-title', 'Codex 已安装', d);
  }, 90000);
  const d = t.dialog();
  const states = t.all('.install-step', undefined, d).map((el) => el.dataset.step + ':' + el.dataset.state);
  t.expect(states.join(' ') === 'download:done unpack:done verify:done install:done',
    'the steps did not all finish: ' + states.join(' '));
  t.expect(t.textOf(d).includes('OpenAI 原版') && t.textOf(d).includes('版本 26.2'),
    'the dialog lacks the notes of the steps: ' + t.textOf(d));
  // Codex was configured by the workbench step, so the next thing offered is starting it.
  t.expect(!!t.button('启动 Codex', d) && !t.button('一键配置', d),
    'the finished dialog should offer 启动 Codex (Codex is configured already)');
  await t.click('完成', d);
  await t.waitFor('the installed version on the page', () => t.find('.install-row', '版本 26.2 ·'));
  const state = await t.invoke('get_state');
  t.expect(state.codex.installed && state.codex.version === '26.2',
    'get_state does not show the installed Codex: ' + JSON.stringify(state.codex));
  t.fact('codexPath', state.codex.path);
  await t.picture('install-page');
});
