// 使用日志: today's requests from the fake site (57, shown 50 at a time), and one request's details.
step('usage-logs', async (t) => {
  await t.nav('使用日志');
  await t.waitFor('the log rows', () => t.all('.logs-row').length === 50);
  t.expect(!!t.find('.logs-summary', '共 57 次请求'), 'the summary does not count 57 requests');
  t.expect(!!t.find('.logs-row', 'claude-sonnet-4-5'), 'a model is missing from the rows');
  t.find('.logs-row').click();
  const dialog = await t.waitFor('the details dialog', () => t.find('[role="dialog"]', '日志详情'));
  t.expect(!!t.find('.log-detail-row', '输入单价', dialog), 'the billing details are missing');
  t.fact('firstRow', t.textOf(t.find('.logs-row')));
  await t.picture('usage-logs');
  await t.click('关闭', dialog);
  await t.waitFor('the dialog to close', () => !t.find('[role="dialog"]'));
});
