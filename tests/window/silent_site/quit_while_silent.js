// The quit while the site does not answer: the site stops answering again and more reads are sent
// than the launcher keeps threads; the probe then ends and the launcher is asked to quit while they
// wait on the site. run.sh fails the run when it does not end promptly: the reads are cut at once,
// never waited out (20 s each).
const HANGING_READS = 12;

step('quit while the site is silent', async (t) => {
  await t.siteSwitch('silence');
  for (let i = 0; i < HANGING_READS; i++) t.invoke('api_keys').catch(() => {});
  // Time for the reads to reach the site.
  await t.sleep(1000);
});
