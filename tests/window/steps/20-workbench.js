// The workbench: point the launcher at the Codex app (the sandbox's file panel answers the
// fake app of the fake world), configure it in one click with a Claude model, and see it ready.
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

  await t.click('一键配置', panel());
  const dialog = await t.waitFor('the one-click dialog', () => t.dialog());
  await t.waitFor('the model list', () => t.find('[role="tab"]', 'Claude', dialog));
  await t.click('Claude', dialog);
  const picked = await t.waitFor('a Claude model chosen', () =>
    t.find('button[aria-label="模型"]', 'claude-sonnet-4-5', dialog));
  t.fact('model', t.textOf(picked));
  await t.waitFor('the bridge hint', () => t.find('p', '经本机转换使用', dialog));
  await t.click('保存并配置', dialog);
  await t.waitFor('the configuration to finish', () => {
    const failed = t.find('[role="alert"]', undefined, dialog);
    if (failed) throw new Error('one-click failed: ' + t.textOf(failed));
    return t.find('h2', '配置完成', dialog);
  }, 60000);
  t.expect(t.find('p', '已启用本机转换', dialog), 'the done phase does not mention the bridge');
  await t.click('完成', dialog);
  await t.waitFor('the dialog to close', () => !t.dialog());

  await t.waitFor('the ready panel', () => t.find('section[aria-label="Codex"] h2', 'Codex 已就绪'));
  await t.waitFor('the bridge note', () => t.find('section[aria-label="Codex"] p', '本机转换运行中'));
  t.expect(t.find('section[aria-label="Codex"] .mono', 'claude-sonnet-4-5'), 'the panel does not name the model');
  const state = await t.invoke('get_state');
  t.expect(state.config.managed && state.config.viaBridge && state.config.bridgeRunning,
    'the state does not show a configuration through the running bridge');
  t.fact('keyHint', state.config.keyHint);
  await t.picture('workbench-ready');
});
