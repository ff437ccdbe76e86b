import { describe, expect, it } from 'vitest';
import { pickByText } from './find';

const pick = (texts: string[], wanted: string) => pickByText(texts, wanted, (t) => t);

describe('finding a control by its text', () => {
  it.each([
    ['an exact text wins over an earlier one that only contains it', ['检查更新', ' 更新 ', '现在更新'], '更新', ' 更新 '],
    ['without an exact one, the first that contains it', ['下载并安装', '选择安装包'], '安装', '下载并安装'],
    ['the text is trimmed before comparing', ['\n  一键配置  '], '一键配置', '\n  一键配置  '],
    ['nothing when no text has it', ['取消', '完成'], '删除', null],
  ])('%s', (_name, texts, wanted, found) => {
    expect(pick(texts, wanted)).toBe(found);
  });
});
