#!/usr/bin/env bash
# After the one-click setup with a Claude model: config.toml in the sandbox's Codex home names the
# local bridge, and the bridge answers a Responses request through to the fake site.
set -euo pipefail
[[ -s "$WINDOW_ARTIFACTS/workbench-ready.png" ]] || { echo "no picture of the ready workbench"; exit 1; }
node - "$WINDOW_SANDBOX/codex-home/config.toml" "$WINDOW_ORIGIN" <<'JS'
const fs = require('fs');
const [file, origin] = process.argv.slice(2);
const text = fs.readFileSync(file, 'utf8');
const value = (key) => {
  const m = text.match(new RegExp('^\\s*' + key + '\\s*=\\s*"([^"]*)"', 'm'));
  return m ? m[1] : null;
};
const fail = (why) => { console.error(why + '\n--- config.toml\n' + text); process.exit(1); };
const model = value('model');
const base = value('base_url');
const token = value('experimental_bearer_token');
if (model !== 'claude-sonnet-4-5') fail('config.toml names the model ' + model);
if (!base || !/^http:\/\/127\.0\.0\.1:\d+\/v1$/.test(base)) fail('config.toml does not name a local address: ' + base);
if (base === origin + '/v1') fail('config.toml names the site, not the local bridge');
if (!token) fail('config.toml has no key');
(async () => {
  const res = await fetch(base + '/responses', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: JSON.stringify({ model, input: 'hello', stream: false }),
  });
  const body = await res.text();
  console.log('bridge answered ' + res.status + ': ' + body.slice(0, 300));
  if (res.status !== 200) process.exit(1);
  const answer = JSON.parse(body);
  const said = JSON.stringify(answer.output || []);
  if (!said.includes('hello from the fake site')) fail('the bridge answer does not carry the site reply');
})().catch((e) => { console.error(String(e)); process.exit(1); });
JS
