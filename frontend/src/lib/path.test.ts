import { describe, expect, it } from 'vitest';
import { shownPath, splitPath } from './path';

describe('splitPath', () => {
  it.each([
    ['/Users/demo/.codex/config.toml', '/Users/demo/.codex', '/config.toml'],
    ['/Applications/Codex.app', '/Applications', '/Codex.app'],
    ['C:\\Users\\demo\\.claude\\settings.json', 'C:\\Users\\demo\\.claude', '\\settings.json'],
    ['/Applications/Codex.app/', '/Applications', '/Codex.app/'],
    ['config.toml', '', 'config.toml'],
    ['/config.toml', '', '/config.toml'],
    ['', '', ''],
  ])('%s keeps the name visible', (path, head, tail) => {
    expect(splitPath(path)).toEqual({ head, tail });
    expect(head + tail).toBe(path);
  });
});

describe('shownPath', () => {
  // A path from the machine can hold bidirectional formatting characters, which would reorder how
  // it reads; it shows without them, split as splitPath splits.
  it.each([
    ['/Users/\u202Eomed/.codex/config.toml', '/Users/omed/.codex', '/config.toml'],
    ['/Applications/ChatGPT\u202Egmd.app', '/Applications', '/ChatGPTgmd.app'],
    ['C:\\Users\\\u2067demo\u2069\\.claude\\settings.json\u200E', 'C:\\Users\\demo\\.claude', '\\settings.json'],
    ['\u202A\u202B\u202C\u202D\u2066\u2068\u200F\u061C/a', '', '/a'],
    ['/Users/demo/.codex/config.toml', '/Users/demo/.codex', '/config.toml'],
  ])('%j shows without direction controls', (path, head, tail) => {
    expect(shownPath(path)).toEqual({ head, tail });
  });
});
