// Body of an async function run in the launcher's page by the shell's test hook (test builds
// only). It waits for the log-in screen, logs in through the form against the fake site, and
// checks the answers of get_state on the command channel. Its return value is written as JSON.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screen = () => document.documentElement.dataset.screen || '';
async function waitFor(what, test, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (screen=' + screen() + ')');
    await sleep(100);
  }
}
function type(input, value) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const report = { passed: false, steps: [] };
const note = (step, detail) => report.steps.push(Object.assign({ step }, detail));
try {
  note('channel', { present: typeof window.__QIRO__ === 'object', frozen: Object.isFrozen(window.__QIRO__) });
  try { eval('1'); note('csp', { evalBlocked: false }); } catch (e) { note('csp', { evalBlocked: true }); }

  // Events pushed by the back end reach listeners as parsed payloads.
  const pushed = [];
  window.__QIRO__.listen('state-changed', (view) => pushed.push(view && view.loggedIn));
  const dropped = [];
  const unlisten = window.__QIRO__.listen('state-changed', (view) => dropped.push(view));
  unlisten();

  await waitFor('the first screen', () => screen() !== '' && screen() !== 'boot');
  note('boot', { screen: screen(), title: (document.querySelector('h1') || {}).textContent || '' });

  const before = await window.__QIRO__.invoke('get_state', {});
  note('get_state', { loggedIn: before.loggedIn, sandbox: before.sandbox, version: before.version });
  let unknown = null;
  try { await window.__QIRO__.invoke('no_such_command', {}); } catch (e) { unknown = e; }
  note('unknown_command', { rejection: unknown });
  // An AppError of the back end arrives as the object {code, message}.
  let refused = null;
  try { await window.__QIRO__.invoke('login', { username: 'smoke', password: 'wrong' }); } catch (e) { refused = e; }
  note('app_error', { rejection: refused });
  const appError = refused !== null && typeof refused === 'object' &&
      typeof refused.code === 'string' && typeof refused.message === 'string' && refused.message !== '';

  // The view stays on the app's page: navigation elsewhere and new windows are refused (a closed
  // local port, so nothing leaves the machine even if they were not).
  const page = location.href;
  const popup = window.open('http://127.0.0.1:2/', '_blank');
  location.href = 'http://127.0.0.1:2/';
  await sleep(1000);
  note('navigation', { stayed: location.href === page, popup: popup === null ? null : 'opened' });

  await waitFor('the log-in screen', () => screen() === 'login');
  const user = await waitFor('the user-name field', () => document.querySelector('input[aria-label="用户名或邮箱"]'));
  const pass = document.querySelector('input[name="password"]');
  type(user, 'smoke');
  type(pass, 'smoke-pass');
  await sleep(50);
  document.querySelector('button[type="submit"]').click();
  await waitFor('the main frame', () => screen() === 'main');
  await sleep(500);
  note('login', { screen: screen() });

  const after = await window.__QIRO__.invoke('get_state', {});
  note('get_state_after', { loggedIn: after.loggedIn, username: after.account && after.account.username });
  // get_state starts a background refresh of the account, which pushes "state-changed".
  await waitFor('a "state-changed" event', () => pushed.includes(true), 15000);
  note('events', { pushed: pushed.length, afterUnlisten: dropped.length });
  report.passed = before.loggedIn === false && after.loggedIn === true &&
      after.account && after.account.username === 'smoke' && typeof unknown === 'string' &&
      dropped.length === 0 && location.href === page && appError;
} catch (e) {
  report.error = String(e && e.message ? e.message : e);
  report.screen = screen();
  report.text = document.body ? document.body.innerText.slice(0, 600) : '';
}
return report;
