// A package in the launcher's package folder named "ChatGPT" U+202E "gmd.zip" (run.sh puts it
// there): the workbench and the install dialog name it without the override, which would make it
// read "ChatGPTpiz.dmg", at 960×640 and at 820×620. It is no archive, so the install stops at
// unpacking, with its note beside the step's name (which stays on one line). All by keyboard: the
// dialog opens from the panel's 安装 Codex, 关闭 ends it, and the focus is back on that button.
step('package name', async (t) => {
  const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  const shown = 'ChatGPTgmd.zip';
  await t.nav('工作台');
  const panel = () => t.find('section[aria-label="Codex"]');
  const line = await t.waitFor('the package found in the folder',
    () => t.find('section[aria-label="Codex"] .panel-line .mono'));
  t.fact('panelName', t.textOf(line));
  t.expect(t.textOf(line) === shown, 'the panel names the package ' + JSON.stringify(t.textOf(line)));
  t.expect(!controls.test(t.textOf(panel())), 'the panel shows a direction control: ' + JSON.stringify(t.textOf(panel())));
  await t.picture('workbench-package');
  await t.windowSize(820, 620);
  await t.picture('workbench-package-narrow');
  await t.windowSize(960, 640);

  const install = t.button('安装 Codex', panel());
  await t.pressOn(install, 'Return');
  const dialog = await t.waitFor('the install dialog', () => t.dialog());
  const name = await t.waitFor('the package in the dialog', () => t.find('.install-sub .mono', undefined, dialog));
  t.fact('dialogName', t.textOf(name));
  t.expect(t.textOf(name) === shown, 'the install dialog names the package ' + JSON.stringify(t.textOf(name)));
  const failed = await t.waitFor('the install to stop at unpacking', () => {
    const d = t.dialog();
    return d && t.find('.dialog-title', '安装未完成', d) ? d : null;
  }, 60000);
  t.expect(!controls.test(t.textOf(failed)), 'the install dialog shows a direction control: ' + JSON.stringify(t.textOf(failed)));
  await t.focusLands('a control of the dialog', (el) => failed.contains(el));
  const oneLine = async (size) => {
    const label = t.find('.install-step[data-step="unpack"] .install-step-label', undefined, failed);
    const lineHeight = parseFloat(getComputedStyle(label).lineHeight) || 20;
    t.expect(label.getBoundingClientRect().height < 1.5 * lineHeight,
      'the step 解压安装包 wraps beside its note at ' + size);
  };
  await oneLine('960×640');
  await t.picture('install-dialog-package');
  await t.windowSize(820, 620);
  await oneLine('820×620');
  await t.picture('install-dialog-package-narrow');
  await t.windowSize(960, 640);
  await t.pressOn(t.button('关闭', failed), 'Return');
  await t.waitFor('the dialog to close', () => !t.dialog());
  await t.focusLands('the panel\'s 安装 Codex', (el) => el === t.button('安装 Codex', panel()));
});
