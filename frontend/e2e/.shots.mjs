import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';
const server = await startServer(new URL('../dist', import.meta.url).pathname);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const [w, h] = (process.env.SIZE ?? '960x640').split('x').map(Number);
const ctx = await browser.newContext({ viewport: { width: w, height: h }, locale: 'zh-CN' });
const page = await ctx.newPage();
page.on('console', (m) => m.type() === 'error' && console.log('console:', m.text()));
for (const q of process.argv.slice(2)) {
  await page.goto(`${server.origin}/?${q}`);
  await page.waitForTimeout(1500);
  if (process.env.CLICK) { await page.getByText(process.env.CLICK).first().click(); await page.waitForTimeout(400); }
  await page.screenshot({ path: `/tmp/info-shots/${q.replace(/[^a-z0-9]+/gi, '_')}.png`, fullPage: false });
}
await browser.close(); await server.close();
