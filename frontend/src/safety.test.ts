// Site-provided text must only ever reach the page as text: no HTML injection points in the sources.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !name.endsWith('.test.ts') ? [path] : [];
  });
}

describe('page sources', () => {
  const files = sources(join(__dirname));

  it.each(['dangerouslySetInnerHTML', 'innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function'])(
    'never use %s',
    (word) => {
      const hits = files.filter((f) => readFileSync(f, 'utf8').includes(word));
      expect(hits).toEqual([]);
    },
  );

  it('open no links of their own: outside pages go through the back end', () => {
    const hits = files.filter((f) => /<a\s[^>]*href=|window\.open\(|location\.(href|assign|replace)\s*[=(]/.test(readFileSync(f, 'utf8')));
    expect(hits).toEqual([]);
  });
});
