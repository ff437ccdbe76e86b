// AI 代充: the fake shop's catalogue with one picture that loads and one that falls back to a
// letter; buying in sandbox mode opens nothing. On a later visit the web view holds the pictures
// (and the failed one) from the first: every card in view still ends in its picture or letter.
step('shop', async (t) => {
  await t.nav('AI 代充');
  await t.waitFor('the cards', () => t.all('.shop-card:not(.is-skeleton)').length === 4);
  await t.waitFor('the loaded picture', () => t.find('.shop-card img.is-loaded'));
  const team = t.find('.shop-card', 'Team');
  t.expect(!!team, 'the Team card is missing');
  await t.waitFor('the letter of the missing picture', () => t.find('.shop-letter', undefined, team));
  t.expect(!!t.find('[role="tab"]', '全部'), 'the category tabs are missing');
  const sold = t.find('.shop-card.is-sold-out');
  const soldButton = sold && t.button('已售罄', sold);
  t.expect(!!soldButton && soldButton.disabled, 'the sold-out card can be bought');
  await t.click('购买');
  await t.waitFor('the sandbox toast', () => t.find('.toast', '沙盒模式：没有真的打开浏览器'));
  await t.picture('shop');

  await t.nav('使用日志');  // not 公告: its badge stays for the info pages' step
  await t.nav('AI 代充');
  await t.waitFor('the cards again', () => t.all('.shop-card:not(.is-skeleton)').length === 4);
  for (const card of t.all('.shop-card')) {
    card.scrollIntoView({ block: 'nearest' });
    await t.waitFor('the picture or letter of "' + card.getAttribute('aria-label') + '" on the second visit',
      () => !card.querySelector('.shop-cover-skeleton') && card.querySelector('.shop-cover img.is-loaded, .shop-letter'),
      5000);
  }
  const again = t.find('.shop-card', 'Team');
  t.expect(!!t.find('.shop-letter', 'T', again) && !again.querySelector('img'),
    'on the second visit the Team card does not show its letter');
  await t.picture('shop-again');
});
