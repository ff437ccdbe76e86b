// The command channel under load in the real window (bench/channel_stress.sh joins this step after
// the window test's head and log-in step; STRESS_ROUNDS comes first). The fake site stops
// answering; each round opens 使用日志, 模型广场, API 密钥 and 钱包 in quick succession and sends a
// burst of reads straight through the channel, so that they all run into the launcher's time-out
// and their answers arrive in the same instant, long after they were sent; beside them, many
// calls of the window hook that answer all at once with them. Meanwhile the page changes, the
// console is written to (the launcher forwards it) and pictures are taken. Every call must end
// (a read with the time-out message where it fails), and the launcher must live.
const STRESS_PAGES = ['使用日志', '模型广场', 'API 密钥', '钱包'];
const STRESS_READS = [
  ['topup_info', {}],
  ['topup_records', {}],
  ['usage', { todayStart: 0 }],
  ['usage_logs', { query: { page: 1, start: 0, end: 2000000000, model: '', keyName: '' } }],
  ['api_keys', {}],
  ['market', {}],
  ['announcements', {}],
  ['refresh_account', {}],
];
// The launcher runs commands on a pool of 8 threads, and a read that hangs holds its thread until
// the time-out: with the pages' own reads, a larger burst is answered in waves 20 s apart.
const STRESS_BURST = 2;
// The hook's calls answer with the reads, so that nothing made before is still waiting after them.
const STRESS_HELD = 60;
const STRESS_HELD_MS = 20500;
const TIME_OUT_TEXT = '连接超时';

step('channel stress', async (t) => {
  await t.siteSwitch('silence');
  const tally = { timedOut: 0, held: 0, otherFailure: 0, answered: 0, pictures: 0, consoleLines: 0 };
  const others = [];
  for (let round = 1; round <= STRESS_ROUNDS; round++) {
    const started = Date.now();
    for (const label of STRESS_PAGES) {
      const item = t.find('.nav-item', label);
      t.expect(item, 'no navigation item ' + label);
      item.click();
      await sleep(150);
    }
    const reads = [];
    for (let i = 0; i < STRESS_BURST; i++) {
      const [name, args] = STRESS_READS[i % STRESS_READS.length];
      reads.push(t.invoke(name, args).then(
        () => { tally.answered++; },
        (e) => {
          const text = typeof e === 'string' ? e : (e && e.message) || '';
          if (text.includes(TIME_OUT_TEXT)) tally.timedOut++;
          else { tally.otherFailure++; if (others.length < 5) others.push(name + ': ' + text); }
        }));
    }
    for (let i = 0; i < STRESS_HELD; i++) {
      reads.push(hook('wait:' + Math.max(0, STRESS_HELD_MS - (Date.now() - started))).then((answer) => {
        if (answer === 'ok') tally.held++;
        else { tally.otherFailure++; if (others.length < 5) others.push('wait: ' + answer); }
      }));
    }
    let settled = false;
    const all = Promise.all(reads).then(() => { settled = true; });
    // While the reads wait: page changes, console lines and pictures for a few seconds, then
    // nothing, so that the answers come more than 10 s after the last call, into a quiet window
    // as in the walk where the launcher died (WebKitGTK drops the JavaScript context of its
    // calls' values after 10 s without use).
    let n = 0;
    while (!settled && Date.now() - started < 6000) {
      const label = STRESS_PAGES[n % STRESS_PAGES.length];
      const item = t.find('.nav-item', label);
      if (item) item.click();
      for (let k = 0; k < 20; k++) console.log('stress round ' + round + ' line ' + n + '.' + k + ' 控制台');
      tally.consoleLines += 20;
      if (n % 3 === 0) { await hook('picture:stress-' + (n % 4)); tally.pictures++; }
      n++;
      await sleep(400);
    }
    // The wallet open when the answers come, as in that walk.
    const wallet = t.find('.nav-item', '钱包');
    if (wallet) wallet.click();
    await Promise.race([all, sleep(90000)]);
    t.expect(settled, 'round ' + round + ': reads still unanswered after 90 s');
    // An object with many names, which the window hook refuses: its names go through the string
    // table of the engine the answers were read in.
    const names = {};
    for (let k = 0; k < 300; k++) names['name ' + round + '.' + k + ' 名'] = k;
    await hook(names);
    console.log('stress round ' + round + ' done in ' + (Date.now() - started) + ' ms');
  }
  t.fact('tally', tally);
  t.fact('otherFailures', others);
  await t.siteSwitch('speak');
  const state = await t.invoke('get_state');
  t.expect(state.loggedIn, 'the launcher lost the log-in');
  t.expect(tally.timedOut > 0, 'no read ran into the time-out: ' + JSON.stringify(tally));
  t.expect(tally.held === STRESS_ROUNDS * STRESS_HELD && !tally.otherFailure,
    'calls ended otherwise: ' + JSON.stringify(tally) + ' ' + others.join(' / '));
  await t.invoke('topup_info');
});
