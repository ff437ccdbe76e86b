// Browser tests of how the window meets a user: dialogs (first field focused, no ring around the
// panel, the button row in reach), every page at the smallest window, toasts that leave with their
// page, the status filter's headers, outside-link marks, the diagnosis's fixes, the boot failure.
import assert from 'node:assert/strict';
import { waitScreen, open, settled } from './helpers.mjs';

/** What holds the focus: its accessible name or placeholder, and whether it is the dialog panel. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      label: el?.getAttribute('aria-label') ?? el?.getAttribute('placeholder') ?? el?.textContent?.trim() ?? null,
      panel: !!el?.matches('[role="dialog"], [role="alertdialog"]'),
      outline: el ? getComputedStyle(el).outlineStyle : null,
    };
  });

/** Whether every button of the dialog's footer lies inside the window. */
const footerInView = (dialog) =>
  dialog.evaluate((d) =>
    [...d.querySelectorAll('.dialog-foot button')].every((b) => {
      const r = b.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    }),
  );

// Each dialog: how to open it, the field that must hold the focus once it is ready.
const DIALOGS = [
  {
    name: 'one-click Codex',
    query: 'demo=unconfigured',
    async open(page) {
      await page.getByRole('region', { name: 'Codex' }).getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog', { name: '一键配置 Codex' });
      await dialog.getByRole('combobox', { name: '模型' }).getByText('gpt-5.2-codex').waitFor();
      return dialog;
    },
    first: '分组',
  },
  {
    name: 'Claude Code setup',
    query: 'demo=ready&page=claude',
    async open(page) {
      await page.getByRole('region', { name: 'Claude Code' }).getByRole('button', { name: '一键配置' }).click();
      const dialog = page.getByRole('dialog', { name: '一键配置 Claude Code' });
      await dialog.getByRole('combobox', { name: '默认模型' }).getByText('claude-sonnet-4-5').waitFor();
      return dialog;
    },
    first: '分组',
  },
  {
    name: 'key editor with 高级设置 open',
    query: 'demo=ready&page=keys&still=1',
    async open(page) {
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      const dialog = page.getByRole('dialog', { name: '新建密钥' });
      await dialog.getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      await dialog.getByRole('button', { name: '高级设置' }).click();
      await dialog.getByRole('checkbox', { name: 'gpt-5.2', exact: true }).waitFor();
      return dialog;
    },
    first: '例如：脚本专用',
    // The body is taller than the window: it scrolls and the buttons stay.
    scrolls: true,
  },
];

const SIZES = [
  [820, 620],
  [960, 640],
];

const PAGES = ['home', 'logs', 'models', 'wallet', 'keys', 'shop', 'status', 'announcements', 'support', 'config', 'diagnose', 'install'];

/**
 * Tabs through the page from the top until the focus comes round again, and names what a mouse
 * can use but the keyboard cannot: a visible control that no Tab reached (in a group that moves
 * the focus with the arrow keys, one reached member counts for all), or an element drawn as
 * clickable that is no control and holds none. Only what lies inside `root` is judged (a dialog
 * keeps the focus inside itself).
 */
async function keyboardMisses(page, root = 'body') {
  await page.evaluate(() => {
    let i = 0;
    for (const el of document.querySelectorAll('*')) el.dataset.kbWalk = String(i++);
    document.activeElement?.blur();
  });
  const reached = new Set();
  let first = null;
  for (let n = 0; n < 150; n++) {
    await page.keyboard.press('Tab');
    const k = await page.evaluate(() => document.activeElement?.dataset.kbWalk ?? null);
    if (k === null) continue;
    if (k === first) break;
    first ??= k;
    reached.add(k);
  }
  return page.evaluate(([reachedList, rootSelector]) => {
    const reached = new Set(reachedList);
    const scope = document.querySelector(rootSelector);
    const CONTROLS =
      'button, a[href], input, select, textarea, [role=button], [role=tab], [role=switch], [role=checkbox], ' +
      '[role=combobox], [role=radio], [role=link], [role=menuitem], [role=option], [tabindex]';
    const ROVING = '[role=radio], [role=tab], [role=option], [role=menuitem]';
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
    };
    const name = (el) =>
      `${el.tagName.toLowerCase()}.${el.className} "${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 30)}"`;
    const misses = [];
    for (const el of scope.querySelectorAll(CONTROLS)) {
      if (!shown(el) || el.disabled || el.getAttribute('aria-disabled') === 'true') continue;
      if (el.getAttribute('tabindex') === '-1' && !el.matches(ROVING)) continue;
      if (reached.has(el.dataset.kbWalk)) continue;
      const group = el.closest('[role=radiogroup], [role=tablist], [role=listbox], [role=menu], [role=group]');
      if (group && [...group.querySelectorAll('*')].some((c) => reached.has(c.dataset.kbWalk))) continue;
      misses.push(`not reached by Tab: ${name(el)}`);
    }
    for (const el of scope.querySelectorAll('*')) {
      if (!shown(el) || getComputedStyle(el).cursor !== 'pointer') continue;
      if (el.closest(CONTROLS) || el.querySelector(CONTROLS) || el.closest('label')) continue;
      misses.push(`clickable without a control: ${name(el)}`);
    }
    return misses;
  }, [[...reached], root]);
}

export const windowFitTests = [
  ...DIALOGS.flatMap((d) =>
    SIZES.map(([width, height]) => ({
      name: `dialog at ${width}×${height}: ${d.name} focuses its first field, its buttons in view`,
      async run({ page, origin }) {
        await page.setViewportSize({ width, height });
        await open(page, origin, d.query);
        const dialog = await d.open(page);
        if (d.scrolls) {
          // The smallest window cannot hold the body: it scrolls, the buttons stay.
          const body = dialog.locator('.dialog-body');
          if (height === 620) assert.equal(await body.evaluate((b) => b.scrollHeight > b.clientHeight), true, 'the body does not scroll');
        } else {
          const f = await focused(page);
          assert.deepEqual([f.label, f.panel], [d.first, false]);
        }
        assert.equal(await footerInView(dialog), true, 'a footer button is out of the window');
        await dialog.locator('.dialog-body').evaluate((b) => b.scrollTo(0, b.scrollHeight));
        assert.equal(await footerInView(dialog), true, 'a footer button scrolled away with the body');
      },
    })),
  ),
  {
    name: 'dialog: the key editor opens with its name field focused',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=keys&still=1');
      await page.locator('.key-row').first().waitFor();
      await page.getByRole('button', { name: '新建密钥' }).click();
      await page.getByRole('dialog', { name: '新建密钥' }).getByRole('combobox', { name: '分组' }).getByText('Codex 专线').waitFor();
      assert.equal((await focused(page)).label, '例如：脚本专用');
    },
  },
  {
    name: 'dialog: a form that turns into progress draws no ring around the panel (one-click, update)',
    async run({ page, origin }) {
      for (const [query, startIt, heading] of [
        [
          'demo=unconfigured',
          async () => {
            await page.getByRole('region', { name: 'Codex' }).getByRole('button', { name: '一键配置' }).click();
            const d = page.getByRole('dialog', { name: '一键配置 Codex' });
            await d.getByRole('combobox', { name: '模型' }).getByText('gpt-5.2-codex').waitFor();
            await d.getByRole('button', { name: '保存并配置' }).click();
          },
          '正在配置…',
        ],
        [
          'demo=ready&update=available',
          async () => {
            await page.getByRole('dialog').getByRole('button', { name: '现在更新' }).click();
          },
          '正在更新',
        ],
      ]) {
        await open(page, origin, query);
        await startIt();
        await page.getByRole('dialog').getByRole('heading', { name: heading }).waitFor();
        const f = await focused(page);
        if (f.panel) assert.equal(f.outline, 'none', `${heading}: a ring around the dialog`);
        const ring = await page.getByRole('dialog').evaluate((d) => {
          d.focus();
          const s = getComputedStyle(d);
          return s.outlineStyle === 'none' || s.outlineWidth === '0px';
        });
        assert.equal(ring, true, `${heading}: the focused panel shows a ring`);
      }
    },
  },
  ...SIZES.flatMap(([width, height]) =>
    ['dark', 'light'].map((scheme) => ({
      name: `every page at ${width}×${height} (${scheme}): no sideways scroll, one left edge, no cut cell without its title`,
      async run({ page, origin }) {
        await page.setViewportSize({ width, height });
        const lefts = new Set();
        const faults = [];
        for (const id of PAGES) {
          await open(page, origin, `demo=ready&page=${id}&scheme=${scheme}&still=1`);
          await page.locator('.view .page').waitFor();
          await settled(page);
          const m = await page.evaluate(() => {
            const view = document.querySelector('.view');
            const cut = [];
            for (const el of view.querySelectorAll('table *, .logs-col, .logs-col *')) {
              if (!el.textContent.trim() || el.scrollWidth <= el.clientWidth + 1) continue;
              if (getComputedStyle(el).overflowX === 'visible') continue;
              const text = el.textContent.trim();
              if (![el, el.parentElement].some((e) => e?.title?.includes(text))) cut.push(text.slice(0, 40));
            }
            return {
              doc: document.documentElement.scrollWidth > window.innerWidth,
              view: view.scrollWidth > view.clientWidth,
              left: Math.round(view.querySelector('.page').getBoundingClientRect().left),
              cut,
            };
          });
          if (m.doc || m.view) faults.push(`${id} scrolls sideways`);
          if (m.cut.length) faults.push(`${id} cuts ${m.cut.join(' | ')}`);
          lefts.add(m.left);
        }
        assert.deepEqual(faults, []);
        assert.equal(lefts.size, 1, `left edges ${[...lefts].join(', ')}`);
      },
    })),
  ),
  {
    name: 'every page by keyboard: each control is reached by Tab, nothing is clickable by mouse alone',
    async run({ page, origin }) {
      const faults = [];
      for (const id of ['claude', ...PAGES]) {
        await open(page, origin, `demo=ready&page=${id}&still=1`);
        await page.locator('.view .page').waitFor();
        // Every read of the demo back end answered, so that the walk meets the whole page.
        await settled(page);
        faults.push(...(await keyboardMisses(page)).map((m) => `${id}: ${m}`));
      }
      assert.deepEqual(faults, []);
    },
  },
  {
    name: 'every dialog by keyboard: each of its controls is reached by Tab',
    async run({ page, origin }) {
      const faults = [];
      for (const d of DIALOGS) {
        await open(page, origin, d.query);
        await d.open(page);
        faults.push(...(await keyboardMisses(page, '[role=dialog]')).map((m) => `${d.name}: ${m}`));
      }
      assert.deepEqual(faults, []);
    },
  },
  {
    name: 'paths at 820×620: the file name stays in view, the whole path on hover',
    async run({ page, origin }) {
      await page.setViewportSize({ width: 820, height: 620 });
      for (const [query, path] of [
        ['demo=ready&page=config', '/Users/demo/.codex/config.toml'],
        ['demo=ready&page=claude&claude=ready', '/Users/demo/.claude/settings.json'],
      ]) {
        await open(page, origin, query);
        const el = page.locator('.path-text').filter({ has: page.locator('.path-tail') }).first();
        await el.waitFor();
        assert.equal(await el.getAttribute('title'), path);
        const tail = await el.locator('.path-tail').evaluate((t) => ({ whole: t.scrollWidth <= t.clientWidth, text: t.textContent }));
        assert.deepEqual(tail, { whole: true, text: path.slice(path.lastIndexOf('/')) });
      }
    },
  },
  {
    name: 'toast: it leaves with the page that raised it',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=wallet&still=1');
      await page.getByRole('textbox', { name: '兑换码' }).fill('QIRO-DEMO-2026');
      await page.getByRole('button', { name: '兑换', exact: true }).click();
      await page.locator('.toast').waitFor();
      await page.getByRole('navigation', { name: '导航' }).getByText('使用日志').click();
      await page.getByRole('heading', { name: '使用日志', level: 1 }).waitFor();
      await page.locator('.toast').waitFor({ state: 'detached', timeout: 1000 });
    },
  },
  {
    name: 'status: under 需要关注 the headers count the models shown and never read 全部正常',
    async run({ page, origin }) {
      await open(page, origin, 'demo=ready&page=status');
      await page.locator('.status-group').first().waitFor();
      await page.getByRole('radio', { name: '需要关注' }).click();
      await page.getByRole('radio', { name: '需要关注', checked: true }).waitFor();
      const heads = await page.locator('.status-group').evaluateAll((groups) =>
        groups.map((g) => ({
          heading: g.querySelector('.status-group-head .note').textContent,
          shown: g.querySelectorAll('.status-model').length,
          up: g.querySelectorAll('.status-model .dot-ok').length,
        })),
      );
      assert.ok(heads.length > 0);
      for (const h of heads) assert.equal(h.heading, `${h.shown} 个 · ${h.up} 个正常`);
    },
  },
  {
    name: 'outside links carry the outside mark',
    async run({ page, origin }) {
      for (const [query, name] of [
        ['demo=ready&page=wallet&still=1', '网站充值页'],
        ['demo=ready&page=status', '完整状态页'],
        ['demo=ready&page=shop', '商城首页'],
        ['demo=ready&page=install', '官方下载页'],
      ]) {
        await open(page, origin, query);
        const button = name === '官方下载页'
          ? page.locator('.install-row').filter({ hasText: name }).getByRole('button', { name: '打开' })
          : page.getByRole('button', { name });
        await button.waitFor();
        assert.equal(await button.locator('.outside-mark').count(), 1, `${name} has no outside mark`);
      }
    },
  },
  {
    name: 'diagnose: with the site unreachable and Codex installed, 一键配置 is the one button and opens the dialog',
    async run({ page, origin }) {
      await open(page, origin, 'demo=linefail&page=diagnose&open=run');
      const summary = page.locator('.diagnose-summary');
      await summary.getByText('项需要处理', { exact: false }).waitFor();
      assert.deepEqual(await summary.getByRole('button').allTextContents(), ['一键配置']);
      await summary.getByRole('button', { name: '一键配置' }).click();
      await page.getByRole('dialog', { name: '一键配置 Codex' }).waitFor();
    },
  },
  {
    name: 'boot: a demo back end that cannot load shows the boot error text, not the loader message',
    async run({ page, origin }) {
      // A chunk that fails as it runs (a network failure would also log a console error).
      await page.route(/\/assets\/mock-[^/]*\.js$/, (route) =>
        route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("Importing a module script failed.");' }),
      );
      await page.goto(`${origin}/?demo=ready`);
      await waitScreen(page, 'boot-error');
      await page.getByText('出错了，请再试一次').waitFor();
      await page.getByRole('button', { name: '重试' }).waitFor();
      assert.equal(await page.getByText('Importing a module', { exact: false }).count(), 0);
    },
  },
];
