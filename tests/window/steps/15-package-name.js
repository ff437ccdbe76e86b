// A package in the launcher's package folder named "ChatGPT" U+202E "gmd.zip" (run.sh puts it
// there): the workbench and the install dialog name it without the override, which would make it
// read "ChatGPTpiz.dmg". It is no archive, so the install stops at unpacking; the dialog is closed
// and the workbench is left as it was.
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

  await t.click('安装 Codex', panel());
  const dialog = await t.waitFor('the install dialog', () => t.dialog());
  const name = await t.waitFor('the package in the dialog', () => t.find('.install-sub .mono', undefined, dialog));
  t.fact('dialogName', t.textOf(name));
  t.expect(t.textOf(name) === shown, 'the install dialog names the package ' + JSON.stringify(t.textOf(name)));
  const failed = await t.waitFor('the install to stop at unpacking', () => {
    const d = t.dialog();
    return d && t.find('.dialog-title', '安装未完成', d) ? d : null;
  }, 60000);
  t.expect(!controls.test(t.textOf(failed)), 'the install dialog shows a direction control: ' + JSON.stringify(t.textOf(failed)));
  await t.picture('install-dialog-package');
  await t.click('关闭', failed);
  await t.waitFor('the dialog to close', () => !t.dialog());
});
