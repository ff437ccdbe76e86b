// The Claude Code panel on the workbench: setup through its dialog against the fake site.
step('claude', async (t) => {
  await t.nav('工作台');
  // The workbench's tool switch, when there is one, shows the Claude Code side.
  const tool = t.all('[role="radio"]').find((el) => t.textOf(el) === 'Claude Code');
  if (tool) {
    tool.click();
    await t.sleep(100);
  }
  const panel = await t.waitFor('the Claude Code panel', () => t.find('[role="region"][aria-label="Claude Code"]'));
  await t.waitFor('the panel\'s status', () => t.find('h2', '尚未配置', panel));
  t.fact('configPathShown', t.textOf(t.find('.path-text', undefined, panel)));
  await t.pressOn(t.button('一键配置', panel));

  const dialog = await t.waitFor('the setup dialog', () => t.dialog());
  await t.waitFor('the chosen group', () => t.find('[aria-label="分组"]', 'default', dialog));
  await t.waitFor('the chosen model', () => t.find('[aria-label="默认模型"]', 'claude-sonnet-4-5', dialog));
  await t.sleep(400);  // the dialog's entrance
  await t.picture('claude-setup-form');
  await t.click('保存并配置', dialog);
  const done = await t.waitFor('the finished setup', () => {
    const d = t.dialog();
    return d && t.textOf(d).includes('配置完成') ? d : null;
  });
  t.expect(t.textOf(done).includes('密钥已'), 'the setup does not say what became of the key');
  await t.sleep(300);
  await t.picture('claude-setup-done');
  // The done view has no field: its 完成 holds the focus, and Return pressed through the window
  // closes the dialog as a press of 完成 does.
  await t.waitFor('the focus on 完成', () => {
    const el = document.activeElement;
    return el && done.contains(el) && t.textOf(el) === '完成';
  }, 5000);
  t.expect(await t.focusOwner() === 'view', 'the web view does not hold the keyboard focus');
  await t.press('Return');
  await t.waitFor('the setup dialog closed by Return', () => !t.dialog(), 5000);
  await t.focusLands('the panel\'s 一键配置', (el) => panel.contains(el) && t.textOf(el) === '一键配置');

  await t.waitFor('the configured panel', () => t.find('h2', 'Claude Code 已就绪', panel));
  await t.waitFor('the configured model', () => t.find('.mono', 'claude-sonnet-4-5', panel));
  const status = await t.invoke('claude_status');
  t.expect(status.managed && status.model === 'claude-sonnet-4-5' && status.group === 'default',
    'claude_status does not show the setup: ' + JSON.stringify(status));
  t.fact('keyHint', status.keyHint);
  t.fact('configPath', status.configPath);
  await t.picture('claude-ready');
});
