// 使用日志: today's requests from the fake site (57, shown 50 at a time), and one request's details.
step('usage-logs', async (t) => {
  // The page's own local time: scripts/test checks it in the run under a faked clock.
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  t.fact('pageClock', `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`);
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
