// Reads the command names of the front end's contract (the members of the `Commands` interface in
// src/api/contract.ts) and compares them with the back end's command table.

import ts from 'typescript';

/** The member names of the interface `name` in the TypeScript source text, in source order. */
export function interfaceMemberNames(sourceText, name, fileName = 'contract.ts') {
  const file = ts.createSourceFile(fileName, sourceText, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const found = file.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === name);
  if (!found) throw new Error(`${fileName} declares no interface ${name}`);
  return found.members.map((member) => {
    const key = member.name;
    if (!key || !(ts.isIdentifier(key) || ts.isStringLiteral(key))) {
      throw new Error(`${fileName}: a member of ${name} has no plain name`);
    }
    return key.text;
  });
}

const missingFrom = (names, ...others) => names.filter((n) => !others.some((o) => o.includes(n)));

/**
 * Answers the problems between the contract's names and the back end's lists, one text each;
 * none means they agree. The back end's `notBuilt` names must be in the contract but not registered.
 */
export function compareCommandNames(contract, { registered, notBuilt }) {
  const problems = [];
  const report = (what, names) => names.length && problems.push(`${what}: ${names.join(', ')}`);
  report('in the contract, but neither registered nor listed as not built', missingFrom(contract, registered, notBuilt));
  report('registered by the back end, missing from the contract', missingFrom(registered, contract));
  report('listed as not built, missing from the contract', missingFrom(notBuilt, contract));
  report('registered, yet still listed as not built', registered.filter((n) => notBuilt.includes(n)));
  const duplicated = contract.filter((n, i) => contract.indexOf(n) !== i);
  report('named twice in the contract', duplicated);
  return problems;
}
