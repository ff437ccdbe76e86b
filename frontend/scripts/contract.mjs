// The front end's side of the command contract, read from src/api/contract.ts and src/api/types.ts
// with the TypeScript parser, and its comparison with the back end's side (printed by the
// qiro-command-contract tool from the command table).
//
// Both sides are written as shapes: 'string', 'boolean', 'number', 'null', 'unknown' (not
// described), 'object' (any object: an argument the back end reads itself), or an object
// {nullable: shape}, {optional: shape} (a TypeScript member `key?:`), {array: shape},
// {tuple: [shapes]}, {words: ['a', ...]} (string literals) or
// {record: 'Name', members: [{name, shape}]}.

import ts from 'typescript';

/** The declarations (interfaces and type aliases) of the source texts, by name. */
export function declarations(...sources) {
  const found = new Map();
  for (const { text, fileName } of sources) {
    const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
    for (const s of file.statements) {
      if (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) {
        if (found.has(s.name.text)) throw new Error(`${fileName}: ${s.name.text} is declared twice`);
        found.set(s.name.text, { node: s, fileName });
      }
    }
  }
  return found;
}

function memberName(member, where) {
  const key = member.name;
  if (!key || !(ts.isIdentifier(key) || ts.isStringLiteral(key))) {
    throw new Error(`${where}: a member has no plain name`);
  }
  return key.text;
}

function recordShape(name, members, decls, where) {
  return {
    record: name,
    members: members.map((m) => {
      if (!ts.isPropertySignature(m) || !m.type) throw new Error(`${where}: only plain members can be compared`);
      const key = memberName(m, where);
      const shape = typeShape(m.type, decls, `${where}.${key}`);
      return { name: key, shape: m.questionToken ? { optional: shape } : shape };
    }),
  };
}

function interfaceShape(decl, decls) {
  const where = decl.name.text;
  const inherited = [];
  for (const clause of decl.heritageClauses ?? []) {
    for (const base of clause.types) {
      const baseName = base.expression.getText(decl.getSourceFile());
      const baseDecl = decls.get(baseName);
      if (!baseDecl || !ts.isInterfaceDeclaration(baseDecl.node)) throw new Error(`${where}: unknown base ${baseName}`);
      inherited.push(...interfaceShape(baseDecl.node, decls).members);
    }
  }
  const own = recordShape(where, [...decl.members], decls, where).members;
  const names = new Set(own.map((m) => m.name));
  return { record: where, members: [...inherited.filter((m) => !names.has(m.name)), ...own] };
}

function unionShape(types, decls, where) {
  let nullable = false;
  const words = [];
  const rest = [];
  for (const t of types) {
    if (t.kind === ts.SyntaxKind.NullKeyword || (ts.isLiteralTypeNode(t) && t.literal.kind === ts.SyntaxKind.NullKeyword)) {
      nullable = true;
    } else if (ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal)) {
      words.push(t.literal.text);
    } else {
      rest.push(typeShape(t, decls, where));
    }
  }
  if (words.length && rest.length) throw new Error(`${where}: a union of words and other types cannot be compared`);
  if (rest.length > 1) throw new Error(`${where}: a union of several types cannot be compared`);
  const inner = words.length ? { words } : rest.length ? rest[0] : 'null';
  return nullable && inner !== 'null' ? { nullable: inner } : inner;
}

/** The shape of a TypeScript type node; references are looked up in `decls`. */
export function typeShape(node, decls, where = 'type') {
  switch (node.kind) {
    case ts.SyntaxKind.StringKeyword:
      return 'string';
    case ts.SyntaxKind.NumberKeyword:
      return 'number';
    case ts.SyntaxKind.BooleanKeyword:
      return 'boolean';
    case ts.SyntaxKind.NullKeyword:
      return 'null';
    case ts.SyntaxKind.UnknownKeyword:
    case ts.SyntaxKind.AnyKeyword:
      return 'unknown';
    default:
      break;
  }
  if (ts.isParenthesizedTypeNode(node)) return typeShape(node.type, decls, where);
  if (ts.isLiteralTypeNode(node)) {
    if (ts.isStringLiteral(node.literal)) return { words: [node.literal.text] };
    if (node.literal.kind === ts.SyntaxKind.NullKeyword) return 'null';
    if (node.literal.kind === ts.SyntaxKind.TrueKeyword || node.literal.kind === ts.SyntaxKind.FalseKeyword) return 'boolean';
  }
  if (ts.isUnionTypeNode(node)) return unionShape(node.types, decls, where);
  if (ts.isArrayTypeNode(node)) return { array: typeShape(node.elementType, decls, `${where}[]`) };
  if (ts.isTupleTypeNode(node)) return { tuple: node.elements.map((e, i) => typeShape(e, decls, `${where}[${i}]`)) };
  if (ts.isTypeLiteralNode(node)) return recordShape('', [...node.members], decls, where);
  if (ts.isTypeReferenceNode(node)) {
    const name = node.typeName.getText(node.getSourceFile());
    const args = node.typeArguments ?? [];
    // Record<string, never>: an object without members (NoArgs).
    if (name === 'Record' && args.length === 2 && args[1].kind === ts.SyntaxKind.NeverKeyword) {
      return { record: '', members: [] };
    }
    if (name === 'Array' && args.length === 1) return { array: typeShape(args[0], decls, `${where}[]`) };
    const decl = decls.get(name);
    if (!decl) throw new Error(`${where}: unknown type ${name}`);
    if (ts.isInterfaceDeclaration(decl.node)) return interfaceShape(decl.node, decls);
    return typeShape(decl.node.type, decls, name);
  }
  throw new Error(`${where}: this kind of type cannot be compared`);
}

function interfaceMembers(decls, name) {
  const decl = decls.get(name);
  if (!decl || !ts.isInterfaceDeclaration(decl.node)) throw new Error(`no interface ${name}`);
  return decl.node.members.map((m) => {
    if (!ts.isPropertySignature(m) || !m.type) throw new Error(`${name}: only plain members can be read`);
    return { name: memberName(m, name), type: m.type };
  });
}

/**
 * The front end's side: each command of the `Commands` interface with its argument record and its
 * result, and each event of `Events` with its payload, all as shapes.
 */
export function frontEndContract(contract, types) {
  const decls = declarations(types, contract);
  const commands = interfaceMembers(decls, 'Commands').map(({ name, type }) => {
    if (!ts.isTypeReferenceNode(type) || type.typeName.getText(type.getSourceFile()) !== 'Command' || type.typeArguments?.length !== 2) {
      throw new Error(`Commands.${name}: not written as Command<Args, Result>`);
    }
    const [args, result] = type.typeArguments;
    const argShape = typeShape(args, decls, `${name} arguments`);
    if (argShape.record === undefined) throw new Error(`Commands.${name}: the arguments are not an object`);
    return { name, args: argShape.members, result: typeShape(result, decls, `${name} result`) };
  });
  const events = interfaceMembers(decls, 'Events').map(({ name, type }) => ({
    name,
    payload: typeShape(type, decls, `${name} payload`),
  }));
  return { commands, events };
}

const kind = (s) => (typeof s === 'string' ? s : Object.keys(s).find((k) => k !== 'members'));

function describe(s) {
  if (typeof s === 'string') return s;
  if (s.nullable) return `${describe(s.nullable)} | null`;
  if (s.optional) return `${describe(s.optional)} (optional)`;
  if (s.array) return `${describe(s.array)}[]`;
  if (s.tuple) return `[${s.tuple.map(describe).join(', ')}]`;
  if (s.words) return s.words.map((w) => JSON.stringify(w)).join(' | ');
  return s.record ? s.record : 'argument list';
}

const toPage = { from: 'the back end', to: 'the page' };
const toBackEnd = { from: 'the page', to: 'the back end' };

/**
 * Whether a value of shape `from` always fits shape `to`; pushes one text per misfit. Results flow
 * from the back end to the page, arguments from the page to the back end (`sides` names them).
 */
export function compareShapes(from, to, where, problems, sides = toPage) {
  const misfit = (why) => problems.push(`${where}: ${why}`);
  if (from === 'unknown' || to === 'unknown' || (typeof from === 'string' && from === to)) return;
  if (to.optional !== undefined) return compareShapes(from.optional ?? from, to.optional, where, problems, sides);
  if (from.optional !== undefined) return misfit(`may be missing, but ${describe(to)} is expected`);
  if (to.nullable !== undefined) {
    if (from === 'null') return;
    return compareShapes(from.nullable ?? from, to.nullable, where, problems, sides);
  }
  if (from.nullable !== undefined || from === 'null') return misfit(`may be null, but ${describe(to)} is expected`);
  if (to === 'object') {
    if (kind(from) !== 'record') misfit(`${describe(from)} is not an object`);
    return;
  }
  const stringish = (s) => s === 'string' || kind(s) === 'words';
  if (stringish(from) && stringish(to)) {
    if (from.words && to.words) {
      const extra = from.words.filter((w) => !to.words.includes(w));
      const unused = to.words.filter((w) => !from.words.includes(w));
      if (extra.length || unused.length) misfit(`the words differ: ${describe(from)} against ${describe(to)}`);
    }
    return;
  }
  if (kind(from) !== kind(to)) return misfit(`${describe(from)} against ${describe(to)}`);
  if (from.array) return compareShapes(from.array, to.array, `${where}[]`, problems, sides);
  if (from.tuple) {
    if (from.tuple.length !== to.tuple.length) return misfit(`${describe(from)} against ${describe(to)}`);
    from.tuple.forEach((s, i) => compareShapes(s, to.tuple[i], `${where}[${i}]`, problems, sides));
    return;
  }
  if (kind(from) === 'record') {
    const names = (r) => r.members.map((m) => m.name);
    const missing = names(from).filter((n) => !names(to).includes(n));
    const extra = names(to).filter((n) => !names(from).includes(n));
    if (missing.length) misfit(`${sides.to}'s ${describe(to)} lacks ${missing.join(', ')}`);
    if (extra.length) misfit(`${sides.from}'s ${describe(from)} lacks ${extra.join(', ')}`);
    for (const m of from.members) {
      const other = to.members.find((o) => o.name === m.name);
      if (other) compareShapes(m.shape, other.shape, `${where}.${m.name}`, problems, sides);
    }
  }
}

const duplicates = (names) => names.filter((n, i) => names.indexOf(n) !== i);

function compareNames(what, pageNames, backNames, problems) {
  const report = (text, names) => names.length && problems.push(`${text}: ${names.join(', ')}`);
  report(`${what} of the contract the back end lacks`, pageNames.filter((n) => !backNames.includes(n)));
  report(`${what} of the back end missing from the contract`, backNames.filter((n) => !pageNames.includes(n)));
  report(`${what} named twice in the contract`, duplicates(pageNames));
  report(`${what} named twice by the back end`, duplicates(backNames));
}

// The back end's argument specs as a record; an optional argument may be missing or null.
const argRecord = (args) => ({
  record: '',
  members: args.map((a) => ({ name: a.key, shape: a.optional ? { optional: { nullable: a.shape } } : a.shape })),
});

/** Every difference between the page's contract and the back end's, one text each. */
export function compareContracts(page, back) {
  const problems = [];
  compareNames('commands', page.commands.map((c) => c.name), back.commands.map((c) => c.name), problems);
  for (const c of page.commands) {
    const b = back.commands.find((x) => x.name === c.name);
    if (!b) continue;
    compareShapes({ record: '', members: c.args }, argRecord(b.args), `${c.name} arguments`, problems, toBackEnd);
    compareShapes(b.result, c.result, `${c.name} result`, problems);
  }
  compareNames('events', page.events.map((e) => e.name), back.events.map((e) => e.name), problems);
  for (const e of page.events) {
    const b = back.events.find((x) => x.name === e.name);
    if (b) compareShapes(b.payload, e.payload, `${e.name} payload`, problems);
  }
  return problems;
}
