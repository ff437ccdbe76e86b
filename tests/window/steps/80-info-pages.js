// The model market, service status, announcements and support pages, each opened through the
// navigation against the fake site's price list, status page, announcements and community group.
step('info pages', async (t) => {
  // Pages and toasts fade in: let them settle before a picture.
  const settled = async (name) => {
    await t.sleep(500);
    await t.picture(name);
  };
  // The frame in this window's fonts: the navigation fits, the masked e-mail keeps narrow bullets.
  const navEl = t.find('nav.nav');
  t.expect(navEl && navEl.scrollHeight <= navEl.clientHeight,
    'the navigation scrolls: ' + (navEl && navEl.scrollHeight) + ' > ' + (navEl && navEl.clientHeight));
  const name = t.find('.account-name', '•');
  if (name) {
    const text = name.firstChild;
    const range = document.createRange();
    range.setStart(text, text.textContent.indexOf('•'));
    range.setEnd(text, text.textContent.indexOf('•') + 3);
    const width = range.getBoundingClientRect().width;
    t.fact('bulletsWidth', width);
    t.expect(width < 3 * 0.6 * parseFloat(getComputedStyle(name).fontSize), 'the masking bullets are ' + width + ' px wide');
  }

  // 模型广场: the catalog's price list, one card per vendor, a row that opens.
  await t.nav('模型广场');
  const row = await t.waitFor('the price list', () => t.find('.market-row', 'gpt-5-codex'));
  const cards = t.all('table.market-table').map((el) => el.getAttribute('aria-label'));
  t.expect(cards.includes('OpenAI 的模型和价格') && cards.includes('Anthropic 的模型和价格'),
    'the market does not show both vendors: ' + cards.join(', '));
  t.expect(t.find('.market-summary', '共 7 个模型'), 'the market summary does not count seven models');
  row.click();
  await t.waitFor('the row details', () => t.find('.market-details', '计费方式'));
  t.fact('marketRows', t.all('.market-row').length);
  await settled('market');

  // 服务状态: the status page behind QIRO_STATUS_URL, with its history bars and the filter.
  await t.nav('服务状态');
  await t.waitFor('the status groups', () => t.find('.status-group', 'GPT'));
  t.expect(t.find('.status-summary', '部分模型较慢'), 'the overall status is missing');
  const bars = t.all('.status-bar');
  t.expect(bars.length === 72, 'expected 12 checks for each of 6 models, saw ' + bars.length);
  t.expect(bars.every((b) => b.title.includes(' · ')), 'a history bar has no tooltip');
  await settled('status');
  (await t.waitFor('the filter', () => t.find('[role="radio"]', '需要关注'))).click();
  await t.waitFor('the filtered list', () => t.all('.status-model').length === 2);
  t.fact('attention', t.all('.status-id').map(t.textOf));

  // 公告: new announcements carry the badge until the page shows them, and are then marked seen.
  t.expect(t.find('.nav-item', '公告') && t.find('.nav-item .badge'), 'the 公告 badge is missing');
  await t.nav('公告');
  await t.waitFor('the notices', () => t.find('.notice', '假站公告：Claude 线路扩容完成。'));
  t.expect(t.all('[aria-label="未读"]').length === 2, 'the new announcements are not marked unread');
  await t.waitFor('the badge to clear', () => !t.find('.nav-item .badge'));
  await settled('announcements');
  // The back end remembers them: read again, none is new.
  let fresh = null;
  for (let i = 0; i < 50 && fresh !== 0; i++) {
    if (i) await t.sleep(100);
    fresh = (await t.invoke('announcements')).filter((a) => a.isNew).length;
  }
  t.expect(fresh === 0, 'announcements still new after the page showed them: ' + fresh);

  // 客服支持: the community group with its QR code, the docs and site rows.
  await t.nav('客服支持');
  const qr = await t.waitFor('the QR code', () => t.find('svg[aria-label="官方 QQ 群的加群二维码"]'));
  const box = qr.getBoundingClientRect();
  t.expect(Math.round(box.width) === 132 && Math.round(box.height) === 132,
    'the QR code is ' + box.width + '×' + box.height);
  t.expect(qr.getAttribute('data-modules') === '37', 'the QR code has ' + qr.getAttribute('data-modules') + ' modules a side');
  t.expect(t.find('.link-row', 'docs.example.com/guide'), 'the docs row does not show the docs link');
  await t.click('一键加群');
  await t.waitFor('the sandbox toast', () => t.find('.toast', '沙盒模式：没有真的打开浏览器'));
  await settled('support');

  // 配置与备份: the Codex configuration file, the backups and the switch to the official log-in.
  await t.nav('配置与备份');
  await t.waitFor('the configuration file', () => t.find('.path-text', 'config.toml'));
  await settled('config');
});
