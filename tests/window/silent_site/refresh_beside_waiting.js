// 刷新 on the line chip (Return on it) while the background refreshes of six get_state calls wait on the silent
// site: its own reads go out at once, beside theirs, rather than behind them, and it settles once
// the site answers. No time is measured: the waiting refreshes cannot end before the site speaks
// again (or their 20 s time-out).
const BACKGROUND_REFRESHES = 6;

step('刷新 beside refreshes waiting on the silent site', async (t) => {
  await t.siteSwitch('silence');
  const reads = async () => ({
    status: await t.siteCount('/api/status'),
    user: await t.siteCount('/api/user/self'),
  });
  const before = await reads();
  const states = [];
  for (let i = 0; i < BACKGROUND_REFRESHES; i++) states.push(t.invoke('get_state'));
  await Promise.all(states);
  // Each refresh waits on the site's status (when the copy in hand is old) or the account record.
  let waiting = 0;
  for (let tries = 0; tries < 200 && waiting < BACKGROUND_REFRESHES; tries++) {
    const now = await reads();
    waiting = now.status - before.status + now.user - before.user;
    if (waiting < BACKGROUND_REFRESHES) await t.sleep(100);
  }
  t.fact('refreshesAtTheSite', waiting);
  t.expect(waiting >= BACKGROUND_REFRESHES,
    'only ' + waiting + ' of ' + BACKGROUND_REFRESHES + ' refreshes reached the site: the others wait behind them');

  const chip = t.find('.line-chip');
  t.expect(chip, 'no line chip');
  const statusBefore = await t.siteCount('/api/status');
  // By keyboard: Return on the chip.
  await t.pressOn(chip);
  // 刷新 always reads the status anew: its read reaches the site while the others still wait.
  let reached = false;
  for (let tries = 0; tries < 200 && !reached; tries++) {
    reached = (await t.siteCount('/api/status')) > statusBefore;
    if (!reached) await t.sleep(100);
  }
  t.expect(reached, '刷新 did not reach the site: it waits behind the background refreshes');
  t.expect(chip.getAttribute('aria-busy') === 'true', 'the chip settled while the site was silent');

  await t.siteSwitch('speak');
  await t.waitFor('the chip to settle', () => !t.find('.line-chip[aria-busy]') && t.find('.line-chip:not([disabled])'));
  await t.waitFor('a good line', () => t.find('.line-chip.line-ok') || t.find('.line-chip.line-slow'));
  // The keyboard user goes on from the chip.
  await t.focusLands('the line chip', (el) => el.classList.contains('line-chip'));
});
