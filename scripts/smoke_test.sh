#!/usr/bin/env bash
# Smoke test of the real launcher:
# 1. starts it under Xvfb in sandbox mode against the fake relay site on 127.0.0.1, lets a test
#    hook log in through the page and read get_state over the command channel, takes a picture
#    of the window, and quits;
# 2. outside sandbox mode, starts it a second time and checks that the second start hands over
#    to the first one and ends (every outside address goes to a closed local proxy port).
# Both run without a session bus and with a recording dbus-launch first on the PATH: no start
# may try to launch a bus.
#
#   scripts/smoke_test.sh <build dir>
#   scripts/smoke_test.sh <qiro-launcher> <qiro-fake-site>
#
# Needs a launcher built with the test hooks (any build type but Release/MinSizeRel) and
# xvfb-run. SMOKE_KEEP=<dir> keeps the result, the picture and the logs there.
set -euo pipefail

usage="usage: smoke_test.sh <build dir> | <qiro-launcher> <qiro-fake-site>"
if [[ $# -eq 1 && -d "$1" ]]; then
  launcher="$1/app/qiro-launcher"
  fake_site="$1/tests/qiro-fake-site"
elif [[ $# -eq 2 ]]; then
  launcher=$1
  fake_site=$2
else
  echo "$usage" >&2
  exit 2
fi
for f in "$launcher" "$fake_site"; do
  [[ -x "$f" ]] || { echo "smoke: $f is not built" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")/.." && pwd)
probe="$here/tests/app_smoke/login_probe.js"

# shellcheck source=scripts/launcher_sandbox.sh
source "$here/scripts/launcher_sandbox.sh"
start_fake_site "$fake_site" smoke "${SMOKE_KEEP:-}"

# No session bus: nothing answers, and a bus start is recorded by the fake dbus-launch.
bus_calls="$work/dbus-launch-calls"
no_bus=(-u DBUS_SESSION_BUS_ADDRESS PATH="$here/tests/fakes/bin:$PATH" QIRO_FAKE_DBUS_CALLS="$bus_calls")
check_no_bus_start() {
  if [[ -s "$bus_calls" ]]; then
    echo "smoke: $1 tried to start a session bus:" >&2
    cat "$bus_calls" >&2
    exit 1
  fi
}

make_sandbox_env "$work"
set +e
env "${no_bus[@]}" "${sandbox_env[@]}" \
  QIRO_TEST_PROBE_JS="$probe" QIRO_TEST_PROBE_OUT="$work/result.json" QIRO_TEST_PROBE_QUIT=close \
  QIRO_TEST_WEB_CONSOLE=1 QIRO_STARTUP_TRACE=1 \
  timeout 180 xvfb-run -a -s "-screen 0 1280x800x24" "$launcher" >"$work/launcher.log" 2>&1
rc=$?
set -e

if [[ $rc -ne 0 || ! -s "$work/result.json" ]]; then
  echo "smoke: the launcher ended with $rc without a result" >&2
  tail -n 40 "$work/launcher.log" >&2 || true
  exit 1
fi
if [[ ! -s "$work/result.json.png" ]]; then
  echo "smoke: no picture of the window was taken" >&2
  exit 1
fi
check_no_bus_start "the sandboxed start"

log="$work/sandbox/app-home/logs/launcher.log"
node - "$work/result.json" "$work/result.json.close.json" "$log" "$work/launcher.log" <<'JS'
const fs = require('fs');
const read = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch (e) { return ''; } };
const r = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const close = JSON.parse(read(process.argv[3]) || '{}');
const log = read(process.argv[4]);
const v = r.value || {};
// Start-up stamps: the first time of each stage.
const stamps = {};
for (const m of read(process.argv[5]).matchAll(/^qiro-startup (\d+) (.+)$/gm)) stamps[m[2]] ??= Number(m[1]);
console.log(JSON.stringify(r, null, 2));
const steps = Object.fromEntries((v.steps || []).map((s) => [s.step, s]));
const problems = [];
if (!r.ok) problems.push('the probe did not run: ' + r.error);
if (!(steps.channel && steps.channel.present && steps.channel.frozen)) problems.push('window.__QIRO__ missing or not frozen');
if (!(steps.csp && steps.csp.evalBlocked)) problems.push('the content security policy is not applied');
if (!(steps.boot && steps.boot.title === '登录 Qiro 账号')) problems.push('the log-in screen was not rendered');
if (!v.passed) problems.push('log-in round trip failed' + (v.error ? ': ' + v.error : ''));
// The window's first frame is the native boot view; the page takes its place once it has put up
// its first screen, and not before the page has even loaded.
const boot = r.bootView || {};
console.log('boot view: ' + JSON.stringify(boot));
if (!boot.drawn) problems.push('the native boot view was never drawn');
if (boot.removedBy !== 'page') problems.push('the page did not take over from the boot view: ' + (boot.removedBy || 'still shown'));
const framed = stamps['native first frame'], replaced = stamps['boot view removed (page)'];
const committed = stamps['load committed'];
if (!(framed && replaced && committed && framed <= committed && committed < replaced)) {
  problems.push('start-up stamps out of order: native first frame ' + framed + ', load committed ' + committed + ', boot view removed ' + replaced);
}
// While the bridge serves Codex: the tray shows, closing hides the window, the tray reopens it.
console.log('close run: ' + JSON.stringify(close));
if (!(close.trayShown && close.hiddenOnClose && close.shownFromTray)) problems.push('close/tray behaviour wrong');
if (!log.includes('关闭窗口：Codex 正通过本机转换使用，Qiro 留在后台')) problems.push('no close log line');
if (!log.includes('托盘菜单：重新显示窗口')) problems.push('no tray reopen log line');
if (!log.includes('没有会话总线：托盘图标只在支持旧式托盘的桌面上显示')) problems.push('no log line on the tray without a session bus');
if (problems.length) { console.error('smoke: ' + problems.join('; ')); process.exit(1); }
console.log('smoke: log-in round trip and close behaviour passed');
JS

# --- 2. single instance ---------------------------------------------------------------------
si="$work/single"
mkdir -p "$si/home" "$si/runtime" "$si/xdg"
chmod 700 "$si/runtime"
single_env=(
  -u QIRO_LAUNCHER_SANDBOX -u QIRO_LAUNCHER_SANDBOX_DIR "${no_bus[@]}"
  HOME="$si/home" XDG_RUNTIME_DIR="$si/runtime" XDG_CACHE_HOME="$si/xdg/cache"
  XDG_DATA_HOME="$si/xdg/data" XDG_CONFIG_HOME="$si/xdg/config"
  QIRO_LAUNCHER_HOME="$si/app-home" CODEX_HOME="$si/home/.codex" CLAUDE_CONFIG_DIR="$si/home/.claude"
  "${offline_env[@]}" QIRO_NO_ERROR_DIALOG=1
)
env "${single_env[@]}" timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
  sh -c 'echo $$ > "$1"; exec "$2"' sh "$si/pid" "$launcher" >"$si/first.log" 2>&1 &
first_wrapper=$!
stop_first() {
  if [[ -s "$si/pid" ]]; then kill "$(cat "$si/pid")" 2>/dev/null || true; fi
  wait "$first_wrapper" 2>/dev/null || true
}
# The web view's folder appears right before the setup hook runs; hand-overs are taken after it.
for _ in $(seq 1 300); do
  [[ -S "$si/runtime/qiro-rirud-ezuvidiz.sock" && -d "$si/app-home/webview" ]] && break
  sleep 0.1
done
if [[ ! -S "$si/runtime/qiro-rirud-ezuvidiz.sock" ]]; then
  echo "smoke: the first instance did not start listening" >&2
  tail -n 20 "$si/first.log" >&2 || true
  stop_first
  exit 1
fi
sleep 1
set +e
env "${single_env[@]}" timeout 30 "$launcher" >"$si/second.log" 2>&1
second_rc=$?
set -e
handed_over=0
for _ in $(seq 1 100); do
  if grep -q "又打开了一次 Qiro：已有一个在运行，不再开第二个" "$si/app-home/logs/launcher.log" 2>/dev/null; then
    handed_over=1
    break
  fi
  sleep 0.1
done
stop_first
if [[ $second_rc -ne 0 || $handed_over -ne 1 ]]; then
  echo "smoke: second start ended with $second_rc, handed over: $handed_over" >&2
  cat "$si/second.log" >&2 || true
  exit 1
fi
check_no_bus_start "the first or the second start outside the sandbox"
echo "smoke: single instance passed"

echo "smoke: 2 passed, 0 failed"
