-- display: xvfb
-- also on: gcstress
-- also on: testhost_static
-- A mod's window drawn through the binding table inside the overlay: a
-- button, a slider and a table. Injected input clicks the button and drags
-- the slider; the script sees the click and the new value, and the window
-- shows on the pixels. A script that fails in the middle of its scopes
-- leaves the next frames whole.
local overlay = require "overlay"

local z = overlay.start()
host.mouse_move(100, 650)
host.frame(3)

overlay.in_main(z, [[
  local I = Z.getGUIBindings()
  local C = I.constant
  state = {clicks = 0, value = 0.25, cells = 0}
  Z.setGUIRenderFn(function(pass)
    if pass == 2 then  -- inside the overlay's main menu bar
      if I.BeginMenu("Mod menu") then I.EndMenu() end
      state.nested = select(2, pcall(I.BeginMenuBar))
      return
    end
    I.SetNextWindowPos(400, 200, C.Cond.Always)
    I.SetNextWindowSize(300, 220, C.Cond.Always)
    I.PushStyleColor(C.Col.WindowBg, 0xFF00C000)  -- opaque green
    I.Begin("Mod window", nil, C.WindowFlags.NoTitleBar + C.WindowFlags.NoResize + C.WindowFlags.NoMove)
    I.PopStyleColor()
    if I.Button("Press me", 120, 30) then state.clicks = state.clicks + 1 end
    local changed, v = I.SliderFloat("##value", state.value, 0, 1, "%.2f")
    if changed then state.value = v end
    if I.BeginTable("cells", 2, C.TableFlags.Borders) then
      state.cells = 0
      for row = 1, 3 do
        I.TableNextRow()
        for column = 1, 2 do
          if I.TableNextCell() then state.cells = state.cells + 1 end
          I.Text(string.format("%d,%d", row, column))
        end
      end
      I.EndTable()
    end
    I.End()
  end)
  function report()
    print(string.format("clicks %d value %.2f cells %d", state.clicks, state.value, state.cells))
  end
]])
host.frame(3)
overlay.in_main(z, "report()")
assert_contains(host.output(), "clicks 0 value 0.25 cells 6\n", "drawn, nothing clicked yet")
assert_eq(overlay.pixel(650, 390), "0,192,0", "the mod's window shows")
assert_eq(overlay.pixel(300, 390), overlay.CLEAR, "and nothing beside it")

-- in the menu bar's pass a script adds its menu, but does not open the bar again
overlay.in_main(z, "print('nested: ' .. tostring(state.nested))")
assert_contains(host.output(), "BeginMenuBar: the menu bar is already open", "no bar inside the bar")

-- the button, clicked
host.mouse_move(468, 223)
host.frame(2)
host.click(468, 223)
host.frame(3)
overlay.in_main(z, "report()")
assert_contains(host.output(), "clicks 1 value 0.25 cells 6\n", "the click reached the script")

-- the slider, dragged to its right end
host.mouse_move(430, 251)
host.frame(2)
host.drag(430, 251, 650, 251)
host.frame(4)
overlay.in_main(z, "report()")
assert_contains(host.output(), "clicks 1 value 1.00 cells 6\n", "the dragged value reached the script")
assert_eq(#host.dialogs(), 0, "no assertion dialog")

-- a sortable table's headers, each clicked in turn as a player clicks
-- (no move of the mouse before): every click sorts by its column
overlay.in_main(z, [[
  local I = Z.getGUIBindings()
  local C = I.constant
  local names = {"A", "B", "C", "D"}
  heads, sortedBy = {}, -1
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    I.SetNextWindowPos(400, 200, C.Cond.Always)
    I.SetNextWindowSize(300, 220, C.Cond.Always)
    I.Begin("Sorted", nil, C.WindowFlags.NoTitleBar + C.WindowFlags.NoResize + C.WindowFlags.NoMove)
    if I.BeginTable("sorted", #names, C.TableFlags.Sortable + C.TableFlags.Borders) then
      for _, name in ipairs(names) do I.TableSetupColumn(name) end
      I.TableNextRow(C.TableRowFlags.Headers)
      for i, name in ipairs(names) do
        I.TableSetColumnIndex(i - 1)
        I.TableHeader(name)
        local x1, y1 = I.GetItemRectMin()
        local x2, y2 = I.GetItemRectMax()
        heads[i] = string.format("%d,%d", math.floor((x1 + x2) / 2), math.floor((y1 + y2) / 2))
      end
      local specs = I.TableGetSortSpecs()
      if specs and specs.count > 0 then sortedBy = specs.specs[1].columnIndex end
      I.EndTable()
    end
    I.End()
  end)
]])
host.frame(3)
overlay.in_main(z, "print('heads ' .. table.concat(heads, ' '))")
local heads = {}
for x, y in host.output():match("heads ([%d, ]+)\n"):gmatch("(%d+),(%d+)") do
  heads[#heads + 1] = {tonumber(x), tonumber(y)}
end
assert_eq(#heads, 4, "four headers drawn")
for _, column in ipairs{2, 3, 4, 1} do
  local before = #host.output()
  host.click(heads[column][1], heads[column][2])
  host.frame()
  overlay.in_main(z, "print('sorted by ' .. sortedBy)")
  assert_contains(host.output():sub(before + 1), "sorted by " .. (column - 1) .. "\n", "the click on header " .. column)
end

-- a script failing inside a window, a child, a table and a pushed style:
-- closed again, the frames go on, the next script draws at top level
overlay.in_main(z, [[
  local I = Z.getGUIBindings()
  Z.setGUIRenderFn(function(pass)
    I.Begin("broken")
    I.BeginChild("inner", 100, 100)
    I.PushStyleVar(I.constant.StyleVar.Alpha, 0.5)
    I.BeginTable("t", 2)
    error("failed in the middle")
  end)
]])
host.frame(4)
assert_contains(host.output(), "failed in the middle", "the error is logged")
assert_contains(host.output(), "GUIBridge_Render: closed ", "what it opened was closed")
assert_eq(#host.dialogs(), 0, "no assertion dialog after the failing script")
assert_eq(overlay.pixel(650, 390), overlay.CLEAR, "the mod's window is gone")
