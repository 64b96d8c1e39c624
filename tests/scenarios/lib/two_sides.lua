-- Work on one table by two interpreters in turn. Each side compiles this
-- source itself (the stand-in with load, the module through
-- zelvix_testhooks.module_run), so that its string constants come from its
-- own loader, and calls these functions only from code its own virtual
-- machine runs: every key below is then made, hashed and looked up by that
-- side alone.
local M = {}

local LONG = "a key longer than forty bytes, which no interpreter interns: "

-- The string entries of one side: short strings and long strings made at
-- run time from the side's tag, each with its value.
function M.entries(tag)
  local keys = {tag, tag .. "-short", LONG .. tag, LONG .. tag .. "-2"}
  for i = 1, 8 do keys[#keys + 1] = tag .. i end
  local out = {}
  for i = 1, #keys do out[i] = {keys[i], tag .. ":" .. i} end
  return out
end

-- Keys both sides store under: fractions, 2^31 and beyond, negative numbers,
-- integers in and beyond the array part, infinities and booleans. 0 and -0
-- are one key, checked apart.
function M.numbers()
  return {1, 2, 3, 0.5, -0.25, 1 / 3, 1e-300, 2 ^ 31, 2 ^ 31 + 1, 2 ^ 32 + 7, 2 ^ 53,
          -1, -7.5, -2 ^ 31, -2 ^ 31 - 1, -2 ^ 53, 100, 1000, 2 ^ 20 + 1, 1 / 0, -1 / 0, true, false}
end

local FILLERS = 64

local function negzero()
  local z = 0
  return -z
end

-- Stores the side's entries and its values under the shared keys (through
-- -0), then enough fillers that this side resizes the table.
function M.put(t, tag)
  for _, e in ipairs(M.entries(tag)) do t[e[1]] = e[2] end
  for i, k in ipairs(M.numbers()) do t[k] = tag .. "#" .. i end
  t[negzero()] = tag .. "#zero"
  for i = 1, FILLERS do t[tag .. "/" .. i] = i end
end

-- Removes every second entry and every odd filler of a side.
function M.drop(t, tag)
  for i, e in ipairs(M.entries(tag)) do
    if i % 2 == 0 then t[e[1]] = nil end
  end
  for i = 1, FILLERS, 2 do t[tag .. "/" .. i] = nil end
end

-- Checks t against what the sides stored: tags maps each side's tag to true
-- when that side dropped its entries since; numtag names the side that last
-- stored under the shared keys; nxt is the checking side's traversal.
-- Returns true, or the list of what differs as one text.
function M.check(t, nxt, tags, numtag)
  local bad, want = {}, 0
  local function see(k, v, what)
    if v ~= nil then want = want + 1 end
    if t[k] ~= v then
      bad[#bad + 1] = what .. ": " .. tostring(t[k]) .. " instead of " .. tostring(v)
    end
  end
  for tag, dropped in pairs(tags) do
    for i, e in ipairs(M.entries(tag)) do
      local v = e[2]
      if dropped and i % 2 == 0 then v = nil end
      see(e[1], v, tag .. " entry " .. i)
    end
    for i = 1, FILLERS do
      local v = i
      if dropped and i % 2 == 1 then v = nil end
      see(tag .. "/" .. i, v, tag .. " filler " .. i)
    end
  end
  for i, k in ipairs(M.numbers()) do see(k, numtag .. "#" .. i, "key " .. tostring(k)) end
  see(0, numtag .. "#zero", "key 0")
  if t[negzero()] ~= numtag .. "#zero" then bad[#bad + 1] = "key -0: " .. tostring(t[negzero()]) end
  -- the traversal meets every key once, and each finds its value again
  local n, k, v = 0, nxt(t)
  while k ~= nil do
    n = n + 1
    if t[k] ~= v then bad[#bad + 1] = "traversed key " .. tostring(k) .. " looks up " .. tostring(t[k]) end
    k, v = nxt(t, k)
  end
  if n ~= want then bad[#bad + 1] = "traversal met " .. n .. " keys instead of " .. want end
  return #bad == 0 or table.concat(bad, "\n")
end

-- ---- collection ---------------------------------------------------------------

-- A set of objects for one collection: reg.keep holds what stays reachable;
-- weak-key and weak-value tables name every object; the finalizer records
-- what the weak-key table still says of its object.
function M.registry()
  local reg = {keep = {}, finalized = {}}
  reg.weakk = setmetatable({}, {__mode = "k"})
  reg.weakv = setmetatable({}, {__mode = "v"})
  reg.fin = {__gc = function(o) reg.finalized[o.name] = reg.weakk[o] end}
  return reg
end

-- n objects with a finalizer and n without, made by the side that runs
-- this; every second one kept, or all of them when keep_all.
function M.make(reg, tag, n, keep_all)
  for i = 1, n do
    local name = tag .. i
    local o = setmetatable({name = name, payload = LONG .. name}, reg.fin)
    local p = {name = name .. "p"}
    reg.weakk[o], reg.weakk[p] = name, name .. "p"
    reg.weakv[name], reg.weakv[name .. "p"] = o, p
    if keep_all or i % 2 == 0 then
      reg.keep[name], reg.keep[name .. "p"] = o, p
    end
  end
end

-- After the collection of reg's objects (made under the tags in made, each
-- with its count and keep_all): kept objects are untouched; dropped objects
-- with a finalizer were finalized, left the weak values and stay weak keys
-- until the next collection (second = true: gone); dropped objects without
-- one are gone from both.
function M.check_collected(reg, nxt, made, second)
  local bad = {}
  local function count(t)
    local n, k = 0, nxt(t)
    while k ~= nil do n, k = n + 1, nxt(t, k) end
    return n
  end
  local kept, dropped = 0, 0
  for tag, m in pairs(made) do
    for i = 1, m.n do
      local name = tag .. i
      if m.keep_all or i % 2 == 0 then
        kept = kept + 1
        local o, p = reg.keep[name], reg.keep[name .. "p"]
        if reg.weakv[name] ~= o or reg.weakv[name .. "p"] ~= p or reg.weakk[o] ~= name or reg.weakk[p] ~= name .. "p" then
          bad[#bad + 1] = "kept " .. name .. " left a weak table"
        end
        if o.payload ~= LONG .. name then bad[#bad + 1] = "kept " .. name .. " changed" end
        if reg.finalized[name] ~= nil then bad[#bad + 1] = "kept " .. name .. " was finalized" end
      else
        dropped = dropped + 1
        if reg.finalized[name] ~= name then
          bad[#bad + 1] = "dropped " .. name .. " finalized with " .. tostring(reg.finalized[name])
        end
        if reg.weakv[name] ~= nil or reg.weakv[name .. "p"] ~= nil then
          bad[#bad + 1] = "dropped " .. name .. " still a weak value"
        end
      end
    end
  end
  local wantk = 2 * kept + (second and 0 or dropped)
  if count(reg.weakk) ~= wantk then bad[#bad + 1] = "weak keys: " .. count(reg.weakk) .. " instead of " .. wantk end
  if count(reg.weakv) ~= 2 * kept then bad[#bad + 1] = "weak values: " .. count(reg.weakv) .. " instead of " .. 2 * kept end
  return #bad == 0 or table.concat(bad, "\n")
end

return M
