import { describe, expect, it } from 'vitest';
import {
  applyProgress, CLAUDE_STEP_LABELS, failSteps, finishSteps, firstGroup, firstModel, modelHint, pendingSteps, pickGroup,
  setupDoneText, stepsOf, type Step,
} from './setup';

describe('one-click steps', () => {
  const states = (steps: Step[]) => steps.map((s) => `${s.key}:${s.state}${s.note ? `:${s.note}` : ''}`);
  const steps = (key: Step['state'], verify: Step['state'], config: Step['state']): Step[] =>
    pendingSteps().map((s, i) => ({ ...s, state: [key, verify, config][i], note: i === 0 && key === 'done' ? '已复用' : null }));

  it('start pending, with their labels', () => {
    expect(pendingSteps().map((s) => `${s.label}:${s.state}`)).toEqual([
      '创建专用密钥:pending', '验证线路和模型:pending', '备份并写入 Codex 配置:pending',
    ]);
  });

  it.each<[string, Step[], string[]]>([
    ['before any event: the key step fails', steps('pending', 'pending', 'pending'), ['key:fail', 'verify:pending', 'config:pending']],
    ['the step that was doing fails', steps('done', 'doing', 'pending'), ['key:done:已复用', 'verify:fail', 'config:pending']],
    ['else the first pending one', steps('done', 'done', 'pending'), ['key:done:已复用', 'verify:done', 'config:fail']],
    ['a step that already failed stays the only one', steps('done', 'fail', 'pending'), ['key:done:已复用', 'verify:fail', 'config:pending']],
    ['all done: nothing to mark', steps('done', 'done', 'done'), ['key:done:已复用', 'verify:done', 'config:done']],
  ])('failure rule: %s', (_name, before, expected) => {
    expect(states(failSteps(before))).toEqual(expected);
  });

  it('success marks every step done and keeps the notes', () => {
    expect(states(finishSteps(steps('done', 'doing', 'pending')))).toEqual(['key:done:已复用', 'verify:done', 'config:done']);
  });

  it.each<[string, unknown, boolean, string[]]>([
    ['doing while running', { step: 'verify', state: 'doing', note: null }, true, ['key:pending', 'verify:doing', 'config:pending']],
    ['a late doing after the run ended is dropped', { step: 'verify', state: 'doing', note: null }, false, ['key:pending', 'verify:pending', 'config:pending']],
    ['a late done still counts', { step: 'config', state: 'done', note: '已写入' }, false, ['key:pending', 'verify:pending', 'config:done:已写入']],
    ['fail with its note', { step: 'key', state: 'fail', note: '余额不足' }, true, ['key:fail:余额不足', 'verify:pending', 'config:pending']],
    ['an unknown step', { step: 'other', state: 'done' }, true, ['key:pending', 'verify:pending', 'config:pending']],
    ['an unknown state', { step: 'key', state: 'pending' }, true, ['key:pending', 'verify:pending', 'config:pending']],
    ['not an object', 'key', true, ['key:pending', 'verify:pending', 'config:pending']],
  ])('progress event: %s', (_name, event, running, expected) => {
    expect(states(applyProgress(pendingSteps(), event, running))).toEqual(expected);
  });

  it('the Claude Code setup reports its one step the same way', () => {
    const write = stepsOf(CLAUDE_STEP_LABELS);
    expect(states(applyProgress(write, { step: 'write', state: 'doing', note: null }, true))).toEqual(['write:doing']);
    expect(states(failSteps(applyProgress(write, { step: 'write', state: 'doing', note: null }, true)))).toEqual(['write:fail']);
    expect(states(applyProgress(write, { step: 'key', state: 'doing', note: null }, true))).toEqual(['write:pending']);
  });
});

describe('one-click choices', () => {
  const groups = [{ name: 'Codex 专线', desc: '' }, { name: 'default', desc: '默认' }];
  it.each([
    [null, 'Codex 专线'],
    ['default', 'default'],
    ['gone', 'Codex 专线'],
  ])('group remembered %o: %s', (remembered, expected) => expect(firstGroup(groups, remembered)).toBe(expected));
  it('no groups: none', () => expect(firstGroup([], 'x')).toBeNull());
  it.each([
    ['default', 'Codex 专线', 'default'],
    [null, 'default', 'default'],
    ['gone', 'default', 'default'],
    ['gone', 'gone too', 'Codex 专线'],
  ])('group chosen %o, remembered %o: %s', (chosen, remembered, expected) =>
    expect(pickGroup(groups, chosen, remembered)).toBe(expected));
  it('no groups: none, whatever was chosen', () => expect(pickGroup([], 'default', 'default')).toBeNull());

  const models = [
    { id: 'gpt-5', vendor: 'GPT' },
    { id: 'gpt-5-codex', vendor: 'GPT', recommended: true },
    { id: 'claude-sonnet-4-5', vendor: 'Claude', native: false, bridge: true },
  ];
  it.each([
    [null, 'gpt-5-codex'],
    ['claude-sonnet-4-5', 'claude-sonnet-4-5'],
    ['gone', 'gpt-5-codex'],
  ])('model remembered %o: %s', (remembered, expected) => expect(firstModel(models, remembered)).toBe(expected));
  it('without a recommended model the first; none without models', () => {
    expect(firstModel([{ id: 'a' }, { id: 'b' }], null)).toBe('a');
    expect(firstModel([], null)).toBeNull();
  });

  it.each([
    [{ id: 'claude', vendor: 'Claude', native: false, bridge: true }, '经本机转换使用，使用期间请保持 Qiro 运行'],
    [{ id: 'gemini', vendor: 'Gemini', native: false, bridge: false }, '非 GPT 模型，推理强度最高为“高”'],
    [{ id: 'gpt-5', vendor: 'GPT', native: true, bridge: false }, null],
    [undefined, null],
  ])('hint for %o', (model, hint) => expect(modelHint(model)).toBe(hint));
});

describe('setupDoneText', () => {
  const cases: [boolean, string | null, boolean, string][] = [
    [true, '/b/1', true, '原设置文件无法读取，已备份并重建。重新打开 Claude Code 后生效。'],
    [false, '/b/1', true, '原设置已备份。重新打开 Claude Code 后生效。'],
    [false, null, false, '未检测到 Claude Code，安装后即可使用。'],
  ];
  it.each(cases)('rebuilt %s, backup %s, tool found %s', (rebuilt, backupDir, cliFound, want) => {
    expect(setupDoneText({ createdKey: false, rebuilt, backupDir, cliFound })).toBe(want);
  });
});
