-- testhost: --knockout Find_UGCContext
-- Without the game's call of the client's context entry there is no
-- workshop table, and nothing is reported.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
assert_eq(z.dampf, nil, "no workshop table")
assert_eq(lib.dialogs_with("dampf") + lib.dialogs_with("UGC") + lib.dialogs_with("Workshop"), 0, "nothing reported")
