// The lines the self-test reports to the back end, one per step, exactly as the run's reader
// expects them. Pure: the page's facts come in as values.

export const SEP = ' ｜ ';

/** What the start line tells about the window the run sees. */
export interface EnvironmentFacts {
  width: number;
  height: number;
  overflow: boolean;
  /** The body's computed font-family list. */
  fontFamily: string;
  dragAreas: number;
  dark: boolean;
}

/** The first family of a CSS font-family list, without its quotes. */
export function firstFontFamily(list: string): string {
  const first = list.split(',')[0]?.trim() ?? '';
  return first.replace(/^(["'])(.*)\1$/, '$2');
}

export function environmentText(f: EnvironmentFacts): string {
  return (
    `窗口 ${f.width}×${f.height}，横向溢出=${f.overflow ? '有' : '无'}，字体=${firstFontFamily(f.fontFamily)}，` +
    `可拖动区域=${f.dragAreas} 处，系统外观=${f.dark ? '深色' : '浅色'}`
  );
}

/** White-space runs collapsed to one blank, trimmed, cut to `max` characters. */
export function squeeze(text: string, max = 420): string {
  return Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, max).join('');
}

export const startLine = (env: EnvironmentFacts) => `开始自测${SEP}${environmentText(env)}`;
export const passLine = (step: string, detail: string) => `通过${SEP}${step}${SEP}${detail}`;
export const failLine = (step: string, message: string, visibility: string, screen: string) =>
  `失败${SEP}${step}${SEP}${message}${SEP}页面状态：${visibility}${SEP}当时画面：${screen}`;
export const infoLine = (text: string) => `信息${SEP}${text}`;
export const endLine = (passed: number, failed: number) => `自测结束${SEP}通过 ${passed} 步，失败 ${failed} 步`;

/** Update runs: the version before the update, and what the new version says once it runs. */
export const versionsLine = (current: string, updateTo: string) =>
  infoLine(`现在的版本 ${current}，下载处的版本 ${updateTo}`);
export const updatedLines = (version: string) => [
  passLine('更新后自动重新打开，已经是新版本', `版本 ${version}`),
  `自测结束${SEP}更新成功，软件已经自己重新打开`,
];
