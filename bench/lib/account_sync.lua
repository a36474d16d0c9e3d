-- wrk script for bench/account-service.sh: simulated devices syncing with the account service.
--   wrk -t THREADS ... -s account_sync.lua URL -- TOKENS_FILE TASKS_PER_DEVICE THREADS
-- TOKENS_FILE holds one session token per line, one line per device. Each wrk thread takes its
-- share of the devices and sends their syncs in turn: a bearer token, the device's id,
-- a preference and TASKS_PER_DEVICE task summaries. A device's syncs alternate between two
-- bodies whose every task has moved on (its progress), so each sync rewrites all its entries:
-- the heavy case, as if all of a device's downloads were running.
-- Without a TOKENS_FILE (the nginx ceiling) it sends plain GETs on the same connections.
-- At the end one line "RESULT requests seconds p50_us p99_us non2xx errors" is printed.

local counter = 0

function setup(thread)
    counter = counter + 1
    thread:set("index", counter)
end

local bodies = {}
local tokens = {}
local rounds = {}
local next_device = 1

local function task_summaries(device, count, now, round)
    local entries = {}
    for n = 1, count do
        entries[n] = string.format(
            '{"task_id":"task-%03d","name":"file-%s-%03d.iso","state":"downloading","progress":0.%02d,'
                .. '"size_bytes":%d,"speed_bps":%d,"updated_at":%d}',
            n, device, n, (n + round) % 100, 734003200 + n * 4096, 1048576 + n, now - n * 1000)
    end
    return "[" .. table.concat(entries, ",") .. "]"
end

function init(args)
    local file, count, total = args[1], tonumber(args[2] or "50"), tonumber(args[3] or "1")
    if not file then
        return
    end
    local all = {}
    for line in io.lines(file) do
        if #line > 0 then
            table.insert(all, line)
        end
    end
    -- "index" is this thread's number, set by setup() in the thread's own Lua state.
    local now = os.time() * 1000
    for i = index, #all, total do
        local device = string.format("device-%02d", i)
        local head = '{"device_id":"' .. device .. '","preferences":{"theme":"dark","max_concurrent":' .. (i % 8 + 1)
            .. '},"tasks":'
        table.insert(tokens, all[i])
        table.insert(bodies, { head .. task_summaries(device, count, now, 0) .. '}',
            head .. task_summaries(device, count, now, 1) .. '}' })
        table.insert(rounds, 0)
    end
end

function request()
    if #tokens == 0 then
        return wrk.format("GET", nil, nil, nil)
    end
    local i = next_device
    next_device = next_device % #tokens + 1
    rounds[i] = 1 - rounds[i]
    return wrk.format("POST", nil, {
        ["Authorization"] = "Bearer " .. tokens[i],
        ["Content-Type"] = "application/json",
    }, bodies[i][rounds[i] + 1])
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("RESULT %d %.3f %d %d %d %d\n", summary.requests, summary.duration / 1e6,
        latency:percentile(50), latency:percentile(99), e.status, e.connect + e.read + e.write + e.timeout))
end
