#!/usr/bin/env bash
# The Claude Code setup wrote settings.json in the sandbox's Claude Code home, with the fake site,
# the launcher's key, an emptied ANTHROPIC_API_KEY and the models; the baseline is private.
set -euo pipefail
settings="$WINDOW_SANDBOX/claude-home/settings.json"
baseline="$WINDOW_SANDBOX/app-home/claude-baseline.json"
[[ -f "$settings" ]] || { echo "no settings.json in the sandbox's Claude Code home"; exit 1; }
node - "$settings" "$WINDOW_ORIGIN" <<'JS'
const [file, origin] = process.argv.slice(2);
const env = JSON.parse(require('fs').readFileSync(file, 'utf8')).env || {};
const want = {
  ANTHROPIC_BASE_URL: origin,
  ANTHROPIC_API_KEY: '',
  ANTHROPIC_MODEL: 'claude-sonnet-4-5',
  ANTHROPIC_DEFAULT_SONNET_MODEL: 'claude-sonnet-4-5',
};
for (const [k, v] of Object.entries(want)) {
  if (env[k] !== v) { console.log(`${k} is ${JSON.stringify(env[k])}, expected ${JSON.stringify(v)}`); process.exit(1); }
}
if (!/^sk-./.test(env.ANTHROPIC_AUTH_TOKEN || '')) { console.log('no launcher key in ANTHROPIC_AUTH_TOKEN'); process.exit(1); }
JS
[[ -f "$baseline" ]] || { echo "no claude-baseline.json"; exit 1; }
mode=$(stat -c %a "$baseline")
[[ "$mode" == 600 ]] || { echo "claude-baseline.json has mode $mode"; exit 1; }
