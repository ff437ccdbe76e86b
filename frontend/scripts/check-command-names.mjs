#!/usr/bin/env node
// The contract check run by ctest: node check-command-names.mjs <qiro-command-names executable>.
// Fails when the front end's command map and the back end's command table disagree.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { compareCommandNames, interfaceMemberNames } from './command-names.mjs';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: check-command-names.mjs <path of qiro-command-names>');
  process.exit(2);
}
const contractPath = fileURLToPath(new URL('../src/api/contract.ts', import.meta.url));
const contract = interfaceMemberNames(readFileSync(contractPath, 'utf8'), 'Commands', contractPath);
const backEnd = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
const problems = compareCommandNames(contract, backEnd);
if (problems.length) {
  console.error('The command contract and the back end disagree:');
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(
  `command contract: ${contract.length} names; ${backEnd.registered.length} registered, ` +
    `${backEnd.notBuilt.length} not built yet`,
);
