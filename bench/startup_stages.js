// Start-up breakdown for bench/startup.sh: reads the stamps of each counted run (the launcher's
// "qiro-startup <ms> <stage>" lines and the page's stages in the probe's result) and prints,
// per stage, the median time after the start in milliseconds, in the order the stages happen.
//
//   node startup_stages.js <label> <runs file: "<start ms> <run dir>" per line>
const fs = require('fs');
const path = require('path');

const [label, runsFile] = process.argv.slice(2);
const byStage = new Map();
const add = (stage, ms) => {
  if (!byStage.has(stage)) byStage.set(stage, []);
  byStage.get(stage).push(ms);
};

for (const line of fs.readFileSync(runsFile, 'utf8').split('\n').filter(Boolean)) {
  const [start, dir] = [Number(line.slice(0, line.indexOf(' '))), line.slice(line.indexOf(' ') + 1)];
  const seen = new Set();
  const log = fs.readFileSync(path.join(dir, 'launcher.log'), 'utf8');
  for (const m of log.matchAll(/^qiro-startup (\d+) (.+)$/gm)) {
    // Repeated stages (assets, commands) count at their first time.
    if (seen.has(m[2])) continue;
    seen.add(m[2]);
    add(m[2], Number(m[1]) - start);
  }
  const result = JSON.parse(fs.readFileSync(path.join(dir, 'result.json'), 'utf8'));
  for (const [stage, at] of Object.entries(result.value?.stages ?? {})) add(stage, at - start);
  if (result.value?.shownAt) add('first screen', result.value.shownAt - start);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
console.log(`${label}:`);
for (const [stage, xs] of [...byStage].map(([k, v]) => [k, median(v)]).sort((a, b) => a[1] - b[1])) {
  console.log(`  ${String(xs).padStart(7)} ms  ${stage}`);
}
