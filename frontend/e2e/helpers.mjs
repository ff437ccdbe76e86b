// What the browser-test files share: waiting for a screen, opening the page on a demo query, waiting
// for the demo back end to answer, and going to a page through the side navigation.

/** Waits until the frame shows `name` ('login', 'main', ...). */
export const waitScreen = (page, name) =>
  page.waitForFunction((n) => document.documentElement.dataset.screen === n, name, { timeout: 10_000 });

/** Opens the page with the query (`demo=ready&page=keys`, ...) and waits for the main screen. */
export async function open(page, origin, query) {
  await page.goto(`${origin}/?${query}`);
  await waitScreen(page, 'main');
}

/**
 * Waits until the demo back end has answered every command and started no new one for 200 ms, so
 * that reads a page starts once an earlier one answered are waited for too.
 */
export const settled = (page) =>
  page.waitForFunction(
    () => {
      const idle = (document.documentElement.dataset.demoPending ?? '0') === '0';
      const w = window;
      if (!idle) w.__idleSince = undefined;
      else w.__idleSince ??= performance.now();
      return idle && performance.now() - w.__idleSince >= 200;
    },
    undefined,
    { polling: 50, timeout: 10_000 },
  );

/** Clicks the side navigation's item `label`. */
export const nav = (page, label) =>
  page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: label }).click();
