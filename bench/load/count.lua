-- wrk script: each of wrk's threads stops after its share of a total number
-- of requests; the script's arguments are the total and wrk's threads.
local share = 0
local done = 0

function init(args)
  share = math.ceil(tonumber(args[1]) / tonumber(args[2]))
end

function response()
  done = done + 1
  if done >= share then wrk.thread:stop() end
end
