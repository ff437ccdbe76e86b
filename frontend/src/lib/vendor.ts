// Which vendor mark a model or vendor name gets, and the letter tile for names without one.

export type MarkId =
  | 'claude' | 'openai' | 'gemini' | 'grok' | 'xai' | 'deepseek' | 'zhipu' | 'kimi' | 'moonshot'
  | 'minimax' | 'qwen' | 'doubao' | 'wenxin' | 'hunyuan' | 'mistral' | 'meta';

/** Ordered: the first matching pattern wins. */
const PATTERNS: [RegExp, MarkId][] = [
  [/anthropic|claude/i, 'claude'],
  [/openai|chatgpt|^gpt|^o\d|codex|dall-?e|whisper|^tts|text-embedding/i, 'openai'],
  [/google|gemini|gemma|imagen|veo/i, 'gemini'],
  [/grok/i, 'grok'],
  [/xai|x\.ai/i, 'xai'],
  [/deepseek/i, 'deepseek'],
  [/智谱|zhipu|glm|cogview|cogvideo/i, 'zhipu'],
  [/kimi/i, 'kimi'],
  [/moonshot|月之暗面/i, 'moonshot'],
  [/minimax|abab/i, 'minimax'],
  [/阿里|alibaba|通义|qwen|qwq|wan\d/i, 'qwen'],
  [/字节|bytedance|豆包|doubao|火山|seedream|seedance/i, 'doubao'],
  [/百度|baidu|文心|ernie|wenxin/i, 'wenxin'],
  [/腾讯|tencent|混元|hunyuan/i, 'hunyuan'],
  [/mistral|codestral|pixtral/i, 'mistral'],
  [/meta|llama/i, 'meta'],
];

/** Marks drawn in one colour follow the text colour (and so the light or dark appearance). */
export const ONE_COLOUR: ReadonlySet<MarkId> = new Set(['openai', 'grok', 'xai', 'kimi', 'moonshot']);

export function vendorMark(name: string): MarkId | null {
  return PATTERNS.find(([re]) => re.test(name))?.[1] ?? null;
}

export function tileLetter(name: string): string {
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : '?';
}

export function tileHue(name: string): number {
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.codePointAt(0)!) % 360;
  return h;
}
