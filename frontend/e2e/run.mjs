// Browser tests: the built page on the demo back end, in Debian's headless chromium, kept off the
// network. Usage: npm run e2e [-- name-filter]
import { access } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';
import { tests as frameTests } from './tests.mjs';
import { tests as infoPageTests } from './info_pages.mjs';
import { windowFitTests } from './window_fit.mjs';
import { focusTests } from './focus.mjs';

const tests = [...frameTests, ...infoPageTests, ...windowFitTests, ...focusTests];

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
const CHROMIUM = process.env.QIRO_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--no-default-browser-check',
];

async function main() {
  await access(join(dist, 'index.html')).catch(() => {
    throw new Error('frontend/dist is missing: run "npm run build" first');
  });
  const filter = process.argv[2] ?? '';
  const selected = tests.filter((t) => t.name.includes(filter));
  const server = await startServer(dist);
  // launch() starts chromium on a fresh temporary --user-data-dir of its own and removes it at close.
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });

  let passed = 0;
  let failed = 0;
  try {
    for (const test of selected) {
      // A context per test: storage, clock and emulation never leak from one test into the next.
      const context = await browser.newContext({
        viewport: { width: 960, height: 640 },
        locale: 'zh-CN',
        timezoneId: 'Asia/Shanghai',
      });
      // The page must never reach past the test server.
      await context.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
      const page = await context.newPage();
      const problems = [];
      page.on('console', (msg) => {
        if (msg.type() === 'error') problems.push(msg.text());
      });
      page.on('pageerror', (err) => problems.push(String(err)));
      const started = Date.now();
      try {
        await test.run({ page, origin: server.origin, context });
        if (problems.length) throw new Error(`page reported errors:\n  ${problems.join('\n  ')}`);
        passed++;
        console.log(`ok   ${test.name} (${Date.now() - started} ms)`);
      } catch (err) {
        failed++;
        console.log(`FAIL ${test.name}\n     ${String(err?.stack ?? err).split('\n').join('\n     ')}`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed || !selected.length ? 1 : 0;
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
