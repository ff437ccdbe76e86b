// What the browser-test files share: waiting for a screen, opening the page on a demo query, and
// going to a page through the side navigation.

/** Waits until the frame shows `name` ('login', 'main', ...). */
export const waitScreen = (page, name) =>
  page.waitForFunction((n) => document.documentElement.dataset.screen === n, name, { timeout: 10_000 });

/** Opens the page with the query (`demo=ready&page=keys`, ...) and waits for the main screen. */
export async function open(page, origin, query) {
  await page.goto(`${origin}/?${query}`);
  await waitScreen(page, 'main');
}

/** Clicks the side navigation's item `label`. */
export const nav = (page, label) =>
  page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: label }).click();
