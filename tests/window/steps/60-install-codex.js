// Install Codex through the install page and its dialog, into the sandbox's Applications folder:
// first from an unpacked app chosen as the package, then the newer one from the release store
// (download, unpack, verify, install).
step('install codex', async (t) => {
  // Waits until the install dialog ends and answers it; an install that fails ends the step at
  // once with the dialog's own text (its error), rather than waiting out the time.
  const installEnd = async (what, ms) => {
    const d = await t.waitFor(what, () => {
      const d = t.dialog();
      return d && (t.find('.dialog-title', '未完成', d) || t.find('.dialog-title', 'Codex 已安装', d)) ? d : null;
    }, ms);
    t.expect(!t.find('.dialog-title', '未完成', d), what + ' failed: ' + t.textOf(d));
    return d;
  };
  await t.nav('安装与更新');
  await t.waitFor('the online package', () => t.find('.install-row', '26.2'));
  // An earlier step pointed the launcher at a Codex outside the sandbox; back to finding it in
  // the sandbox's own places, where none is installed yet.
  if (t.button('恢复自动查找')) {
    await t.click('恢复自动查找');
    await t.waitFor('Codex no longer found', () => t.button('下载并安装'));
  }
  // The file panel answers the world's unpacked ChatGPT.app (sandbox runs): a package of kind app.
  await t.click('选择文件');
  await t.waitFor('the install dialog of the chosen app', () => t.dialog());
  const local = await installEnd('the chosen app installed', 60000);
  t.expect(t.textOf(local).includes('ChatGPT.app') && t.textOf(local).includes('版本 26.1.2'),
    'the dialog does not show the chosen app: ' + t.textOf(local));
  const localSteps = t.all('.install-step', undefined, local).map((el) => el.dataset.step + ':' + el.dataset.state);
  t.expect(localSteps.join(' ') === 'unpack:done verify:done install:done',
    'the app did not install step by step: ' + localSteps.join(' '));
  await t.click('完成', local);
  await t.waitFor('the installed app on the page', () => t.find('.install-row', '版本 26.1.2 ·'));
  const picked = await t.invoke('get_state');
  t.fact('pickedAppInstalled', picked.codex.version);
  // What the panel's answer was taken for (sandbox runs answer without a panel, so asking again
  // only reads it): an unpacked app, not an archive or a disk image.
  const chosen = await t.invoke('choose_codex_package');
  t.expect(chosen && chosen.kind === 'app' && chosen.name === 'ChatGPT.app' && chosen.source === 'picked',
    'the chosen app is not a package of kind app: ' + JSON.stringify(chosen));
  t.fact('pickedKind', chosen.kind);
  // The online package is newer now: it updates the app, after asking.
  const online = await t.waitFor('the update offered', () => t.find('.install-row', '新版本 26.2'));
  // The dialogs at the smallest window too.
  await t.windowSize(820, 620);
  await t.pressOn(t.button('更新', online));  // the row's button, not the navigation's "安装与更新"
  await t.waitFor('the confirmation', () => t.dialog() && t.find('.dialog-title', '更新 Codex？', t.dialog()));
  await t.picture('install-confirm-narrow');
  await t.windowSize(960, 640);
  await t.picture('install-confirm');
  await t.pressOn(t.button('更新', t.dialog()));
  await t.waitFor('the install dialog', () => t.dialog() && t.find('.dialog-title', 'Codex', t.dialog()));
  const d = await installEnd('the finished install', 90000);
  const states = t.all('.install-step', undefined, d).map((el) => el.dataset.step + ':' + el.dataset.state);
  t.expect(states.join(' ') === 'download:done unpack:done verify:done install:done',
    'the steps did not all finish: ' + states.join(' '));
  t.expect(t.textOf(d).includes('OpenAI 原版') && t.textOf(d).includes('版本 26.2'),
    'the dialog lacks the notes of the steps: ' + t.textOf(d));
  // Codex was configured by the workbench step, so the next thing offered is starting it.
  t.expect(!!t.button('启动 Codex', d) && !t.button('一键配置', d),
    'the finished dialog should offer 启动 Codex (Codex is configured already)');
  await t.picture('install-dialog');
  await t.windowSize(820, 620);
  await t.picture('install-dialog-narrow');
  await t.windowSize(960, 640);
  // Return on 完成: the row's 更新 that opened the dialogs has given way; the focus goes to a
  // control of the page.
  await t.pressOn(t.button('完成', d));
  await t.waitFor('the dialog to close', () => !t.dialog());
  t.fact('focusAfterInstall', t.textOf(await t.focusLands('a control of the page', (el) => !!el.closest('.view'))));
  await t.waitFor('the installed version on the page', () => t.find('.install-row', '版本 26.2 ·'));
  const state = await t.invoke('get_state');
  t.expect(state.codex.installed && state.codex.version === '26.2',
    'get_state does not show the installed Codex: ' + JSON.stringify(state.codex));
  t.fact('codexPath', state.codex.path);
  await t.picture('install-page');
});
