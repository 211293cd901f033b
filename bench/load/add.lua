-- wrk script: every request adds one top-level region to project |project|
-- of depot "bench"; the project is given as the script's argument.
local project = "demo"

function init(args)
  if args[1] then project = args[1] end
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = '{"prjCode":"' .. project .. '","depot":"bench","parentId":0,' ..
             '"region":{"name":"load region","dir":0}}'
end
