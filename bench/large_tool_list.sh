#!/usr/bin/env bash
# What a Responses request with a huge tool list costs the rest of the bridge. Run by hand (not
# part of ctest or scripts/test):
#
#   bench/large_tool_list.sh                  builds into build-bench first, then measures
#   bench/large_tool_list.sh --no-build --bridge PATH    another build of bench_bridge
#
# It starts bench_upstream and bench_bridge (see bridge_vs_nginx.sh) with one event loop, so that
# every connection shares the loop of the large request, and sends a Claude request whose body is
# a tool list of about --body-mb MB (function tools with nested schemas, every fourth one with
# alternatives at the top that the schema repair flattens). It prints:
#
# - info delay: the longest wait for an answer of the info route ("/qiro/bridge", asked again and
#   again on a connection of its own) while one such request is converted and answered, not
#   streamed and streamed;
# - stop: the time from SIGTERM to the end of the bridge while four such requests are being
#   converted (the bridge converts bodies this large one at a time), for several delays between
#   the last body sent and the signal.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
# shellcheck source-path=SCRIPTDIR source=bench_env.sh
source "$here/bench_env.sh"

build_dir="$root/build-bench"
build=1
bridge_bin=""
body_mb=50
runs=3
stop_delays="0.2 0.5 1.0 1.5 2.0 3.0"
jobs=3

usage() {
  cat <<EOF
usage: $0 [options]
  --build-dir DIR     build folder (default build-bench)
  --no-build          use the programs already in the build folder
  --bridge PATH       measure this bench_bridge instead (another build of it, for a comparison)
  --body-mb N         request body size in MB (default $body_mb)
  --runs N            runs of each info case (default $runs)
  --stop-delays "S…"  seconds between the last body sent and the stop (default "$stop_delays")
  --jobs N            build jobs (default $jobs)
EOF
}

while (($#)); do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --bridge) bridge_bin="$2"; shift 2 ;;
    --body-mb) body_mb="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --stop-delays) stop_delays="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

bridge_bench_programs "$build_dir" "$jobs" "$build" "$bridge_bin"

make_bench_tmp tools

start_bench_upstream

printf 'bridge %s, load average %s\n' "$bridge_bin" "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$bridge_bin" "$upstream_port" "$tmp" "$body_mb" "$runs" "$stop_delays" <<'EOF'
import json, os, re, signal, socket, statistics, subprocess, sys, threading, time

bridge_bin, upstream_port, tmp, body_mb, runs, stop_delays = sys.argv[1:]
upstream = "http://127.0.0.1:" + upstream_port
runs = int(runs)
stop_delays = [float(s) for s in stop_delays.split()]


def tool(i):
    props = {
        "path": {"type": "string", "description": "File or folder %d to work on, relative to the workspace root." % i},
        "mode": {"anyOf": [{"type": "string", "enum": ["read", "write", "append"]}, {"type": "integer"}]},
        "options": {"type": "object", "properties": {
            "recursive": {"type": "boolean", "description": "Walk sub-folders too."},
            "limit": {"type": "integer", "minimum": 1, "maximum": 1000},
            "filters": {"type": "array", "items": {"type": "string", "encrypted": True}},
        }, "additionalProperties": False},
    }
    if i % 4 == 0:
        params = {"anyOf": [
            {"type": "object", "properties": props, "required": ["path"]},
            {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]},
        ]}
    else:
        params = {"type": "object", "properties": props, "required": ["path"]}
    return {"type": "function", "name": "mcp_tool_%d" % i,
            "description": "Tool number %d of a large MCP server: reads, writes and lists files." % i,
            "parameters": params}


def body(stream):
    target = int(float(body_mb) * 1e6)
    head = '{"model":"claude-opus-4-7","stream":%s,"input":"hello","tools":[' % ("true" if stream else "false")
    parts, size, i = [head], len(head), 0
    while size < target:
        t = ("," if i else "") + json.dumps(tool(i), separators=(",", ":"))
        parts.append(t)
        size += len(t)
        i += 1
    parts.append("]}")
    return "".join(parts).encode(), i


def request(port, data, key="bench"):
    return (b"POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
            % (port, key.encode(), len(data))) + data


def read_reply(sock):
    """Reads one reply; its status (0 when the connection ended first)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    status = int(head.split()[1])
    m = re.search(rb"(?i)content-length:\s*(\d+)", head)
    if m:
        need = int(m.group(1)) - len(rest)
        while need > 0:
            chunk = sock.recv(min(need, 65536))
            if not chunk:
                break
            need -= len(chunk)
    else:  # chunked or until close: read to the end
        while not rest.endswith(b"0\r\n\r\n"):
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
    return status


def start_bridge():
    home = os.path.join(tmp, "home")
    os.makedirs(home, exist_ok=True)
    p = subprocess.Popen([bridge_bin, "--upstream", upstream, "--app-home", home, "--event-loops", "1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    return p, int(line.split()[1])


def info_delay(port, data):
    """Longest wait for the info route while one request is served; the request's status."""
    probe = socket.create_connection(("127.0.0.1", port))
    get = b"GET /qiro/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    probe.sendall(get)
    read_reply(probe)
    done = threading.Event()
    result = {}

    def post():
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request(port, data))
        result["status"] = read_reply(s)
        s.close()
        done.set()

    t = threading.Thread(target=post)
    t.start()
    worst = 0.0
    while not done.is_set():
        start = time.monotonic()
        probe.sendall(get)
        read_reply(probe)
        worst = max(worst, time.monotonic() - start)
        time.sleep(0.005)
    t.join()
    probe.close()
    return worst, result.get("status")


def stop_time(data, delay):
    """Seconds from SIGTERM to the bridge's end while four requests are converted."""
    p, port = start_bridge()
    socks = []
    for _ in range(4):
        s = socket.create_connection(("127.0.0.1", port))
        socks.append(s)
    senders = [threading.Thread(target=s.sendall, args=(request(port, data),)) for s in socks]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    time.sleep(delay)
    start = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.wait()
    took = time.monotonic() - start
    for s in socks:
        s.close()
    return took


def spread(values):
    return "min %.2f  median %.2f  max %.2f s" % (min(values), statistics.median(values), max(values))


plain, count = body(False)
streamed, _ = body(True)
print("body %.1f MB, %d tools" % (len(plain) / 1e6, count))
for name, data in (("not streamed", plain), ("streamed", streamed)):
    delays, statuses = [], []
    for _ in range(runs):
        p, port = start_bridge()
        worst, status = info_delay(port, data)
        p.send_signal(signal.SIGTERM)
        p.wait()
        delays.append(worst)
        statuses.append(status)
    print("info delay, %-13s %s  status %s" % (name, spread(delays), " ".join(map(str, statuses))))
times = []
for delay in stop_delays:
    took = stop_time(plain, delay)
    times.append(took)
    print("stop, four at once, signal %.1f s after the bodies: %.2f s" % (delay, took))
print("stop, four at once: %s" % spread(times))
EOF
