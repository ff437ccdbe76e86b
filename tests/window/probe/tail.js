// Runs the registered steps in order; after the first failure the rest are skipped, since each
// step starts where the one before it left the window.
const report = { passed: false, steps: [] };
let failed = false;
for (const s of steps) {
  const record = { name: s.name, ok: false, facts: {}, pictures: [] };
  report.steps.push(record);
  if (failed) {
    record.skipped = true;
    continue;
  }
  const started = Date.now();
  try {
    await s.run(toolbox(record));
    record.ok = true;
  } catch (e) {
    failed = true;
    record.error = String(e && e.message ? e.message : e);
    record.screen = screen();
    record.text = document.body ? textOf(document.body).slice(0, 800) : '';
  }
  record.ms = Date.now() - started;
}
report.passed = !failed && steps.length > 0;
return report;
