-- wrk script: adds a top-level region, then deletes the region it got, in
-- turn on every connection, so that the catalogue keeps its size.
--   wrk ... -s add_del.lua URL -- orvel PROJECT    (the plug-in's add and del)
--   wrk ... -s add_del.lua URL -- peer             (POST and DELETE /regions)
local mode, project = "orvel", "10k"
local queued = {}  -- ids added and not yet deleted
local seen = {}    -- every id answered once already: a delete answers it again

function init(args)
  mode = args[1] or mode
  project = args[2] or project
end

local function add()
  if mode == "peer" then
    return wrk.format("POST", "/regions", {["Content-Type"] = "application/json"},
                      '{"name":"load region","dir":0,"files":[]}')
  end
  return wrk.format("POST", "/cmd.ovx/delivery/regions/add", {["Content-Type"] = "application/json"},
                    '{"prjCode":"' .. project .. '","depot":"bench","parentId":0,' ..
                    '"region":{"name":"load region","dir":0}}')
end

local function del(id)
  if mode == "peer" then return wrk.format("DELETE", "/regions/" .. id) end
  return wrk.format("GET", "/cmd.ovx/delivery/regions/del?prjCode=" .. project .. "&depot=bench&id=" .. id)
end

function request()
  local id = table.remove(queued)
  if id then return del(id) end
  return add()
end

function response(status, headers, body)
  local id = body:match('"id":%s*(%d+)')
  if status == 200 or status == 201 then
    if id and not seen[id] then
      seen[id] = true
      table.insert(queued, id)
    end
  end
end
