-- wrk script of bridge_vs_nginx.sh: the request comes from the environment, and the summary is
-- printed as one line the script reads.
wrk.method = os.getenv("BENCH_METHOD") or "POST"
wrk.body = os.getenv("BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. (os.getenv("BENCH_KEY") or "bench-small")

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests %d duration_us %d p50_us %d non2xx %d socket_errors %d\n",
    summary.requests, summary.duration, latency:percentile(50), e.status,
    e.connect + e.read + e.write + e.timeout))
end
