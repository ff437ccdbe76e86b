// The diagnosis page runs its checks and lists them one by one; Return on 开始诊断 starts it, and
// the focus stays on that button through the run.
step('diagnose', async (t) => {
  await t.nav('诊断与修复');
  await t.pressOn(await t.waitFor('开始诊断', () => t.button('开始诊断')));
  const list = await t.waitFor('the diagnosis list', () => t.find('[aria-label="诊断结果"]'));
  await t.waitFor('the summary', () => t.find('.diagnose-summary'), 30000);
  const items = t.all('.diagnose-item', undefined, list).map((el) => t.textOf(el));
  t.expect(items.length >= 5, 'the diagnosis lists too few items: ' + JSON.stringify(items));
  t.expect(items[0].includes('连接网站') && items[0].includes('正常'), 'the site check: ' + items[0]);
  t.expect(items[1].includes('登录状态') && items[1].includes('已登录'), 'the log-in check: ' + items[1]);
  t.fact('items', items);
  t.fact('summary', t.textOf(t.find('.diagnose-summary')));
  await t.focusLands('重新诊断', (el) => t.textOf(el) === '重新诊断');
  await t.sleep(300);  // the last item's fade
  await t.picture('diagnose');
});
