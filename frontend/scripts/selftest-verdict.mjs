#!/usr/bin/env node
// The verdict on a real-window self-test run (tests/window/selftest.sh):
//   node selftest-verdict.mjs <plan.json> <lines file>
// Prints what is wrong and exits 1 unless the lines hold a passed line for every step the plan
// runs and the end line that counts them (src/selftest/verdict.ts). The steps come from the
// driver's own table, loaded through Vite's module runner; they are only listed, never run, so the
// back end they would call is left out.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const [planFile, linesFile] = process.argv.slice(2);
if (!planFile || !linesFile) {
  console.error('usage: selftest-verdict.mjs <plan.json> <lines file>');
  process.exit(2);
}

const NO_BACK_END = '\0selftest-no-back-end';
const noBackEnd = {
  name: 'selftest-no-back-end',
  enforce: 'pre',
  resolveId: (id) => (/\/api\/api(\.ts)?$/.test(id) ? NO_BACK_END : null),
  load: (id) => (id === NO_BACK_END ? 'export const invokeRaw = () => Promise.reject(new Error("no back end"));' : null),
};
const root = fileURLToPath(new URL('..', import.meta.url));
const { module: verdict } = await runnerImport(join(root, 'src/selftest/verdict.ts'), {
  configFile: false,
  root,
  logLevel: 'error',
  plugins: [noBackEnd],
});

const plan = JSON.parse(readFileSync(planFile, 'utf8'));
const lines = readFileSync(linesFile, 'utf8').split('\n');
if (lines[lines.length - 1] === '') lines.pop();
const problems = verdict.runProblems(plan, lines);
for (const p of problems) console.error(p);
process.exit(problems.length ? 1 : 0);
