// Browser tests of the model market, service status, announcements and support pages.
import assert from 'node:assert/strict';
import jsQR from 'jsqr';
import QRCode from 'qrcode';
import { waitScreen, open } from './helpers.mjs';

const nav = (page) => page.getByRole('navigation', { name: '导航' });
const texts = async (locator) => (await locator.allTextContents()).map((t) => t.trim());

/** A logged-in state for pages run against a stubbed shell channel. */
const STUB_STATE = {
  version: '0.7.0', platform: 'macos', canInstall: true, sandbox: false, loggedIn: true,
  account: { id: 7, username: 'u', displayName: 'U', emailMasked: null, group: 'g', balanceText: '$1.00', balance: 1, syncedAt: 0 },
  site: { systemName: 'Qiro API', origin: 'https://relay.example.com', docsUrl: null },
  codex: { installed: true, path: null, version: '1', running: false, needsRestart: false, source: 'auto' },
  config: { managed: false, model: 'gpt-5', group: 'g' },
  line: { ok: true, latencyMs: 10, message: null }, prefs: {}, lastUsername: null,
};

/**
 * Installs a shell channel that answers from `answers` and records every call in window.__calls.
 * An answer {sequence: [...]} gives one entry per call (the last one repeats); {fail: error}
 * rejects; {held: answer} waits for window.__release() first, so that a test can look at what
 * shows while the command runs.
 */
async function stubShell(page, answers) {
  await page.addInitScript(
    ([state, table]) => {
      const seen = {};
      window.__calls = [];
      window.__held = [];
      window.__release = () => window.__held.splice(0).forEach((resolve) => resolve());
      window.__QIRO__ = {
        invoke(name, args) {
          window.__calls.push([name, args]);
          const base = { get_state: state, refresh_account: state, check_update: null, announcements: [],
            release_info: { codex: null, codexIsNewer: false, mirror: null }, codex_packages: [], mark_announcements_seen: null };
          const n = (seen[name] = (seen[name] ?? 0) + 1) - 1;
          const entry = name in table ? table[name] : base[name];
          const answer = Array.isArray(entry?.sequence) ? entry.sequence[Math.min(n, entry.sequence.length - 1)] : entry;
          const settle = (a) => {
            if (a === undefined) return Promise.reject('unknown command');
            if (a && a.fail) return Promise.reject(a.fail);
            return Promise.resolve(structuredClone(a));
          };
          if (answer && 'held' in answer) {
            return new Promise((resolve) => window.__held.push(resolve)).then(() => settle(answer.held));
          }
          return settle(answer);
        },
        listen: () => () => {},
      };
    },
    [STUB_STATE, answers],
  );
}

const callsOf = async (page, name) => (await page.evaluate(() => window.__calls)).filter(([n]) => n === name);

/** Pixels (RGBA) of a PNG, decoded by the browser itself. */
async function decodePng(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) };
  }, png.toString('base64'));
}

export const tests = [
  {
    name: 'market: search, vendor tabs, pricing group, expandable rows, tiers and the foot',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=models');
      const gpt = page.getByRole('table', { name: 'GPT 的模型和价格' });
      await gpt.waitFor();
      const summary = page.locator('.market-summary');
      assert.deepEqual(await texts(summary.locator('span')), ['共 11 个模型', '单位：每百万 tokens']);
      const tabs = page.getByRole('tablist', { name: '模型厂商' });
      assert.deepEqual(await texts(tabs.getByRole('tab')), ['全部11', 'GPT4', 'Claude3', 'Gemini2', 'DeepSeek2']);

      // Under all groups each model takes its cheapest group: 1.25 × 0.8.
      const codexRow = gpt.getByRole('row').filter({ hasText: 'gpt-5.2-codex' });
      await codexRow.getByText('正在使用').waitFor();
      assert.equal(await codexRow.getByRole('cell', { name: '输入 $1.00' }).count(), 1);
      assert.equal(await codexRow.getByRole('cell', { name: '缓存创建 $1.25' }).count(), 1);
      await gpt.getByRole('row').filter({ hasText: 'gpt-image-1' }).getByText('按次计费').waitFor();
      await page.getByRole('row').filter({ hasText: 'gpt-5-mini' }).getByRole('cell', { name: '缓存创建 $0.3125' }).waitFor();
      await page.getByRole('row').filter({ hasText: 'deepseek-reasoner-x' }).getByText('动态计费，以网站为准').waitFor();
      await page.getByText('实际扣费以密钥所属分组为准（当前：Codex 专线）').waitFor();

      // Expanding: billing mode and groups, the group that set the price highlighted.
      await codexRow.click();
      assert.equal(await codexRow.getAttribute('aria-expanded'), 'true');
      const details = page.locator('.market-details');
      await details.getByText('为编程任务调过的模型', { exact: false }).waitFor();
      assert.deepEqual(await texts(details.locator('dd').first()), ['按量计费']);
      assert.deepEqual(await texts(details.locator('.is-basis')), ['Codex 专线 ×0.8']);
      await codexRow.press('Enter');
      await details.waitFor({ state: 'detached' });

      // Search: lower-cased id match; one vendor left means no tabs.
      await page.getByLabel('搜索模型').fill('  GEMINI ');
      await page.getByRole('table', { name: 'Gemini 的模型和价格' }).waitFor();
      assert.equal(await gpt.count(), 0);
      assert.equal(await tabs.count(), 0);
      assert.equal(await summary.locator('span').first().textContent(), '2 / 11 个模型');
      const pro = page.getByRole('row').filter({ hasText: 'gemini-2.5-pro' });
      await pro.click();
      const tiers = page.getByRole('table', { name: '分段计价' });
      assert.deepEqual(await texts(tiers.getByRole('rowheader')), ['单次输入不超过 20 万 tokens', '单次输入超过 20 万 tokens']);
      assert.deepEqual(await texts(tiers.getByRole('row').nth(1).getByRole('cell')), ['$2.50', '$15.00', '$0.625', '—']);
      assert.deepEqual(await texts(details.locator('dd').first()), ['分段计价']);
      await page.getByLabel('搜索模型').fill('nothing-like-this');
      await page.getByText('未找到匹配的模型').waitFor();
      await page.getByLabel('搜索模型').fill('');

      // A vendor tab keeps only its vendor.
      await tabs.getByRole('tab', { name: 'Claude' }).click();
      await page.getByRole('table', { name: 'Claude 的模型和价格' }).waitFor();
      assert.equal(await gpt.count(), 0);
      assert.equal(await summary.locator('span').first().textContent(), '3 / 11 个模型');

      // A chosen group prices at its ratio and hides models it does not offer.
      await page.getByRole('combobox', { name: '计价分组' }).click();
      assert.deepEqual(await texts(page.getByRole('option')), ['全部分组按最低价', 'Codex 专线×0.8', '默认分组原价']);
      await page.getByRole('option', { name: '默认分组' }).click();
      // claude-haiku is only on the Codex line.
      assert.deepEqual(
        await texts(page.getByRole('table', { name: 'Claude 的模型和价格' }).locator('.market-model .mono')),
        ['claude-sonnet-4-5', 'claude-opus-4-1'],
      );
      await tabs.getByRole('tab', { name: '全部' }).click();
      assert.equal(await codexRow.getByRole('cell', { name: '输入 $1.25' }).count(), 1);
      await codexRow.click();
      // Under a chosen group no group is highlighted.
      assert.equal(await details.locator('.is-basis').count(), 0);
      await page.getByRole('combobox', { name: '计价分组' }).click();
      await page.getByRole('option', { name: 'Codex 专线' }).click();
      assert.deepEqual(await texts(tabs.getByRole('tab')), ['全部4', 'GPT2', 'Claude2']);
    },
  },
  {
    name: 'market: skeleton while loading, a failed first load with 重试, a failed reload keeps the list',
    async run({ page, origin }) {
      const market = {
        currency: { symbol: '¥', rate: 7.3, tokens: false },
        groups: [{ name: 'g', desc: '', ratio: 1 }],
        vendors: [{ name: 'OpenAI', models: [{ id: 'gpt-5', description: '', kind: 'tokens', input: 1, output: 8, cache: null, cacheWrite: null, perCall: null, tiers: [], groups: ['g'], codex: true }] }],
        modelCount: 1,
      };
      await stubShell(page, {
        market: { sequence: [{ held: { fail: { code: 'network', message: '网络连接失败' } } }, { held: market }, { fail: { code: 'server', message: '网站出错了' } }] },
      });
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      await nav(page).getByRole('button', { name: '模型广场' }).click();
      await page.getByRole('status', { name: '正在读取模型和价格' }).waitFor();
      await page.evaluate(() => window.__release());
      await page.getByRole('alert').getByText('网络连接失败').waitFor();
      await page.getByRole('button', { name: '重试' }).click();
      await page.getByRole('status', { name: '正在读取模型和价格' }).waitFor();
      await page.evaluate(() => window.__release());
      // One vendor: no tabs. The site's own currency: 1 × 7.3.
      const row = page.getByRole('table', { name: 'OpenAI 的模型和价格' }).getByRole('row').filter({ hasText: 'gpt-5' });
      await row.getByRole('cell', { name: '输入 ¥7.30' }).waitFor();
      assert.equal(await page.getByRole('tablist').count(), 0);
      // 正在使用 and the current group only for a configuration the launcher manages.
      assert.equal(await row.getByText('正在使用').count(), 0);
      assert.equal(await page.locator('.page-foot').textContent(), '实际扣费以密钥所属分组为准');
      await page.getByRole('button', { name: '刷新' }).click();
      await page.waitForFunction(() => window.__calls.filter(([n]) => n === 'market').length === 3);
      await page.getByRole('button', { name: '刷新' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await row.count(), 1);
      assert.equal(await page.getByRole('alert').count(), 0);
    },
  },
  {
    name: 'status: current model first, 需要关注, history bars with tooltips and uptime',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=status');
      await page.getByText('部分模型异常').waitFor();
      await page.getByText('7 个模型中 5 个正常').waitFor();
      await page.getByText('最近 24 次检测，左侧较早、右侧最新').waitFor();
      const groups = page.locator('.status-group');
      assert.deepEqual(await texts(groups.locator('.status-group-head span:first-child')), ['GPT', 'Claude', 'Gemini', 'DeepSeek']);
      const gpt = groups.first();
      assert.deepEqual(await texts(gpt.locator('.status-id')), ['gpt-5.2-codex', 'gpt-5.2']);
      await gpt.locator('.status-model').first().getByText('正在使用').waitFor();
      assert.equal(await gpt.locator('.status-group-head .note').textContent(), '2 个 · 全部正常');

      // The timed-out check an hour ago: red bar, its tooltip, and the uptime beside the strip.
      const strip = gpt.getByRole('group', { name: '最近 24 次检测，可用率 95.8%' });
      assert.equal(await strip.locator('.status-bar').count(), 24);
      const red = strip.locator('.bar-red');
      assert.equal(await red.count(), 1);
      assert.match(await red.getAttribute('title'), /^(今天 )?(\d\d-\d\d )?\d\d:\d\d · 暂时无响应$/);
      assert.match(await strip.locator('.status-bar').last().getAttribute('title'), /^今天 \d\d:\d\d · 正常 · \d+ ms$/);
      assert.equal(await gpt.locator('.status-uptime').first().textContent(), '95.8%');
      await page.locator('.status-model[data-model="claude-opus-4-1"]').locator('.warn-text').getByText('响应较慢').waitFor();
      assert.match(await page.locator('.page-foot').textContent(), /^约每 30 分钟检测一次 · 更新于 \d\d:\d\d$/);

      await page.getByRole('radio', { name: '需要关注' }).click();
      assert.deepEqual(await texts(page.locator('.status-group .status-id')), ['gpt-5.2-codex', 'claude-opus-4-1', 'deepseek-v3.2']);
      assert.equal(await page.getByText('Gemini').count(), 0);
      await page.getByRole('radio', { name: '全部模型' }).click();
      assert.equal(await page.locator('.status-group .status-id').count(), 7);
    },
  },
  {
    name: 'status: failure with 重试 (a forced read), the empty page and a foot without a time',
    async run({ page, origin }) {
      const empty = { overallStatus: 'unknown', overallLabel: '状态待确认', overallMessage: '', generatedAt: 'soon', groups: [], models: [], fetchedAt: 0 };
      const calm = {
        ...empty, overallStatus: 'operational', overallLabel: '全部正常',
        groups: [{ id: 'g', name: 'G', models: [{ id: 'gpt-5', status: 'operational', label: '正常', latencyMs: null, checkedAt: null, codex: true, history: [], uptime: null }] }],
      };
      await stubShell(page, {
        service_status: { sequence: [{ held: { fail: { code: 'network', message: '服务状态页暂时打不开' } } }, empty, calm] },
        open_page: { fail: { code: 'invalid_input', message: '这个页面暂时打不开' } },
      });
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      await nav(page).getByRole('button', { name: '服务状态' }).click();
      await page.getByRole('status', { name: '正在读取服务状态' }).waitFor();
      await page.evaluate(() => window.__release());
      await page.getByRole('alert').getByText('服务状态页暂时打不开').waitFor();
      await page.getByRole('button', { name: '重试' }).click();
      await page.getByText('暂无状态数据').waitFor();
      assert.equal(await page.locator('.page-foot').textContent(), '约每 30 分钟检测一次');
      assert.equal(await page.getByRole('radiogroup', { name: '显示哪些模型' }).count(), 0);
      await page.getByRole('button', { name: '刷新' }).click();
      await page.getByText('1 个模型全部正常').waitFor();
      // No history: no hint and no strip; no latency: a dash.
      assert.equal(await page.getByText('左侧较早', { exact: false }).count(), 0);
      assert.equal(await page.locator('.status-latency').textContent(), '—');
      await page.getByRole('radio', { name: '需要关注' }).click();
      await page.getByText('没有需要关注的模型').waitFor();
      await page.getByRole('button', { name: '完整状态页' }).click();
      await page.locator('.toast[data-kind="error"]').getByText('这个页面暂时打不开').waitFor();
      const forced = (await callsOf(page, 'service_status')).map(([, args]) => args.force);
      assert.deepEqual(forced, [false, true, true]);
      assert.deepEqual((await callsOf(page, 'open_page')).map(([, a]) => a), [{ kind: 'status' }]);
    },
  },
  {
    name: 'site texts with direction controls: status model ids and a docs link that is no address show without them',
    async run({ page, origin }) {
      // The configured model as the site names it: found by its bytes, shown without the characters.
      const laced = '\u202Egpt-5\u2066-codex\u2069';
      const state = {
        ...STUB_STATE,
        site: { ...STUB_STATE.site, docsUrl: 'https://docs.exa\u202Emple.com/start/\u200F' },
        config: { ...STUB_STATE.config, managed: true, model: laced },
      };
      const model = (id) => ({ id, status: 'operational', label: '正常', latencyMs: null, checkedAt: null, codex: true, history: [], uptime: null });
      const status = {
        overallStatus: 'operational', overallLabel: '全部正常', overallMessage: '', generatedAt: null, fetchedAt: 0, models: [],
        groups: [{ id: 'g', name: 'G', models: [model('gpt-5'), model(laced)] }],
      };
      await stubShell(page, { get_state: state, refresh_account: state, service_status: status, communities: [] });
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      await nav(page).getByRole('button', { name: '服务状态' }).click();
      await page.getByText('2 个模型全部正常').waitFor();
      const ids = page.locator('.status-id');
      assert.deepEqual(await texts(ids), ['gpt-5-codex', 'gpt-5']);
      assert.equal(await ids.first().getAttribute('title'), 'gpt-5-codex');
      await page.locator('.status-model').first().getByText('正在使用').waitFor();

      await nav(page).getByRole('button', { name: '客服支持' }).click();
      await page.getByText('使用教程').waitFor();
      assert.deepEqual(await texts(page.locator('.link-row-value')), ['docs.example.com/start', 'relay.example.com']);
    },
  },
  {
    name: 'announcements: unread marks, visiting clears the badge, the dots stay until another page shows',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready');
      const item = nav(page).getByRole('button', { name: '公告' });
      await item.locator('.badge').waitFor();
      await item.click();
      const notices = page.locator('.notice');
      await page.getByText('演示公告：Claude 线路扩容完成。').waitFor();
      assert.deepEqual(await texts(notices.locator('.notice-head .note')), ['12-10', '12-02', '11-18']);
      assert.equal(await page.getByRole('img', { name: '未读' }).count(), 2);
      await item.locator('.badge').waitFor({ state: 'detached' });
      // Still marked while the page is open.
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('img', { name: '未读' }).count(), 2);
      await nav(page).getByRole('button', { name: '客服支持' }).click();
      await nav(page).getByRole('button', { name: '公告' }).click();
      await page.getByText('演示公告：Claude 线路扩容完成。').waitFor();
      assert.equal(await page.getByRole('img', { name: '未读' }).count(), 0);
      assert.equal(await item.locator('.badge').count(), 0);
    },
  },
  {
    name: 'announcements: only the new ones are marked seen, once; loading, empty and failure states',
    async run({ page, origin }) {
      const list = [
        { id: 'old', date: '2026-11-01', content: '旧公告', extra: null, kind: 'default', isNew: false },
        { id: 'n2', date: '2026-12-02', content: '第二条', extra: '附注：详情见网站', kind: 'default', isNew: true },
        { id: 'n1', date: '2026-12-10', content: '第一条', extra: null, kind: 'default', isNew: true },
      ];
      await stubShell(page, { announcements: list });
      await page.goto(`${origin}/`);
      await waitScreen(page, 'main');
      await nav(page).getByRole('button', { name: '公告' }).click();
      await page.getByText('第一条').waitFor();
      assert.deepEqual(await texts(page.locator('.notice-content')), ['第一条', '第二条', '旧公告']);
      await page.getByText('附注：详情见网站').waitFor();
      await nav(page).getByRole('button', { name: '工作台' }).click();
      await nav(page).getByRole('button', { name: '公告' }).click();
      await page.getByText('第一条').waitFor();
      assert.deepEqual((await callsOf(page, 'mark_announcements_seen')).map(([, a]) => a), [{ ids: ['n1', 'n2'] }]);

      const other = await page.context().newPage();
      await stubShell(other, { announcements: { sequence: [{ held: { fail: { code: 'network', message: '公告暂时读不到' } } }, []] } });
      await other.goto(`${origin}/`);
      await waitScreen(other, 'main');
      await nav(other).getByRole('button', { name: '公告' }).click();
      await other.getByRole('status', { name: '正在读取公告' }).waitFor();
      await other.evaluate(() => window.__release());
      await other.getByRole('alert').getByText('公告暂时读不到').waitFor();
      await other.getByRole('button', { name: '重试' }).click();
      await other.getByText('暂无公告').waitFor();
      await other.close();
    },
  },
  {
    name: 'support: the QR code decodes to the group link at level M with a 4-module quiet zone; 一键加群 and links',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=support');
      const url = 'https://qm.qq.com/q/QiroDemo01';
      const qr = page.getByRole('img', { name: '官方 QQ 群的加群二维码' });
      await qr.waitFor();
      const box = await qr.boundingBox();
      assert.deepEqual([Math.round(box.width), Math.round(box.height)], [132, 132]);

      // What a phone would read off the screen.
      const shot = await decodePng(page, await qr.screenshot({ animations: 'disabled' }));
      const found = jsQR(Uint8ClampedArray.from(shot.data), shot.width, shot.height);
      assert.equal(found?.data, url);

      // Module by module against the library's own level M symbol, with four light modules around it.
      const bytes = Uint8Array.from(Array.from(url, (c) => c.charCodeAt(0) & 0xff));
      const ref = QRCode.create([{ data: bytes, mode: 'byte' }], { errorCorrectionLevel: 'M' }).modules;
      const side = ref.size + 8;
      assert.equal(Number(await qr.getAttribute('data-modules')), side);
      const unit = shot.width / side;
      const darkAt = (mx, my) => {
        const x = Math.floor((mx + 0.5) * unit);
        const y = Math.floor((my + 0.5) * unit);
        return shot.data[(y * shot.width + x) * 4] < 128;
      };
      for (let my = 0; my < side; my++) {
        for (let mx = 0; mx < side; mx++) {
          const inside = mx >= 4 && my >= 4 && mx < side - 4 && my < side - 4;
          const want = inside && ref.get(my - 4, mx - 4) === 1;
          assert.equal(darkAt(mx, my), want, `module ${mx},${my}`);
        }
      }

      await page.getByText('点击按钮加群，或使用手机 QQ 扫描二维码').waitFor();
      await page.getByRole('button', { name: '一键加群' }).click();
      await page.locator('.toast[data-kind="ok"]').getByText('已打开加群页面').waitFor();
      const rows = page.locator('.link-row');
      assert.deepEqual(await texts(rows.locator('.link-row-value')), ['relay.example.com/docs', 'relay.example.com']);
      assert.equal(await page.getByRole('button', { name: '打开使用教程' }).isEnabled(), true);
    },
  },
  {
    name: 'support: sandbox opens nothing; no community link leaves only the docs and site rows',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=support&sandbox=1');
      await page.getByRole('button', { name: '一键加群' }).click();
      await page.locator('.toast').getByText('沙盒模式：没有真的打开浏览器').waitFor();
      await open(page, origin, 'demo=ready&page=support&group=off');
      await page.getByText('使用教程').waitFor();
      await page.waitForTimeout(400);
      assert.equal(await page.locator('.community').count(), 0);
    },
  },
  {
    name: 'frame at 820×620: the navigation fits without a scroll bar; the masked e-mail keeps half-width bullets',
    async run({ page, origin }) {
      await page.setViewportSize({ width: 820, height: 620 });
      await open(page, origin, 'demo=ready');
      const fit = await page.evaluate(() => {
        const navEl = document.querySelector('.nav');
        const items = [...navEl.querySelectorAll('.nav-item')];
        const last = items[items.length - 1].getBoundingClientRect();
        return { scroll: navEl.scrollHeight, client: navEl.clientHeight, bottom: navEl.getBoundingClientRect().bottom, last: last.bottom };
      });
      assert.ok(fit.scroll <= fit.client, `navigation scrolls: ${fit.scroll} > ${fit.client}`);
      assert.ok(fit.last <= fit.bottom, `last item clipped: ${fit.last} > ${fit.bottom}`);
      await nav(page).getByRole('button', { name: '安装与更新' }).click();
      await page.getByRole('heading', { name: '安装与更新', level: 1 }).waitFor();

      const widths = await page.evaluate(() => {
        const name = document.querySelector('.account-name');
        const text = name.firstChild;
        const at = text.textContent.indexOf('•');
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 3);
        return { bullets: range.getBoundingClientRect().width, font: parseFloat(getComputedStyle(name).fontSize) };
      });
      // Full-width CJK dots would take a whole em each.
      assert.ok(widths.bullets < 3 * 0.6 * widths.font, `bullets are ${widths.bullets}px wide`);
    },
  },
];
