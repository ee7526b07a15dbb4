-- wrk script of bench/proxy_peers.sh: every request is an absolute-form GET
-- of BENCH_URL with "Proxy-Connection: Keep-Alive", as a browser sends it
-- to its proxy. With BENCH_UNIQUE=1 each request asks for a URL of its own
-- (BENCH_URL?<tag>-<thread>-<n>), so a cache never has it. At the end one
-- line sums the run up for the script to read.
local url = os.getenv("BENCH_URL")
local unique = os.getenv("BENCH_UNIQUE") == "1"
local tag = os.getenv("BENCH_TAG") or "0"
local host = url:match("^http://([^/]+)")
local threads = 0
local counter = 0
local fixed

function setup(thread)
  threads = threads + 1
  thread:set("thread_number", threads)
end

function init(args)
  wrk.headers["Host"] = host
  wrk.headers["Proxy-Connection"] = "Keep-Alive"
  fixed = wrk.format("GET", url)
end

function request()
  if not unique then
    return fixed
  end
  counter = counter + 1
  return wrk.format("GET", url .. "?" .. tag .. "-" .. thread_number .. "-" .. counter)
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p99_us=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration, latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
