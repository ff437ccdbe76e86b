// The workbench: point the launcher at the Codex app (the sandbox's file panel answers the
// fake app of the fake world), configure it in one click with a Claude model, and see it ready.
// Before that, the diagnosis of the unconfigured Codex offers its one button 一键配置.
step('workbench', async (t) => {
  await t.nav('工作台');
  const panel = () => t.find('section[aria-label="Codex"]');
  await t.waitFor('the Codex panel', panel);
  if (t.find('section[aria-label="Codex"] h2', '未找到 Codex') || t.find('section[aria-label="Codex"] h2', '尚未安装')) {
    await t.picture('workbench-nocodex');
    await t.click('已安装？选择位置', panel());
  }
  await t.waitFor('the unconfigured panel', () => t.find('section[aria-label="Codex"] h2', '尚未配置'));
  await t.picture('workbench-unconfigured');

  // By keyboard alone: 开始诊断 keeps the focus through the run (as 重新诊断), Tab reaches every
  // control of the page, and the one-click dialog of 一键配置 gives the focus back to it.
  await t.nav('诊断与修复');
  await t.pressOn(await t.waitFor('开始诊断', () => t.button('开始诊断')));
  const summary = await t.waitFor('the diagnosis summary', () => t.find('.diagnose-summary'), 30000);
  await t.focusLands('重新诊断', (el) => t.textOf(el) === '重新诊断');
  const offered = t.all('button', undefined, summary).map(t.textOf);
  t.expect(offered.join() === '一键配置', 'the diagnosis offers ' + JSON.stringify(offered));
  const missed = await t.tabWalk(document.querySelector('.view .page'));
  t.expect(!missed.length, 'Tab does not reach on the diagnosis page: ' + missed.join(', '));
  await t.picture('diagnose-attention');
  await t.windowSize(820, 620);
  await t.picture('diagnose-attention-narrow');
  await t.windowSize(960, 640);
  const fix = t.button('一键配置', summary);
  await t.pressOn(fix);
  await t.waitFor('the one-click dialog', () => t.dialog() && t.find('[role="tab"]', 'Claude', t.dialog()));
  await t.press('Escape');
  await t.waitFor('the dialog to close', () => !t.dialog());
  await t.focusLands('the diagnosis\'s 一键配置', (el) => el === fix);
  await t.nav('工作台');

  await t.pressOn(t.button('一键配置', panel()));
  const dialog = await t.waitFor('the one-click dialog', () => t.dialog());
  await t.waitFor('the model list', () => t.find('[role="tab"]', 'Claude', dialog));
  await t.click('Claude', dialog);
  const picked = await t.waitFor('a Claude model chosen', () =>
    t.find('button[aria-label="模型"]', 'claude-sonnet-4-5', dialog));
  t.fact('model', t.textOf(picked));
  await t.waitFor('the bridge hint', () => t.find('p', '经本机转换使用', dialog));
  await t.picture('workbench-oneclick');
  await t.click('保存并配置', dialog);
  await t.waitFor('the configuration to finish', () => {
    const failed = t.find('[role="alert"]', undefined, dialog);
    if (failed) throw new Error('one-click failed: ' + t.textOf(failed));
    return t.find('h2', '配置完成', dialog);
  }, 60000);
  t.expect(t.find('p', '已启用本机转换', dialog), 'the done phase does not mention the bridge');
  await t.picture('workbench-oneclick-done');
  // Return on 完成 closes it; the focus goes to the panel's control that took its opener's place.
  await t.pressOn(t.button('完成', dialog));
  await t.waitFor('the dialog to close', () => !t.dialog());
  await t.focusLands('a control of the Codex panel', (el) => panel().contains(el));

  await t.waitFor('the ready panel', () => t.find('section[aria-label="Codex"] h2', 'Codex 已就绪'));
  await t.waitFor('the bridge note', () => t.find('section[aria-label="Codex"] p', '本机转换运行中'));
  t.expect(t.find('section[aria-label="Codex"] .mono', 'claude-sonnet-4-5'), 'the panel does not name the model');
  const state = await t.invoke('get_state');
  t.expect(state.config.managed && state.config.viaBridge && state.config.bridgeRunning,
    'the state does not show a configuration through the running bridge');
  t.fact('keyHint', state.config.keyHint);
  await t.picture('workbench-ready');
});
