#!/usr/bin/env node
// The contract check run by ctest: node check-contract.mjs <qiro-command-contract executable>.
// Fails when the page's contract (src/api/contract.ts with the shapes of src/api/types.ts) and the
// back end's command table disagree on a command or event name, an argument or a result member.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { compareContracts, frontEndContract } from './contract.mjs';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: check-contract.mjs <path of qiro-command-contract>');
  process.exit(2);
}
const source = (name) => {
  const fileName = fileURLToPath(new URL(`../src/api/${name}`, import.meta.url));
  return { text: readFileSync(fileName, 'utf8'), fileName };
};
const page = frontEndContract(source('contract.ts'), source('types.ts'));
const backEnd = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
const problems = compareContracts(page, backEnd);
if (problems.length) {
  console.error('The command contract and the back end disagree:');
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
const unchecked = backEnd.commands.filter((c) => c.result === 'unknown').map((c) => c.name);
console.log(
  `command contract: ${page.commands.length} commands and ${page.events.length} events agree` +
    (unchecked.length ? `; results not described: ${unchecked.join(', ')}` : ''),
);
