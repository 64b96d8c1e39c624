-- The fragment searcher runs a record in the default region (the code
-- segment) or in a named one, finds plain bytes in a named region, and
-- reports a region it does not know, naming it and what asked for it.
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"

local marker_at, marker = host.data_marker()
local site = host.sites().replacecall
local code = host.read_bytes(site.address, site.length)

local runs = {
  {what = "code in the default region", pattern = code, at = site.address},
  {what = "code in .text", region = ".text", pattern = code, at = site.address},
  {what = "data in .code2", region = ".code2", pattern = marker, at = marker_at},
  {what = "data not in the default region", pattern = marker},
  {what = "code not in .code2", region = ".code2", pattern = code},
}
for _, r in ipairs(runs) do
  for _, show in ipairs({false, true}) do
    local what = r.what .. (show and " (findOrShowError)" or "")
    local result, at = hooks.searcher_run(r.region, r.pattern, show)
    assert_eq(result, r.at and 0 or 1, "result of " .. what)
    assert_eq(at, r.at, "match of " .. what)
  end
end
-- only findOrShowError reports a record that is not found, once per miss
local boxes = startup.error_dialogs()
assert_eq(#boxes, 2, "error boxes after the runs")
for _, b in ipairs(boxes) do
  local want = "Can't find fragment fragCode_testhooks_region"
  assert_eq(b.text:sub(-#want), want, "not-found box")
end

local finds = {
  {what = "data in .code2", region = ".code2", pattern = marker, at = marker_at},
  {what = "code in .text", region = ".text", pattern = code, at = site.address},
  {what = "data not in .text", region = ".text", pattern = marker},
}
for _, f in ipairs(finds) do
  local result, at = hooks.searcher_find_bytes(f.region, f.pattern)
  assert_eq(result, f.at and 0 or 1, "result of " .. f.what)
  assert_eq(at, f.at, "match of " .. f.what)
end
assert_eq(#startup.error_dialogs(), 2, "error boxes after the byte searches")

-- regions that the Linux host does not have
local result = hooks.searcher_run(".rdata", marker)
assert_eq(result, 1, "record in .rdata")
result = hooks.searcher_find_bytes(".rdata", marker)
assert_eq(result, 1, "bytes in .rdata")
boxes = startup.error_dialogs()
assert_eq(#boxes, 4, "error boxes")
for i, want in ipairs({"FragmentSearcher region '.rdata' not found for 'fragCode_testhooks_region'",
                       "FragmentSearcher region '.rdata' not found for find codeptr"}) do
  assert_eq(boxes[2 + i].text:sub(-#want), want, "region box " .. i)
end
