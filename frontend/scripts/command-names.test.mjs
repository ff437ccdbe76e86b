import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { compareCommandNames, interfaceMemberNames } from './command-names.mjs';

describe('interfaceMemberNames', () => {
  it('reads plain and quoted member names in order, and only of the named interface', () => {
    const src = `
      interface Other { nope: 1 }
      export interface Commands {
        get_state: Command<NoArgs, StateView>;
        /** a comment */
        'login_2fa': Command<{ code: string }, LoginOutcome>;
      }`;
    expect(interfaceMemberNames(src, 'Commands')).toEqual(['get_state', 'login_2fa']);
  });

  it('fails when the interface is missing or has a computed member', () => {
    expect(() => interfaceMemberNames('type Commands = {}', 'Commands')).toThrow(/no interface Commands/);
    expect(() => interfaceMemberNames('interface Commands { [k]: 1 }', 'Commands')).toThrow(/no plain name/);
  });

  it('finds all 54 names of the real contract', () => {
    const names = interfaceMemberNames(readFileSync(new URL('../src/api/contract.ts', import.meta.url), 'utf8'), 'Commands');
    expect(names).toHaveLength(54);
    expect(names).toEqual(expect.arrayContaining(['get_state', 'claude_remove', 'selftest_plan', 'selftest_report']));
  });
});

describe('compareCommandNames', () => {
  const contract = ['a', 'b', 'c'];
  it.each([
    ['agreement', { registered: ['a', 'b'], notBuilt: ['c'] }, []],
    ['a contract name the back end does not know', { registered: ['a'], notBuilt: ['c'] }, [/neither registered.*: b$/]],
    ['a registered name the contract lacks', { registered: ['a', 'b', 'x'], notBuilt: ['c'] }, [/missing from the contract: x$/]],
    ['a not-built name the contract lacks', { registered: ['a', 'b'], notBuilt: ['c', 'y'] }, [/not built, missing.*: y$/]],
    ['a registered name still listed as not built', { registered: ['a', 'b', 'c'], notBuilt: ['c'] }, [/still listed as not built: c$/]],
  ])('%s', (_label, backEnd, expected) => {
    const problems = compareCommandNames(contract, backEnd);
    expect(problems).toHaveLength(expected.length);
    expected.forEach((re, i) => expect(problems[i]).toMatch(re));
  });

  it('reports a name written twice in the contract', () => {
    expect(compareCommandNames(['a', 'a'], { registered: ['a'], notBuilt: [] })).toEqual(['named twice in the contract: a']);
  });
});
