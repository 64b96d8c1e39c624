-- testhost: --profile --build @
-- each: 28000 33872
-- display: xvfb
-- The overlay's per-frame check of the game's mod-selection models on the
-- Windows host, in the earlier and the later description layout: a model
-- is reported to the main state's mod-list callback in the first frame
-- after it is built, then once in the frame after each change of its
-- active mods (two changes in one frame: one report; a change undone in the
-- same frame, or the same list set again: none), with missing mods marked
-- and every folder asked of the game's repository with texts in the game's
-- layout and on its heap (a name of 5000 bytes takes the game's big-block
-- form both ways). A script's lists, also wrong ones with their dialogs
-- (shown once the list is applied, while the game goes on), a callback
-- that answers with a list or fails, several models, a model without order
-- numbers, and the models given up when a game is built.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])")
local lib = dofile(here .. "lib/wingame.lua")

host.open_window()
local z = lib.start()
z.doPatches()
lib.record_lists(z)
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "nothing while no model is tracked")
local dialogs0 = #host.dialogs()

local MODS = "C:\\Games\\Vexmoor 2\\mods\\"
local BIG = string.rep("a long name ", 417):sub(1, 5000)
local LONG = "a mod whose name lives on the heap"
local function folder(name, version) return MODS .. name .. (version >= 0 and "_" .. version or "") end

-- The callback's line for these descriptions and order numbers; the mods
-- from `lastgood` + 1 on are missing.
local function line(mods, orders, lastgood)
  local parts = {}
  for i, m in ipairs(mods) do
    if i <= (lastgood or #mods) then
      parts[i] = m[1] .. "@" .. m[2] .. "=" .. orders[i] .. ":" .. folder(m[1], m[2])
    else
      parts[i] = m[1] .. "@" .. m[2] .. "=-1:missing"
    end
  end
  return "modlist[" .. table.concat(parts, ", ") .. "] nil"
end

-- The per-frame log line's checksum: Adler-32 over the order numbers' bytes
-- with both sums starting at 0, printed as a signed int.
local function checksum(orders)
  local a, b = 0, 0
  for _, o in ipairs(orders) do
    local v = o % 2 ^ 32
    for k = 0, 3 do
      a = (a + math.floor(v / 256 ^ k) % 256) % 65521
      b = (b + a) % 65521
    end
  end
  local sum = b * 65536 + a
  return sum >= 2 ^ 31 and sum - 2 ^ 32 or sum
end

local function orders(id) return table.concat(host.mod_orders(id), ",") end
local function split(s)
  local t = {}
  for n in s:gmatch("[^,]+") do t[#t + 1] = tonumber(n) end
  return t
end

-- ---- a new model: reported in its first frame, then only on changes -------------------
-- name, descriptions, order numbers, lastgood, the report (nil: the line
-- the descriptions give)
local first = {
  {"one mod active at 0: its order bytes are all zero", {{"solo", 1}}, {0}},
  {"installed and missing mods", {{"a", 1}, {"b_2", -1}, {LONG, 3}, {"gone", 4}},
   {1, -1, 0, -1}, 3,
   "modlist[a@1=1:C:\\Games\\Vexmoor 2\\mods\\a_1, b_2@-1=-1:C:\\Games\\Vexmoor 2\\mods\\b_2, " ..
       "a mod whose name lives on the heap@3=0:C:\\Games\\Vexmoor 2\\mods\\a mod whose name lives on the heap_3, " ..
       "gone@4=-1:missing] nil"},
  {"a name of 5000 bytes", {{BIG, 7}, {"b", 1}}, {-1, 0}},
  {"no installed mod: an empty list", {{"x", 1}, {"y", 2}}, {0, 1}, 0, "modlist[] nil"},
  {"a negative lastGoodId: an empty list", {{"x", 1}}, {1}, -1, "modlist[] nil"},
  {"lastGoodId beyond the descriptions", {{"x", 1}, {"y", -1}}, {-1, 0}, 5},
}
for _, c in ipairs(first) do
  local what, mods, active, lastgood = c[1], c[2], c[3], c[4] or #c[2]
  local calls0 = #host.moddir_calls()
  local id = host.open_mod_screen {mods = mods, active = active, lastgood = lastgood}
  assert_eq(#lib.new_lists(z), 0, what .. ": nothing before a frame")
  local out = host.stdout(function() host.frame(1) end)
  assert_eq(table.concat(lib.new_lists(z), "|"), c[5] or line(mods, active, lastgood), what .. ": its first frame")
  assert_match(out, "ModListHandling for: %x+ with checksum " .. checksum(active) .. "\n", what .. ": logged")
  -- the game's repository was asked for the installed mods' folders, by name
  local calls = host.moddir_calls()
  local installed = math.max(0, math.min(lastgood, #mods))
  assert_eq(#calls - calls0, installed, what .. ": folder lookups")
  for i = 1, installed do
    local call = calls[calls0 + i]
    assert_eq(call.name .. "@" .. call.version, mods[i][1] .. "@" .. mods[i][2], what .. ": lookup " .. i)
    assert_eq(call.repository, true, what .. ": the model's repository")
  end
  host.frame(3)
  assert_eq(#lib.new_lists(z), 0, what .. ": not again while unchanged")
  host.close_mod_screen(id)
  assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", what .. ": nil when the last model goes")
end

-- ---- changes: each reported once, in the next frame ------------------------------------
local mods = {{"a", 1}, {"b_2", -1}, {LONG, 3}}
local id = host.open_mod_screen {mods = mods, active = {-1, -1, -1}}
host.frame(1)
assert_eq(#lib.new_lists(z), 1, "the model's first frame")
-- what happens before one frame, the order numbers then, whether reported
local changes = {
  {"the player's click", function() host.set_mod_orders(id, {-1, -1, 0}) end, "-1,-1,0", true},
  {"two clicks in one frame", function()
    host.set_mod_orders(id, {0, -1, 1})
    host.set_mod_orders(id, {1, 0, -1})
  end, "1,0,-1", true},
  {"a click undone in the same frame", function()
    host.set_mod_orders(id, {-1, -1, -1})
    host.set_mod_orders(id, {1, 0, -1})
  end, "1,0,-1", false},
  {"a script's list", function() assert_eq(z.setActiveModList({{LONG, 3}, {"a", 1}}), 0, "set") end, "1,-1,0", true},
  {"the same list again", function() assert_eq(z.setActiveModList({{LONG, 3}, {"a", 1}}), 0, "set") end, "1,-1,0",
   false},
  {"two lists in one frame", function()
    assert_eq(z.setActiveModList({{"b", 2}}), 0, "first")
    assert_eq(z.setActiveModList({{"a", 1}, {"b", 2}, {LONG, 3}}), 0, "second")
  end, "0,1,2", true},
  {"an empty list", function() assert_eq(z.setActiveModList({}), 0, "set") end, "-1,-1,-1", true},
  {"a list from a coroutine", function()
    assert_eq(coroutine.wrap(function() return z.setActiveModList({{"b", 2}}) end)(), 0, "set")
  end, "-1,0,-1", true},
  {"a list from a finalizer", function()
    local result
    setmetatable({}, {__gc = function() result = z.setActiveModList({{LONG, 3}, {"b", 2}}) end})
    collectgarbage()
    assert_eq(result, 0, "set")
  end, "-1,1,0", true},
}
for _, c in ipairs(changes) do
  c[2]()
  assert_eq(orders(id), c[3], c[1] .. ": the order numbers")
  assert_eq(#lib.new_lists(z), 0, c[1] .. ": nothing before the frame")
  host.frame(1)
  assert_eq(table.concat(lib.new_lists(z), "|"), c[4] and line(mods, split(c[3])) or "", c[1] .. ": the frame after")
  host.frame(2)
  assert_eq(#lib.new_lists(z), 0, c[1] .. ": once only")
end
assert_eq(#host.dialogs(), dialogs0, "no dialog so far")

-- ---- wrong lists: each wrong value reported and skipped --------------------------------
-- the list, the order numbers, the dialogs each text shows
local wrong = {
  {"a value that is no table", {{"a", 1}, 5, {LONG, 3}}, "0,-1,1", {["Key 2 should be a table"] = 1}},
  {"no version", {{"b"}, {"a", 1}}, "0,-1,-1", {["Missing name and/or version"] = 1}},
  {"a number for a name", {{2, 2}, {"b", 2}}, "-1,0,-1", {["Missing name and/or version"] = 1}},
  {"a numeric string for a version", {{"a", "1"}}, "-1,-1,-1", {["Missing name and/or version"] = 1}},
  {"two wrong values", {true, {LONG}, {"b", 2}}, "-1,0,-1",
   {["Key 1 should be a table"] = 1, ["Missing name and/or version"] = 1}},
  {"a hole ends the list", {[1] = {"a", 1}, [3] = {"b", 2}}, "0,-1,-1", {}},
}
for _, c in ipairs(wrong) do
  local before = {}
  for text in pairs(c[4]) do before[text] = lib.dialogs_with(text) end
  local all = #host.dialogs()
  assert_eq(z.setActiveModList(c[2]), 0, c[1] .. ": the list taken")
  assert_eq(orders(id), c[3], c[1] .. ": the right values applied")
  local shown = 0
  for text, n in pairs(c[4]) do
    assert_eq(lib.dialogs_with(text) - before[text], n, c[1] .. ": " .. text)
    shown = shown + n
  end
  assert_eq(#host.dialogs() - all, shown, c[1] .. ": no other dialog")
  host.frame(1)
  assert_eq(table.concat(lib.new_lists(z), "|"), line(mods, split(c[3])), c[1] .. ": reported")
end
-- the game goes on while a wrong value's dialog is open: its frames and
-- its screens do not wait for the player, and the list is already applied
local extra = host.open_mod_screen {mods = {{"a", 1}}, active = {-1}}
host.frame(1)
assert_eq(#lib.new_lists(z), 1, "the second model's first frame")
local seen = {}
host.on_dialog(function(text)
  seen[#seen + 1] = text:match("Key %d+") .. ": " .. orders(id)
  host.frame(1)
  if extra then
    assert_eq(host.close_mod_screen(extra), true, "closed while the dialog is open")
    extra = nil
  end
end)
local before = lib.dialogs_with("Key 1 should be a table")
assert_eq(z.setActiveModList({5, {"b", 2}, {"a", 1}}), 0, "both models took the list")
host.on_dialog(nil)
assert_eq(lib.dialogs_with("Key 1 should be a table") - before, 2, "one dialog a model")
assert_eq(table.concat(seen, "|"), "Key 1: 1,0,-1|Key 1: 1,0,-1", "each shown after the list was applied")
local lists = lib.new_lists(z)
table.sort(lists)
local want = {line(mods, {1, 0, -1}), line({{"a", 1}}, {0})}
table.sort(want)
assert_eq(table.concat(lists, "|"), table.concat(want, "|"), "both changes reported by the frame that ran meanwhile")
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "and only then")
local ok, err = pcall(z.setActiveModList, "no table")
assert_eq(ok, false, "a text is refused")
assert_match(err, "please pass a table", "its message")
host.frame(1)
assert_eq(#lib.new_lists(z), 0, "nothing changed by the refused call")

-- ---- the callback: answering with a list, failing ---------------------------------------
lib.run_in(z, "Zelvix Main LUA", [[
  Z.setModListCallbackFn(function(list)
    Z.shareddata.set("modlists", (Z.shareddata.get("modlists") or "") .. "answered\n")
    if list and list[1].state ~= 0 then Z.setActiveModList({{"a", 1}}) end
  end)
]])
host.set_mod_orders(id, {-1, 0, 1})
host.frame(1)
assert_eq(#lib.new_lists(z), 1, "the click reported and answered in the frame")
assert_eq(orders(id), "0,-1,-1", "the answer applied")
host.frame(1)
assert_eq(#lib.new_lists(z), 1, "the answer reported in the next frame")
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "then quiet")
lib.run_in(z, "Zelvix Main LUA", [[Z.setModListCallbackFn(function() error("the callback fails") end)]])
host.set_mod_orders(id, {-1, 0, -1})
local out = host.stdout(function() host.frame(1) end)
assert_match(out, "GUIBridge_NotifyModList error :\n[^\n]*the callback fails", "the callback's error logged")
lib.record_lists(z)
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "a failed report is not repeated")
host.set_mod_orders(id, {0, -1, -1})
host.frame(1)
assert_eq(table.concat(lib.new_lists(z), "|"), line(mods, {0, -1, -1}), "the next change reported")

-- ---- several models -------------------------------------------------------------------
local other = host.open_mod_screen {mods = {{"c", 1}, {"a", 1}}, active = {-1, -1}}
local bare = host.open_mod_screen {mods = {{"a", 1}}, no_orders = true}
host.frame(1)
assert_eq(table.concat(lib.new_lists(z), "|"), line({{"c", 1}, {"a", 1}}, {-1, -1}), "only the new model")
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "the model without order numbers is never reported")
assert_eq(z.setActiveModList({{"a", 1}}), -1, "a model without order numbers stops the list")
host.close_mod_screen(bare)
assert_eq(#lib.new_lists(z), 0, "two models left: nothing sent")
assert_eq(z.setActiveModList({{"a", 1}}), 0, "both take the list")
host.frame(1)
-- the first model's list is what it was before, so only the other changed
assert_eq(table.concat(lib.new_lists(z), "|"), line({{"c", 1}, {"a", 1}}, {-1, 0}), "only the changed model")
host.set_mod_orders(id, {-1, -1, 0})
host.set_mod_orders(other, {0, -1})
host.frame(1)
lists = lib.new_lists(z)
table.sort(lists)
local both = {line(mods, {-1, -1, 0}), line({{"c", 1}, {"a", 1}}, {0, -1})}
table.sort(both)
assert_eq(table.concat(lists, "|"), table.concat(both, "|"), "both changed: both reported in one frame")

-- ---- a game built: the models are given up ------------------------------------------------
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "load")
assert_eq(table.concat(lib.new_lists(z), "|"),
          "modlist[nil] nil|modlist[a@1=0:C:\\Games\\Vexmoor 2\\mods\\a_1] CGame", "nil, then the game's list")
host.set_mod_orders(id, {0, 1, 2})
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "a given-up model's change is not reported")
host.close_mod_screen(other)
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil: no model is tracked")
host.close_mod_screen(id)
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil again")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil when the game goes")
host.frame(2)
assert_eq(#lib.new_lists(z), 0, "nothing while no model is tracked")
assert_eq(#host.dialogs(), dialogs0 + 8, "no dialog but the wrong lists' eight")
