// While more site reads wait on the silent site than the launcher keeps threads, the commands that
// need no site answer as they do with a healthy site, and a new read still goes out: nothing waits
// for another command's site read. No time is measured: the reads cannot end before the site
// speaks again (or their 20 s time-out), so every local answer must come while all of them still
// wait.
const KEY_READS_HELD = 16;  // twice the threads the launcher keeps
const SITE_FREE_COMMANDS = ['get_state', 'get_state', 'get_state', 'get_state', 'get_state', 'get_state',
  'codex_packages', 'claude_status'];

step('local commands while the site is silent', async (t) => {
  await t.siteSwitch('silence');
  const tokensPath = '/api/token/';
  const before = await t.siteCount(tokensPath);
  let settled = 0;
  const reads = [];
  for (let i = 0; i < KEY_READS_HELD; i++) {
    reads.push(t.invoke('api_keys').then(() => 'ok', (e) => String(e && e.message || e))
      .finally(() => { settled += 1; }));
  }
  let reached = 0;
  for (let tries = 0; tries < 200 && reached < KEY_READS_HELD; tries++) {
    reached = (await t.siteCount(tokensPath)) - before;
    if (reached < KEY_READS_HELD) await t.sleep(100);
  }
  t.fact('readsAtTheSite', reached);
  t.expect(reached === KEY_READS_HELD,
    'only ' + reached + ' of ' + KEY_READS_HELD + ' reads reached the site: the others wait behind them');

  const answers = await Promise.all(SITE_FREE_COMMANDS.map((name) =>
    t.invoke(name).then(() => 'ok', (e) => name + ': ' + String(e && e.message || e))));
  const failed = answers.filter((a) => a !== 'ok');
  t.expect(!failed.length, 'a local command failed: ' + failed.join(' / '));
  t.expect(settled === 0, settled + ' reads had ended before the local commands answered');
  // The install page, which needs no site, opens as ever.
  await t.nav('安装与更新');
  t.expect(settled === 0, 'a read ended before the install page showed');

  // Once the site speaks, every read is answered.
  await t.siteSwitch('speak');
  const results = await Promise.all(reads);
  const bad = results.filter((r) => r !== 'ok');
  t.expect(!bad.length, 'reads failed once the site spoke: ' + bad.join(' / '));
});
