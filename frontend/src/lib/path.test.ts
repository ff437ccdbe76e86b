import { describe, expect, it } from 'vitest';
import { splitPath } from './path';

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
