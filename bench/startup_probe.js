// Body of an async function run in the launcher's page by the shell's test hook (test builds
// only): waits for the first screen after the boot screen and answers the wall-clock time at
// which it appeared. When it was already there before the hook ran, the page's own mark of that
// screen gives the time; `late` is true only when there is no such mark either, so that the time
// is an upper bound.
const shown = () => {
  const s = document.documentElement.dataset.screen || '';
  return s !== '' && s !== 'boot';
};
const early = shown();
if (!early) {
  await new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-screen'] });
  });
}
// The page's own stages for the breakdown, as wall-clock milliseconds.
const at = (ms) => Math.round(performance.timeOrigin + ms);
const screen = document.documentElement.dataset.screen;
const marked = performance.getEntriesByName(`screen ${screen}`, 'mark')[0];
const late = early && !marked;
const shownAt = early && marked ? at(marked.startTime) : Date.now();
const stages = { 'page navigation start': Math.round(performance.timeOrigin) };
const nav = performance.getEntriesByType('navigation')[0];
if (nav) {
  stages['page response start'] = at(nav.responseStart);
  stages['page interactive'] = at(nav.domInteractive);
}
for (const e of performance.getEntriesByType('paint')) stages[`page ${e.name}`] = at(e.startTime);
for (const e of performance.getEntriesByType('mark')) stages[`page ${e.name}`] = at(e.startTime);
return { shownAt, late, screen, stages };
