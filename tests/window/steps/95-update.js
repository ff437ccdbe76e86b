// This build has no updater key: the launcher says updates are not supported, and the window
// offers no update. The self-test driver asked for a plan, got none and did nothing.
step('update', async (t) => {
  let answer = null;
  try {
    answer = { ok: await t.invoke('check_update') };
  } catch (e) {
    answer = { error: e };
  }
  t.expect(answer.error && answer.error.code === 'unsupported',
    'check_update should answer unsupported, got ' + JSON.stringify(answer));
  t.expect(!t.find('button', '有新版本'), 'an update prompt shows although updates are not supported');
  t.expect(!document.documentElement.hasAttribute('data-noanim'), 'the self-test driver ran without a plan');
  t.expect((await t.invoke('selftest_plan')) === null, 'selftest_plan should answer null');
  t.fact('checkUpdate', answer.error.code);
});
