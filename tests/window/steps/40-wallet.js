// 钱包: the balance, a top-up that the fake site counts as paid a few seconds after the order
// (the page notices by polling the records), and a redeem code, typed and sent by keyboard.
// The top-up by keyboard too: the focus follows 去支付 into the waiting view and back out of it.
// It is opened by keyboard from the workbench's 充值: the wallet's title takes the focus, and Tab
// goes on in the wallet.
step('wallet', async (t) => {
  await t.nav('工作台');
  await t.pressOn(await t.waitFor('the workbench\'s 充值', () => t.button('充值')));
  await t.waitFor('the wallet', () => t.find('.view h1', '钱包'));
  await t.focusLands('the wallet\'s title', (el) => el.matches('.page-title') && t.textOf(el) === '钱包');
  await t.press('Tab');
  await t.focusLands('a control of the wallet', (el) => !!el.closest('.wallet'));
  await t.waitFor('the balance', () => t.find('.wallet-balance', '$'));
  await t.waitFor('the price of the first amount', () => t.find('.wallet-price', '应付'));
  const before = t.textOf(t.find('.wallet-balance'));
  await t.pressOn(await t.waitFor('去支付 to be enabled', () => {
    const b = t.button('去支付');
    return b && !b.disabled && b;
  }));
  const waiting = await t.waitFor('the waiting view', () => t.find('.wallet-waiting', '正在等待付款'));
  t.expect(!!t.find('.wallet-waiting', '沙盒模式：订单已创建，没有打开浏览器。'),
    'the sandbox run says it opened the payment page');
  await t.focusLands('我已付款', (el) => t.textOf(el) === '我已付款');
  const missed = await t.tabWalk(waiting);
  t.expect(!missed.length, 'Tab does not reach in the waiting view: ' + missed.join(', '));
  t.button('我已付款').focus();
  await t.picture('wallet-waiting');
  await t.windowSize(820, 620);
  await t.picture('wallet-waiting-narrow');
  await t.windowSize(960, 640);
  await t.waitFor('the arrival toast', () => t.find('.toast', '充值已到账'), 30000);
  await t.focusLands('a control of the top-up', (el) => !!el.closest('.view'));
  const after = t.textOf(t.find('.wallet-balance'));
  t.expect(after !== before, 'the balance did not change after the payment arrived');
  t.fact('balanceBefore', before);
  t.fact('balanceAfter', after);
  await t.waitFor('the paid record', () => t.find('.record-row', '已到账'));

  const code = t.find('input[aria-label="兑换码"]');
  t.expect(!!code, 'the redeem field is missing');
  await t.type(code, 'WINDOW-GIFT');
  // By keyboard alone: Tab to the button beside the field, then Return.
  await t.press('Tab');
  await t.waitFor('the focus on 兑换', () => document.activeElement === t.button('兑换'), 5000);
  await t.press('Return');
  await t.waitFor('the redeem toast', () => t.find('.toast', '兑换成功，到账 $1.00'));
  await t.picture('wallet');
});
