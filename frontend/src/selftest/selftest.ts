// The user-interface self-test: when the back end hands over a plan, it drives the real screens
// inside the shell like a user would and reports one line per step. Without a plan it does
// nothing. Loaded as a chunk of its own, only inside the shell.

import { invokeRaw } from '../api/api';
import type { SelfTestPlan } from '../api/types';
import { runSteps, SEP, type Reporter, type Snapshot, type Step } from './runner';

const CLICKABLE = 'button, a, [role=button], [role=menuitem], [role=tab]';
const WAIT_MS = 15_000;
const POLL_MS = 100;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function visible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

/** White-space runs collapsed, trimmed and cut (420 characters unless told otherwise). */
export function pageText(el: Element | null = document.body, max = 420): string {
  return (el?.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, max);
}

/** The first visible control whose trimmed text equals `text`, else the first that contains it. */
export function findByText(text: string, selector = CLICKABLE, root: ParentNode = document): HTMLElement | null {
  const all = Array.from(root.querySelectorAll<HTMLElement>(selector)).filter(visible);
  return all.find((el) => (el.textContent ?? '').trim() === text) ?? all.find((el) => (el.textContent ?? '').includes(text)) ?? null;
}

export async function waitFor<T>(what: string, probe: () => T | null | undefined | false, limitMs = WAIT_MS): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() >= end) throw new Error(`等不到：${what}`);
    await sleep(POLL_MS);
  }
}

export function click(el: HTMLElement): void {
  el.scrollIntoView({ block: 'center' });
  const opts = { bubbles: true, button: 0 };
  el.dispatchEvent(new PointerEvent('pointerdown', opts));
  el.dispatchEvent(new MouseEvent('mousedown', opts));
  el.dispatchEvent(new PointerEvent('pointerup', opts));
  el.dispatchEvent(new MouseEvent('mouseup', opts));
  el.click();
}

/** Sets the value through the element type's own setter, so the page's input handling sees it. */
export function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

async function clickText(text: string, limitMs = WAIT_MS): Promise<void> {
  click(await waitFor(`“${text}”`, () => findByText(text), limitMs));
}

function fieldByLabel(label: string): HTMLInputElement | null {
  for (const l of Array.from(document.querySelectorAll('label'))) {
    if (!(l.textContent ?? '').includes(label)) continue;
    const input = l.htmlFor ? document.getElementById(l.htmlFor) : l.querySelector('input');
    if (input instanceof HTMLInputElement) return input;
  }
  const byAria = document.querySelector<HTMLInputElement>(`input[aria-label*="${label}"], input[placeholder*="${label}"]`);
  return byAria;
}

const hasText = (text: string) => pageText(document.body, 100_000).includes(text);

/** "窗口 {w}×{h}，横向溢出=…，字体=…，可拖动区域=… 处，系统外观=…" */
export function environmentText(): string {
  const overflow = document.documentElement.scrollWidth > window.innerWidth ? '有' : '无';
  const font = getComputedStyle(document.body).fontFamily.split(',')[0]?.trim().replace(/^["']|["']$/g, '') ?? '';
  const drag = document.querySelectorAll('[data-drag-region]').length;
  const dark = window.matchMedia('(prefers-color-scheme: dark)').matches ? '深色' : '浅色';
  return `窗口 ${window.innerWidth}×${window.innerHeight}，横向溢出=${overflow}，字体=${font}，可拖动区域=${drag} 处，系统外观=${dark}`;
}

const WRONG_PASSWORD = 'selftest-wrong-password';

/** The steps this build can drive; each runs only when its condition holds. */
export const STEPS: Step[] = [
  {
    label: '登录页出现',
    run: async () => {
      await waitFor('用户名输入框', () => fieldByLabel('用户名或邮箱'));
      return '看到了用户名输入框';
    },
  },
  {
    label: '密码填错有提示',
    run: async (plan) => {
      typeInto(fieldByLabel('用户名或邮箱')!, plan.username);
      typeInto(await waitFor('密码输入框', () => fieldByLabel('密码')), WRONG_PASSWORD);
      await clickText('继续');
      const alert = await waitFor('错误提示', () => document.querySelector('[role="alert"]'));
      return pageText(alert, 80);
    },
  },
  {
    label: '登录成功进入工作台',
    run: async (plan) => {
      typeInto(fieldByLabel('密码')!, plan.password);
      await clickText('继续');
      await waitFor('工作台', () => findByText('工作台'), 30_000);
      return '进入了工作台';
    },
  },
  {
    label: '打开一键配置并读到分组和模型',
    run: async () => {
      await clickText('一键配置');
      const save = await waitFor('“保存并配置”可以点', () => {
        const b = findByText('保存并配置');
        return b && !(b as HTMLButtonElement).disabled ? b : null;
      }, 30_000);
      return pageText(save.closest('[role="dialog"]'), 120);
    },
  },
  {
    label: '一键配置三步走完',
    run: async (plan) => {
      await clickText('保存并配置');
      await waitFor('配置完成', () => hasText('配置完成'), 30_000);
      const text = pageText(document.querySelector('[role="dialog"]'), 1200);
      const restart = text.includes('重启 Codex');
      if (plan.expectRestart && !(restart && text.includes('重启后新配置生效'))) throw new Error('结果里没提重启 Codex');
      if (!plan.expectRestart && restart) throw new Error('不该提重启，却提了');
      await clickText('完成');
      return text.slice(0, 120);
    },
  },
  {
    label: '工作台显示已就绪',
    run: async () => {
      await waitFor('已就绪', () => hasText('已就绪'));
      return '已就绪';
    },
  },
  {
    label: '公告',
    run: async () => {
      await clickText('公告');
      await waitFor('公告页', () => document.querySelector('h1, h2'));
      return pageText(document.querySelector('main'), 80);
    },
  },
  {
    label: '退出登录',
    run: async () => {
      const menu = await waitFor('账号菜单', () => document.querySelector<HTMLElement>('[aria-haspopup="menu"]'));
      click(menu);
      click(await waitFor('“退出登录”', () => findByText('退出登录', '[role=menuitem], button')));
      await waitFor('登录页', () => fieldByLabel('用户名或邮箱'));
      return '回到了登录页';
    },
  },
];

const pageSnapshot = (): Snapshot => ({ visibility: document.visibilityState, text: pageText(document.body, 1200) });

async function updateRunDone(plan: SelfTestPlan, report: Reporter): Promise<boolean> {
  if (!plan.updateTo) return false;
  const state = await invokeRaw('get_state', {});
  if (state.version === plan.updateTo) {
    await report(`通过${SEP}更新后自动重新打开，已经是新版本${SEP}版本 ${state.version}`);
    await report(`自测结束${SEP}更新成功，软件已经自己重新打开`);
    return true;
  }
  await report(`信息${SEP}现在的版本 ${state.version}，下载处的版本 ${plan.updateTo}`);
  return false;
}

export async function maybeRunSelfTest(): Promise<void> {
  let plan: SelfTestPlan | null;
  try {
    plan = await invokeRaw('selftest_plan', {});
  } catch {
    return;
  }
  if (!plan) return;
  document.documentElement.setAttribute('data-noanim', '');
  await sleep(1200);
  const report: Reporter = (line) => invokeRaw('selftest_report', { line }).then(() => undefined, () => undefined);
  if (await updateRunDone(plan, report)) return;
  await report(`开始自测${SEP}${environmentText()}`);
  const [passed, failed] = await runSteps(plan, STEPS, report, pageSnapshot);
  await report(`自测结束${SEP}通过 ${passed} 步，失败 ${failed} 步`);
}
