// The smallest window (820×620) in the dark appearance: every page of the navigation is visited,
// none may scroll sideways (the measure of the self-test driver's start line, and the same for the
// scrolling view inside the frame), and no text in a table is cut unless it carries its whole
// text as a hover title. A picture of each page is kept, and of the dialogs a page opens that are
// not seen at this size elsewhere (opened and closed by keyboard: the focus goes back to their
// opener; a dialog keeps its buttons in view). The key editor's model check boxes are drawn in
// the dark colours. Then a trip to the tray and back: the web view still holds the keyboard
// focus, so typing goes on in the focused field.
step('narrow dark', async (t) => {
  // A dialog opened by Return on `opener`, pictured once `ready` finds its content, closed by
  // Escape and giving the focus back to its opener.
  const dialogOf = async (name, opener, ready) => {
    await t.pressOn(opener);
    const d = await t.waitFor('the dialog of ' + name, () => { const d = t.dialog(); return d && ready(d) && d; }, 30000);
    await Promise.all(d.getAnimations().map((a) => a.finished));  // its entrance
    const out = Array.from(d.querySelectorAll('.dialog-foot button')).filter((b) => {
      const r = b.getBoundingClientRect();
      return r.top < 0 || r.bottom > window.innerHeight || r.left < 0 || r.right > window.innerWidth;
    });
    t.expect(!out.length, 'the dialog of ' + name + ' has buttons out of view: ' + out.map(t.textOf).join());
    await t.picture('narrow-dark-' + name);
    await t.press('Escape');
    await t.waitFor('the dialog of ' + name + ' to close', () => !t.dialog(), 5000);
    await t.focusLands('the opener of ' + name, (el) => el === opener);
  };
  const more = {
    工作台: async () => {
      const panel = (label) => t.find('section[aria-label="' + label + '"], [role="region"][aria-label="' + label + '"]');
      await dialogOf('claude-setup', t.button('一键配置', panel('Claude Code')),
        (d) => t.find('[aria-label="默认模型"]', 'claude', d));
      t.all('[role="radio"]').find((el) => t.textOf(el) === 'Codex').click();
      const codex = await t.waitFor('the Codex panel', () => panel('Codex'));
      await t.picture('narrow-dark-codex');
      await dialogOf('oneclick', t.button('一键配置', codex), (d) => t.find('button[aria-label="模型"]', 'claude', d));
    },
    使用日志: () => dialogOf('log-details', t.find('.logs-row'), (d) => t.find('.log-detail-row', '输入单价', d)),
  };
  const pages = [
    ['工作台'], ['使用日志'], ['模型广场'], ['钱包'], ['API 密钥'],
    ['AI 代充'], ['服务状态'], ['公告'], ['客服支持'],
    ['配置与备份'], ['诊断与修复'], ['安装与更新', 'Codex 桌面版'],
  ];
  await t.windowSize(820, 620);
  await t.scheme('dark');

  // Text cut short without its whole text on hover: an element that hides what overflows it,
  // holds text and is wider inside than out, with no title on it or just above it.
  const clipped = (root) => {
    const found = [];
    for (const el of root.querySelectorAll('table *, [role="table"] *, .logs-col, .logs-col *')) {
      if (!el.textContent.trim() || el.scrollWidth <= el.clientWidth + 1) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === 'visible') continue;
      const titled = [el, el.parentElement].some((e) => e && e.title && e.title.includes(el.textContent.trim()));
      if (!titled) found.push(el.textContent.trim().slice(0, 40));
    }
    return found;
  };
  const sideways = () => {
    const view = document.querySelector('.view');
    return {
      document: document.documentElement.scrollWidth > window.innerWidth,
      view: !!view && view.scrollWidth > view.clientWidth,
    };
  };

  const faults = [];
  const left = new Set();
  for (const [label, heading] of pages) {
    await t.nav(label, heading || label);
    await t.sleep(600);  // the page's reads land and its entry animation ends
    const over = sideways();
    if (over.document || over.view) faults.push(label + ' scrolls sideways ' + JSON.stringify(over));
    const cut = clipped(document.querySelector('.view'));
    if (cut.length) faults.push(label + ' cuts text without a title: ' + cut.slice(0, 3).join(' | '));
    const page = document.querySelector('.view .page');
    if (page) left.add(Math.round(page.getBoundingClientRect().left));
    await t.picture('narrow-dark-' + String(pages.findIndex((p) => p[0] === label) + 1).padStart(2, '0'));
    if (more[label]) await more[label]();
  }
  t.expect(window.matchMedia('(prefers-color-scheme: dark)').matches, 'the page does not see the dark appearance');
  t.expect(left.size === 1, 'the pages start at different left edges: ' + [...left].join(', '));
  t.expect(faults.length === 0, faults.join('; '));
  t.fact('narrowPages', pages.length);

  // The key editor's model check boxes take their colours from the dark tokens, as the fields do:
  // the web view's own box would be a white square.
  await t.nav('API 密钥');
  await t.click('新建密钥');
  const editor = await t.waitFor('the key editor', () => t.dialog());
  await t.click('高级设置', editor);
  const boxes = () => t.all('.limit-item input[type="checkbox"]', undefined, editor);
  await t.waitFor('the model check boxes', () => boxes().length > 1);
  const tokenColour = (name) => {
    const probe = document.createElement('span');
    probe.style.backgroundColor = 'var(' + name + ')';
    editor.appendChild(probe);
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return colour;
  };
  const boxLook = (box) => {
    const style = getComputedStyle(box);
    return { appearance: style.appearance || style.webkitAppearance, background: style.backgroundColor };
  };
  // Drawn by the page (not by the web view) in the colour of the token, once the transition ends.
  const drawnIn = async (what, box, token) => {
    const want = tokenColour(token);
    const drawn = () => boxLook(box).appearance === 'none' && boxLook(box).background === want;
    for (const end = Date.now() + 3000; !drawn() && Date.now() < end;) await t.sleep(100);
    t.expect(drawn(), what + ' is not drawn in ' + token + ' (' + want + '): ' + JSON.stringify(boxLook(box)));
  };
  await drawnIn('an unchecked model box', boxes()[0], '--surface');
  boxes()[1].click();
  await t.waitFor('the checked box', () => boxes()[1].checked);
  await drawnIn('a checked model box', boxes()[1], '--solid');
  await t.picture('narrow-dark-key-models');
  await t.click('取消', editor);
  await t.waitFor('the key editor to close', () => !t.dialog());

  // Away to the tray and back: the field that had the focus takes the next keystrokes.
  await t.nav('模型广场');
  const search = await t.waitFor('the market search', () => t.find('.view input[type="search"], .view input'));
  search.focus();
  await t.trayReturn();
  t.fact('focusAfterTray', await t.focusOwner());
  await t.keys('gpt');
  await t.waitFor('the typed search', () => search.value === 'gpt', 5000);

  await t.scheme('light');
  await t.windowSize(960, 640);
});
