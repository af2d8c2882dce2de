-- Clients of the presence list at their polling cadence: each asks with the validator of the list it
-- read one cadence ago (BENCH_CADENCE_S) and takes gzip. A connection stands for several clients, so
-- its mean delay between reads is the cadence divided by its share (BENCH_DELAY_MS). wrk gives each
-- thread its own copy of this script.
local token = os.getenv("BENCH_TOKEN") or ""
local revalidate = os.getenv("BENCH_REVALIDATE") ~= "0"
local mean_delay = tonumber(os.getenv("BENCH_DELAY_MS") or "1000")
local cadence = tonumber(os.getenv("BENCH_CADENCE_S") or "6")
local seen = {}  -- { at = seconds, tag = validator }, oldest first: the lists this thread was sent

-- The validator a client reading now held: the newest list sent at least one cadence ago.
local function held_tag()
  local now = os.time()
  local tag = nil
  for _, s in ipairs(seen) do
    if s.at <= now - cadence then tag = s.tag else break end
  end
  return tag
end
-- Globals: the main state reads them from each thread when the run is done.
not_modified = 0
full = 0

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(os.time() + math.floor(os.clock() * 1e6))
end

function request()
  local headers = { ["Accept-Encoding"] = "gzip" }
  if token ~= "" then headers["Authorization"] = "Bearer " .. token end
  local tag = revalidate and held_tag()
  if tag then headers["If-None-Match"] = tag end
  return wrk.format("GET", "/api/v2/presence", headers)
end

function response(status, headers, body)
  if status == 304 then
    not_modified = not_modified + 1
  else
    full = full + 1
  end
  local tag = headers["ETag"] or headers["Etag"] or headers["etag"]
  if tag and (#seen == 0 or seen[#seen].tag ~= tag) then
    -- The first list stands for what the clients read before the run began.
    table.insert(seen, { at = #seen == 0 and os.time() - cadence or os.time(), tag = tag })
    -- Only the lists of the last two cadences can still be held.
    while #seen > 1 and seen[2].at <= os.time() - 2 * cadence do table.remove(seen, 1) end
  end
end

function delay()
  -- Spread around the mean so the connections do not read in lockstep.
  return math.floor(mean_delay * (0.5 + math.random()))
end

function done(summary, latency, requests)
  local unchanged, changed = 0, 0
  for _, thread in ipairs(threads) do
    unchanged = unchanged + (thread:get("not_modified") or 0)
    changed = changed + (thread:get("full") or 0)
  end
  io.write(string.format("BENCH requests=%d bytes=%d duration_us=%d p50_us=%d p99_us=%d not_modified=%d full=%d errors=%d\n",
    summary.requests, summary.bytes, summary.duration, latency:percentile(50), latency:percentile(99),
    unchanged, changed, summary.errors.status + summary.errors.timeout + summary.errors.read + summary.errors.connect))
end
