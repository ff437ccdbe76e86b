import { describe, expect, it } from 'vitest';
import { currentVendor, modelForVendor, vendorsOf } from './models';
import { ONE_COLOUR, tileHue, tileLetter, vendorMark } from './vendor';

describe('vendor marks', () => {
  it.each([
    ['o3-mini', 'openai'],
    ['gpt-4o', 'openai'],
    ['claude-sonnet', 'claude'],
    ['Anthropic', 'claude'],
    ['text-embedding-3-large', 'openai'],
    ['my-gpt', null],
    ['gemini-2.5-pro', 'gemini'],
    ['grok-4', 'grok'],
    ['x.ai', 'xai'],
    ['deepseek-chat', 'deepseek'],
    ['GLM-4.6', 'zhipu'],
    ['kimi-k2', 'kimi'],
    ['月之暗面', 'moonshot'],
    ['qwen3-coder', 'qwen'],
    ['wan2.1-t2v', 'qwen'],
    ['doubao-seed', 'doubao'],
    ['ernie-4.5', 'wenxin'],
    ['hunyuan-t1', 'hunyuan'],
    ['codestral-latest', 'mistral'],
    ['pixtral-large', 'mistral'],
    ['Llama-3.3-70B', 'meta'],
    ['foo', null],
  ])('%s → %s', (name, mark) => expect(vendorMark(name)).toBe(mark));

  it('one-colour marks are the ones that follow the text colour', () => {
    expect([...ONE_COLOUR].sort()).toEqual(['grok', 'kimi', 'moonshot', 'openai', 'xai']);
  });

  it('letter tile: upper-cased first character, ? for an empty name, hue from the code points', () => {
    expect(tileLetter('foo')).toBe('F');
    expect(tileLetter('')).toBe('?');
    expect(tileLetter('𝒜b')).toBe('𝒜');
    expect(tileHue('foo')).toBe(((102 * 31 + 111) * 31 + 111) % 360);
    expect(tileHue('')).toBe(0);
  });
});

describe('model picker choice', () => {
  const models = [
    { id: 'gpt-5', vendor: 'GPT' },
    { id: 'claude-opus', vendor: 'Claude' },
    { id: 'claude-sonnet', vendor: 'Claude', preferred: true },
    { id: 'gpt-5-mini', vendor: 'GPT' },
  ];

  it('vendors in the order of first appearance', () => expect(vendorsOf(models)).toEqual(['GPT', 'Claude']));

  it('current vendor: the chosen model’s, else the first', () => {
    expect(currentVendor(models, 'claude-opus')).toBe('Claude');
    expect(currentVendor(models, null)).toBe('GPT');
    expect(currentVendor(models, 'gone')).toBe('GPT');
    expect(currentVendor([], null)).toBeNull();
  });

  it('a vendor tab chooses its preferred model, else its first', () => {
    expect(modelForVendor(models, 'Claude')).toBe('claude-sonnet');
    expect(modelForVendor(models, 'GPT')).toBe('gpt-5');
    expect(modelForVendor(models, 'None')).toBeNull();
  });
});
