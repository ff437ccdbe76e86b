#!/usr/bin/env bash
# The page's self-test driver run for real: the launcher under Xvfb in sandbox mode against the
# fake servers of tests/window/fake_world, handed a test plan through the shell's test hooks. The
# driver clicks through the window itself and reports one line per step; the run passes only with
# a passed line for every step its plan runs (frontend/scripts/selftest-verdict.mjs, which takes
# the steps from the driver's own table) and the end line that counts them.
#
#   tests/window/selftest.sh <run> <qiro-launcher> <qiro-launcher-next> <next version> \
#       <qiro-window-world> [artefact dir]
#
# <run> is one of
#   main              the whole plan: Codex downloaded and installed, one-click, every page
#   local-package     the whole plan on a machine with a Codex package in the launcher's package
#                     folder and nothing online, where Codex runs once installed: one-click asks
#                     for a restart
#   no-package        no Codex, no package, nothing online: the workbench and the install page
#                     offer only the cloud-drive mirror, and the run ends there
#   update-tampered   the launcher's update with an archive changed after signing: refused
#   update-good       the update to <qiro-launcher-next>: the launcher replaces itself, restarts,
#                     and the new version reports the update lines
# The launcher runs from a copy in the run's work folder, so that an update replaces only that.
# The artefact dir receives the driver's lines (selftest-lines.txt), a picture of the window per
# line and the logs.
set -euo pipefail

if [[ $# -lt 5 || $# -gt 6 ]]; then
  echo "usage: selftest.sh <run> <qiro-launcher> <qiro-launcher-next> <next version> <qiro-window-world> [artefact dir]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
run=$1
launcher=$2
next_launcher=$3
next_version=$4
world=$5
for f in "$launcher" "$next_launcher" "$world"; do
  [[ -x "$f" ]] || { echo "selftest: $f is not built" >&2; exit 1; }
done
case "$run" in
  main | local-package | no-package | update-tampered | update-good) ;;
  *) echo "selftest: unknown run $run" >&2; exit 2 ;;
esac

source "$here/world.sh"
make_work selftest "${6:-${TMPDIR:-/tmp}/qiro-selftest-artifacts-$run}"
keep_files=(plan.json:plan.json lines.txt:selftest-lines.txt)

# --- the program the run starts, and what the update server offers -------------------------
mkdir -p "$work/app"
program="$work/app/qiro-launcher"
cp "$launcher" "$program"
update_to=null
fails=false
world_vars=()
offered=""
if [[ "$run" == update-* ]]; then
  update_to="\"$next_version\""
  [[ "$run" == update-tampered ]] && fails=true
  # The offered program without its debugging sections: the same launcher, a fraction of the size.
  mkdir -p "$work/offered"
  offered="$work/offered/$(basename "$program")"
  objcopy --strip-debug "$next_launcher" "$offered" 2>/dev/null || cp "$next_launcher" "$offered"
  world_vars=(QIRO_WORLD_UPDATE_PROGRAM="$offered" QIRO_WORLD_UPDATE_VERSION="$next_version"
    QIRO_WORLD_UPDATE_NAME="$(basename "$program")")
  [[ "$run" == update-tampered ]] && world_vars+=(QIRO_WORLD_UPDATE_TAMPERED=1)
fi

# What the machine offers (the world's QIRO_WORLD_CODEX_OFFER) and what the driver expects of it.
# Codex is never installed in the sandbox at the start, and the world always has a cloud-drive
# mirror. Only main and the update runs pause between steps.
pause=0
install=true
download=false
no_package=false
restart=false
case "$run" in
  main | update-*)
    pause=150
    download=true
    ;;
  local-package)
    restart=true
    world_vars+=(QIRO_WORLD_CODEX_OFFER=local QIRO_WORLD_PACKAGE_DIR="$work/packages")
    ;;
  no-package)
    install=false
    no_package=true
    world_vars+=(QIRO_WORLD_CODEX_OFFER=mirror)
    ;;
esac
cat >"$work/plan.json" <<JSON
{
  "username": "smoke",
  "password": "smoke-pass",
  "pauseMs": $pause,
  "updateTo": $update_to,
  "updateShouldFail": $fails,
  "expectInstall": $install,
  "expectDownload": $download,
  "expectNoPackage": $no_package,
  "expectRestart": $restart,
  "expectMirror": true
}
JSON

# --- the fake servers ---------------------------------------------------------------------
start_world selftest: "$world" "${world_vars[@]}"

# --- Codex running: a process the launcher's process finder (pgrep -f on the command line) takes
# for the app that the run installs into the sandbox. It runs from the start, so that every
# configuration the run writes is newer than this Codex.
if [[ "$run" == local-package ]]; then
  installed_app="$work/sandbox/Applications.noindex/ChatGPT.app"
  (exec -a "$installed_app/Contents/MacOS/Codex" sleep 3600) &
  other_pids+=("$!")
fi

# --- the launcher: it quits by itself after the driver's end line -----------------------------
: >"$work/lines.txt"
start_launcher 360 "$program" \
  QIRO_TEST_SELFTEST_PLAN="$work/plan.json" QIRO_TEST_SELFTEST_REPORT="$work/lines.txt" \
  QIRO_TEST_SELFTEST_QUIT=1

# Lines as they come, so that a slow run shows where it is.
shown=0
show_new_lines() {
  local count
  count=$(wc -l <"$work/lines.txt")
  if ((count > shown)); then
    sed -n "$((shown + 1)),${count}p" "$work/lines.txt" | sed 's/^/selftest: /'
    shown=$count
  fi
}
while launcher_running; do
  show_new_lines
  sleep 0.5
done
wait_launcher
show_new_lines

# --- the verdict, from the driver's own lines ---------------------------------------------------
problems=0
fail() {
  echo "selftest: $*" >&2
  problems=1
}
if [[ $launcher_rc -ne 0 ]]; then
  fail "the launcher ended with $launcher_rc"
  tail -n 30 "$work/launcher.log" >&2 || true
fi
# Every step the plan runs (the driver's own table) passed, in order, and the end line counts them:
# a run that stops early fails even when each step it ran passed.
node "$here/../../frontend/scripts/selftest-verdict.mjs" "$work/plan.json" "$work/lines.txt" 2>&1 |
  sed 's/^/selftest: /' >&2 || problems=1
# The rows this run is there for: its world must have given the plan that runs them, so that a
# change of the world's offer cannot turn the run into one of the others.
must_pass=()
case "$run" in
  main)
    must_pass=('没装 Codex：工作台给出在线下载' '点“下载并安装”：下载 → 解开 → 验证是 OpenAI 原版 → 装好'
      '一键配置三步走完' '安装与更新里有网盘下载入口')
    ;;
  local-package)
    must_pass=('没装 Codex：工作台找到了安装包' '点“安装 Codex”：解开 → 验证是 OpenAI 原版 → 装好'
      '一键配置三步走完' '工作台提示重启，点“重启 Codex”（沙盒里只是演练）')
    ;;
  no-package)
    must_pass=('没装 Codex、手头也没有安装包：工作台给出网盘下载' '安装与更新里有网盘下载入口')
    ;;
  update-tampered)
    must_pass=('点更新：更新包被改过，应该验不过签名、不安装')
    ;;
esac
for row in "${must_pass[@]}"; do
  grep -qF "通过 ｜ $row ｜ " "$work/lines.txt" || fail "no passed line for: $row"
done
case "$run" in
  local-package)
    # The sandbox only drills a restart: the running Codex must still be there.
    kill -0 "${other_pids[0]}" 2>/dev/null || fail "the running Codex was ended"
    ;;
  update-tampered)
    cmp -s "$launcher" "$program" || fail "the refused update changed the program"
    ;;
  update-good)
    cmp -s "$offered" "$program" || fail "the program in the work folder is not the new version"
    ;;
esac
if [[ $problems -ne 0 ]]; then
  echo "selftest: $run failed (artefacts in $artifacts)" >&2
  exit 1
fi
echo "selftest: $run passed (artefacts in $artifacts)"
