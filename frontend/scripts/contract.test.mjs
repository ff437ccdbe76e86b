import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { compareContracts, frontEndContract } from './contract.mjs';

const real = (name) => ({ text: readFileSync(new URL(`../src/api/${name}`, import.meta.url), 'utf8'), fileName: name });

// A small page contract, and the back end's side that agrees with it.
const types = `
  export interface Line { ok: boolean; latencyMs: number | null }
  export interface Base { id: string }
  export interface Item extends Base { kind: 'a' | 'b'; pair: [number, number][] }
  export interface View { line: Line; items: Item[]; note: string | null; when: number }
  export type Alias = View;
`;
const contract = `
  import type { Alias, Item } from './types';
  export type NoArgs = Record<string, never>;
  interface Command<A, R> { args: A; result: R }
  export interface Commands {
    get_view: Command<NoArgs, Alias>;
    /** a comment */
    'pick': Command<{ id: number; force: boolean; slug: string | null }, Item | null>;
    forget: Command<{ ids: string[] }, null>;
  }
  export interface Events { 'view-changed': Alias }
`;
const page = () => frontEndContract({ text: contract, fileName: 'contract.ts' }, { text: types, fileName: 'types.ts' });

const member = (name, shape) => ({ name, shape });
const line = { record: 'LineStatus', members: [member('ok', 'boolean'), member('latencyMs', { nullable: 'number' })] };
const item = {
  record: 'Item',
  members: [member('id', 'string'), member('kind', { words: ['a', 'b'] }), member('pair', { array: { tuple: ['number', 'number'] } })],
};
const view = {
  record: 'View',
  members: [member('line', line), member('items', { array: item }), member('note', { nullable: 'string' }), member('when', 'number')],
};
// A fresh copy each time, without shared parts.
const agreeing = () => JSON.parse(JSON.stringify({
  commands: [
    { name: 'get_view', args: [], result: view },
    {
      name: 'pick',
      args: [
        { key: 'id', shape: 'number', optional: false },
        { key: 'force', shape: 'boolean', optional: true },
        { key: 'slug', shape: 'string', optional: true },
      ],
      result: { nullable: item },
    },
    { name: 'forget', args: [{ key: 'ids', shape: { array: 'string' }, optional: false }], result: 'null' },
  ],
  events: [{ name: 'view-changed', payload: view }],
}));

describe('frontEndContract', () => {
  it('reads commands, arguments, results and events, following aliases, references and bases', () => {
    const p = page();
    expect(p.commands.map((c) => c.name)).toEqual(['get_view', 'pick', 'forget']);
    expect(p.commands[0].args).toEqual([]);
    expect(p.commands[1].result.nullable.members.map((m) => m.name)).toEqual(['id', 'kind', 'pair']);
    expect(p.events[0].payload.members.find((m) => m.name === 'note').shape).toEqual({ nullable: 'string' });
  });

  it('fails on a type it cannot compare', () => {
    const bad = contract.replace('Command<{ ids: string[] }, null>', 'Command<{ ids: string[] }, Missing>');
    expect(() => frontEndContract({ text: bad, fileName: 'c.ts' }, { text: types, fileName: 't.ts' })).toThrow(/unknown type Missing/);
    const mixed = types.replace("'a' | 'b'", "'a' | number");
    expect(() => frontEndContract({ text: contract, fileName: 'c.ts' }, { text: mixed, fileName: 't.ts' })).toThrow(/cannot be compared/);
  });

  it('reads all 54 commands and the five events of the real contract', () => {
    const p = frontEndContract(real('contract.ts'), real('types.ts'));
    expect(p.commands).toHaveLength(54);
    expect(p.commands.map((c) => c.name)).toEqual(expect.arrayContaining(['get_state', 'claude_remove', 'selftest_plan', 'selftest_report']));
    expect(p.events.map((e) => e.name)).toEqual(['state-changed', 'provision-progress', 'install-progress', 'download-progress', 'update-progress']);
  });
});

describe('compareContracts', () => {
  it('finds nothing when both sides agree', () => {
    expect(compareContracts(page(), agreeing())).toEqual([]);
  });

  // Each case changes the back end's side and names the problem it must cause.
  it.each([
    ['a command the back end lacks', (b) => b.commands.pop(), [/commands of the contract the back end lacks: forget$/]],
    ['a command the contract lacks', (b) => b.commands.push({ name: 'extra', args: [], result: 'null' }), [/missing from the contract: extra$/]],
    ['a command twice', (b) => b.commands.push(b.commands[2]), [/named twice by the back end: forget$/]],
    ['an event the contract lacks', (b) => b.events.push({ name: 'other', payload: 'null' }), [/events of the back end missing from the contract: other$/]],
    ['a renamed result member', (b) => (b.commands[0].result.members[3].name = 'whenMs'), [/get_view result: the page's View lacks whenMs$/, /get_view result: the back end's View lacks when$/]],
    ['a result member of another type', (b) => (b.commands[1].result.nullable.members[0].shape = 'number'), [/pick result.id: number against string$/]],
    ['a null where the page expects none', (b) => (b.commands[0].result.members[3].shape = { nullable: 'number' }), [/get_view result.when: may be null/]],
    ['other words', (b) => (b.commands[1].result.nullable.members[1].shape = { words: ['a', 'c'] }), [/pick result.kind: the words differ/]],
    ['an argument the page does not send', (b) => b.commands[0].args.push({ key: 'force', shape: 'boolean', optional: false }), [/get_view arguments: the page's argument list lacks force$/]],
    ['a required argument the page may leave null', (b) => (b.commands[1].args[2].optional = false), [/pick arguments.slug: may be null/]],
    ['an argument of another type', (b) => (b.commands[2].args[0].shape = { array: 'number' }), [/forget arguments.ids\[\]: string against number$/]],
    ['a payload member the page lacks', (b) => b.events[0].payload.members.push(member('extra', 'string')), [/view-changed payload: the page's View lacks extra$/]],
  ])('%s', (_label, change, expected) => {
    const back = agreeing();
    change(back);
    const problems = compareContracts(page(), back);
    expect(problems).toHaveLength(expected.length);
    expected.forEach((re) => expect(problems).toEqual(expect.arrayContaining([expect.stringMatching(re)])));
  });

  it('accepts what always fits: a value where the page also takes null, null for an optional object, unknown results', () => {
    const back = agreeing();
    back.commands[0].result.members[2].shape = 'string';
    back.events[0].payload = 'unknown';
    back.commands[1].result = 'null';
    expect(compareContracts(page(), back)).toEqual([]);
  });

  it('reports a command named twice in the contract', () => {
    const twice = contract.replace("forget: Command", "get_view: Command<NoArgs, Alias>;\n    forget: Command");
    const p = frontEndContract({ text: twice, fileName: 'c.ts' }, { text: types, fileName: 't.ts' });
    expect(compareContracts(p, agreeing())).toEqual(['commands named twice in the contract: get_view']);
  });
});
