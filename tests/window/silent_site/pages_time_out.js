// The site stops answering right after the log-in (fake_world/silent_site_area.cpp), and 使用日志,
// 模型广场, API 密钥 and 钱包 open for the first time, one right after the other: their reads run
// into the launcher's time-out together and are answered in the same instant, long after they were
// sent, with the frame's background reads timing out beside them. The wallet, open when the
// answers come, shows the time-out message with 重试 for each of its reads (the usage card shows
// dashes); the other pages show theirs when opened again, each after the whole time-out (20 s).
// Then the site answers again and 重试 reads the keys: the launcher lived through it.
const SILENT_PAGES = [
  { label: '使用日志', name: 'logs', reads: 1 },
  { label: '模型广场', name: 'market', reads: 1 },
  { label: 'API 密钥', name: 'keys', reads: 1 },
  { label: '钱包', name: 'wallet', reads: 2 },
];
const TIME_OUT_MESSAGE = '连接超时，请检查网络后重试。';
// The launcher's 20 s for a site read, and time to spare on a busy machine.
const TIME_OUT_WAIT_MS = 40000;

// The failed reads the page shows: the time-out message, each with its 重试 button.
function timedOut(t) {
  return t.all('.view .list-error').filter((el) => t.textOf(el).includes(TIME_OUT_MESSAGE) && t.button('重试', el));
}

async function waitForTimeOuts(t, page) {
  await t.waitFor(page.label + ' showing the time-out of its reads',
    () => timedOut(t).length === page.reads && !t.find('.view .skeleton'), TIME_OUT_WAIT_MS);
  const other = t.all('.view .list-error').filter((el) => !t.textOf(el).includes(TIME_OUT_MESSAGE));
  t.expect(!other.length, page.label + ' shows another failure: ' + other.map((el) => t.textOf(el)).join(' / '));
  await t.picture('silent-' + page.name);
}

step('silent site', async (t) => {
  await t.siteSwitch('silence');
  const opened = Date.now();
  for (const page of SILENT_PAGES) await t.nav(page.label);
  const wallet = SILENT_PAGES[SILENT_PAGES.length - 1];
  await waitForTimeOuts(t, wallet);
  t.fact('walletTimedOutMs', Date.now() - opened);
  for (const page of SILENT_PAGES.slice(0, -1)) {
    await t.nav(page.label);
    await waitForTimeOuts(t, page);
  }
  await t.siteSwitch('speak');
  await t.click('重试', t.find('.view .list-error'));
  // This world's account has no keys before a one-click set-up: the page says so.
  await t.waitFor('the keys (none) after 重试', () => !t.find('.view .list-error') &&
    (t.find('.key-row') || t.find('.view .card', '暂无密钥')));
  const state = await t.invoke('get_state');
  t.expect(state.loggedIn, 'the log-in was lost while the site did not answer');
});
