import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { api, onStateChanged } from './api/api';
import { inShell, previewParams } from './api/mode';
import { App } from './app/App';
import { askFirstState, settledOrAfter } from './app/firstState';
import { keepFocusInPlace } from './ui/focusKeeper';
import './styles/tokens.css';
import './styles/base.css';
import './styles/elements.css';
import './styles/screens.css';

// Asked first of all: the back end answers while the page sets itself up. The marks are stages of
// the start for bench/startup.sh, which reads the page's performance entries.
performance.mark('state asked');
const first = askFirstState(api.getState, onStateChanged);

const root = document.documentElement;

root.dataset.platform = inShell
  ? /windows/i.test(navigator.userAgent) ? 'windows' : 'macos'
  : previewParams.platform;
if (previewParams.scheme !== 'none') root.dataset.scheme = previewParams.scheme;
if (previewParams.still === '1') root.dataset.still = '';

// A control replaced while it holds the focus hands it on rather than dropping it on the body.
keepFocusInPlace();

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [role="menuitem"]';

if (inShell) {
  // No browser context menu in the app window, except where text can be edited or selected.
  document.addEventListener('contextmenu', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.closest('input, textarea, .selectable')) event.preventDefault();
  });
  const startDragging = window.__QIRO__?.startDragging;
  if (typeof startDragging === 'function') {
    document.addEventListener('mousedown', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (event.button !== 0 || !target?.closest('[data-drag-region]') || target.closest(INTERACTIVE)) return;
      startDragging.call(window.__QIRO__);
    });
  }
}

// The boot screen only when the back end is slow to answer: otherwise the page's first render is
// already the first screen.
const BOOT_SCREEN_AFTER_MS = 150;
const rendered = settledOrAfter(first, BOOT_SCREEN_AFTER_MS).then(() => {
  performance.mark('render');
  // Rendered at once rather than in a later task, so that nothing queued meanwhile comes first.
  flushSync(() => createRoot(document.getElementById('root')!).render(<App first={first} />));
});

// The self-test driver is a chunk of its own, asked for only inside the shell and after the first
// render; without a plan from the back end it does nothing.
if (inShell) {
  void rendered
    .then(() => import('./selftest/selftest'))
    .then((m) => m.maybeRunSelfTest())
    .catch(() => {});
}
