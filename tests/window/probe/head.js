// The real-window test's probe, run as the body of an async function in the launcher's page by
// the shell's test hook. The test script joins this head, every tests/window/steps/*.js in the
// order of their names, and tail.js into one function. Steps register with step(name, fn); the
// tail runs them in order with a small toolbox `t` and answers the report the script checks.
const steps = [];
function step(name, run) { steps.push({ name, run }); }

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screen = () => document.documentElement.dataset.screen || '';
const visible = (el) => !!el && el.getClientRects().length > 0;
const textOf = (el) => (el && (el.innerText || el.textContent) || '').replace(/\s+/g, ' ').trim();

class StepFailure extends Error {}

// The shell's window hook (app/shell/test_hooks.cpp): its answer is a text, the message of the
// Error the call rejects with (or a text it resolves with).
const hookThere = () => !!(window.webkit && window.webkit.messageHandlers &&
  window.webkit.messageHandlers.qiroTest);
async function hook(request) {
  try {
    const answer = await window.webkit.messageHandlers.qiroTest.postMessage(request);
    return typeof answer === 'string' ? answer : 'the hook gave no answer';
  } catch (e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }
}

// Until the transitions and animations that end have ended (at most a second) and a frame with the
// last change has painted.
async function painted() {
  const ending = document.getAnimations().filter((a) => a.playState === 'running' &&
    Number.isFinite(a.effect && a.effect.getComputedTiming().endTime));
  await Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => null))), sleep(1000)]);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}

function toolbox(record) {
  const t = {
    sleep,
    screen,
    textOf,
    // Polls until `test` answers something truthy and answers that.
    async waitFor(what, test, ms = 20000) {
      const end = Date.now() + ms;
      for (;;) {
        let v;
        try { v = test(); } catch (e) { v = null; }
        if (v) return v;
        if (Date.now() > end) {
          throw new StepFailure('timed out waiting for ' + what + ' (screen=' + screen() + ')');
        }
        await sleep(100);
      }
    },
    expect(cond, message) {
      if (!cond) throw new StepFailure(message);
    },
    // Visible elements matching the selector, optionally only those whose text contains `text`.
    all(selector, text, root = document) {
      return Array.from(root.querySelectorAll(selector))
        .filter((el) => visible(el) && (text === undefined || textOf(el).includes(text)));
    },
    find(selector, text, root = document) {
      return t.all(selector, text, root)[0] || null;
    },
    // The visible button (or link-like button) whose text or aria-label contains `label`.
    button(label, root = document) {
      return t.all('button, [role="button"], a', undefined, root).find(
        (el) => textOf(el).includes(label) || (el.getAttribute('aria-label') || '').includes(label),
      ) || null;
    },
    async click(label, root = document) {
      const el = await t.waitFor('the button "' + label + '"', () => {
        const b = t.button(label, root);
        return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? b : null;
      });
      el.click();
      await sleep(50);
      return el;
    },
    // Types into an input as a user would: focuses it, selects what it holds and sends real key
    // presses through the window (see keys), then waits until the field shows the value. Text
    // beyond printable ASCII has no keys on the test display's keyboard: it is set as an input
    // method would commit it, so that React sees the change.
    async type(input, value) {
      input.focus();
      if (typeof input.select === 'function') input.select();
      if (/^[\x20-\x7e]*$/.test(value)) {
        if (value === '') await t.press('BackSpace');
        else await t.keys(value);
      } else {
        const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement : HTMLInputElement;
        Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await t.waitFor('"' + value + '" in the field', () => input.value === value, 5000);
    },
    // Real key presses through the display server into whatever holds the keyboard focus: they
    // reach the page only when the window gives its web view the focus, as a user's typing would.
    keys(text) { return t.ask('keys:' + text); },
    // Keys by name, blank-separated: "Tab", "Return", "ctrl+a".
    press(names) { return t.ask('press:' + names); },
    // The window's size, and the desktop's appearance ("dark" or "light"); each waits until the
    // page sees the change.
    async windowSize(width, height) {
      await t.ask('window:' + width + 'x' + height);
      await t.waitFor('a window of ' + width + '×' + height,
        () => window.innerWidth === width && window.innerHeight === height, 5000);
    },
    async scheme(name) {
      await t.ask('scheme:' + name);
      await t.waitFor('the ' + name + ' appearance',
        () => window.matchMedia('(prefers-color-scheme: dark)').matches === (name === 'dark'), 5000);
    },
    // Hides the window as a close to the tray does and shows it again through the tray's "open".
    trayReturn() { return t.ask('tray-return'); },
    // Focuses the control and presses the keys on it through the window, as a keyboard user who
    // reached it would.
    async pressOn(el, names = 'Return') {
      el.focus();
      t.expect(document.activeElement === el, 'cannot focus ' + t.textOf(el));
      await t.press(names);
    },
    // The focused control, or null while the focus is on the page body.
    focused() {
      const el = document.activeElement;
      return el && el !== document.body && el !== document.documentElement ? el : null;
    },
    // Waits until the focus is on a control that `test` accepts; the message names where it is.
    async focusLands(what, test, ms = 5000) {
      try {
        return await t.waitFor(what, () => { const el = t.focused(); return el && test(el) ? el : null; }, ms);
      } catch (e) {
        const el = t.focused();
        throw new StepFailure('the focus did not land on ' + what + ': it is on ' +
          (el ? el.tagName.toLowerCase() + ' "' + textOf(el).slice(0, 40) + '"' : 'the page body'));
      }
    },
    // Tabs through `root` (a dialog, or the page's view) with real key presses, from the control
    // before it (a dialog keeps the focus inside and comes round again), and answers the visible,
    // enabled controls of it that no Tab reached: a group moving the focus by arrow keys counts
    // once reached through any member. One request for all presses keeps the walk short.
    async tabWalk(root) {
      const reachable = (el) => visible(el) && !el.disabled && el.getAttribute('aria-disabled') !== 'true' &&
        getComputedStyle(el).visibility !== 'hidden';
      const ROVING = '[role=radiogroup], [role=tablist], [role=listbox], [role=menu], [role=group]';
      const controls = Array.from(root.querySelectorAll('button, a[href], input, select, textarea, [tabindex]'))
        .filter((el) => reachable(el) && (el.tabIndex >= 0 || el.matches('[role=radio], [role=tab], [role=option]')));
      const stops = new Set(controls.map((el) => el.closest(ROVING) || el)).size;
      if (!root.matches('[role="dialog"], [role="alertdialog"]')) {
        const before = Array.from(document.querySelectorAll('button, a[href], input, [tabindex]'))
          .filter((el) => !root.contains(el) && el.tabIndex >= 0 && reachable(el) &&
            (el.compareDocumentPosition(root) & Node.DOCUMENT_POSITION_FOLLOWING));
        t.expect(before.length > 0, 'no control before the walked part');
        before[before.length - 1].focus();
      }
      const reached = new Set();
      const note = (e) => reached.add(e.target);
      document.addEventListener('focusin', note, true);
      try {
        await t.press(Array(stops + 1).fill('Tab').join(' '));
        await sleep(100);
      } finally {
        document.removeEventListener('focusin', note, true);
      }
      return controls
        .filter((el) => !reached.has(el) && !(el.closest(ROVING) && [...reached].some((r) => el.closest(ROVING).contains(r))))
        .map((el) => el.tagName.toLowerCase() + ' "' + (el.getAttribute('aria-label') || textOf(el)).slice(0, 30) + '"');
    },
    // "view" while the web view holds the window's keyboard focus.
    async focusOwner() {
      return hookThere() ? hook('focus') : 'no hook';
    },
    // A request to the window's test hook; fails the step unless it answers "ok".
    async ask(request) {
      if (!hookThere()) throw new StepFailure('the window hook is missing');
      const answer = await hook(request);
      if (answer !== 'ok') throw new StepFailure(request.split(':')[0] + ': ' + answer);
    },
    // Opens a page through the side navigation and waits for its heading.
    async nav(label, heading = label) {
      const item = await t.waitFor('the navigation item "' + label + '"', () => t.find('.nav-item', label));
      item.click();
      await t.waitFor('the page "' + heading + '"', () => t.find('.view h1, .view h2', heading));
      await sleep(100);
    },
    // The open dialog (the last one), or null.
    dialog() {
      const all = t.all('[role="dialog"], [role="alertdialog"]');
      return all[all.length - 1] || null;
    },
    // A picture of the window, written as <name>.png among the test's artefacts.
    async picture(name) {
      if (!hookThere()) throw new StepFailure('the picture hook is missing');
      await painted();
      const answer = await hook('picture:' + name);
      if (answer !== 'ok') throw new StepFailure('picture ' + name + ': ' + answer);
      record.pictures.push(name);
    },
    // Facts for the test script's checks and for the report.
    fact(key, value) { record.facts[key] = value; },
    invoke(name, args) { return window.__QIRO__.invoke(name, args || {}); },
    // The page reaches the fake site's switches (fake_world/silent_site_area.cpp) only by a
    // picture: loads /__world/<route> and answers the picture once it has loaded.
    async worldPicture(route, what) {
      // Asked once: every get_state starts a refresh, which would add to the counts read here.
      if (!t.siteOrigin) t.siteOrigin = (await t.invoke('get_state')).site.origin;
      const origin = t.siteOrigin;
      return new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = () => reject(new StepFailure('the fake site\'s ' + what + ' did not answer'));
        img.src = origin + '/__world/' + route + (route.includes('?') ? '&' : '?') + 'at=' + Date.now();
      });
    },
    // Flips the fake site's switch: 'silence' or 'speak'; done once the picture has loaded.
    async siteSwitch(what) {
      await t.worldPicture(what, 'switch ' + what);
    },
    // How many GET requests to `path` the fake site has taken so far, answered or held: the
    // picture's width, less one.
    async siteCount(path) {
      return (await t.worldPicture('count?path=' + path, 'count')).naturalWidth - 1;
    },
  };
  return t;
}
