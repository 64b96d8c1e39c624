-- The example mod's part in the module's main Lua state: a window drawn
-- through the Dear ImGui bindings, the mod list from the mod-list callback,
-- the list shared back with the game's state and saved to a file.
local M = {}

local z, imgui
local visible = true
local mods = {}          -- {text, active} per entry of the last list
local from = "none yet"  -- "CGame" for a game's list, "mod screen" for the selection screen
local saved = "not yet"

-- Writes the list beside the user's data: a temporary file first, renamed
-- over the old one, so that a reader never sees half a file.
local function save(lines)
  local base = z.paths.getUserPath() or ZelvixLuaState_BasePath
  local folder = base .. "/examplemod"
  z.fs.mkdir(folder)  -- "Success" when it exists already: nothing to do then
  local path = folder .. "/modlist.txt"
  local f, err = io.open(path .. ".new", "w")
  if not f then
    saved = "cannot write: " .. tostring(err)
    return
  end
  f:write(table.concat(lines, "\n"), "\n")
  f:close()
  local failed = z.fs.rename(path .. ".new", path)
  if failed then
    saved = "cannot rename: " .. failed
    return
  end
  local st, why = z.fs.stat(path)
  saved = st and string.format("%d bytes in %s", st.size, path) or ("cannot stat: " .. tostring(why))
end

local function onModList(list, source)
  mods = {}
  local active = {}
  if list then
    for _, e in ipairs(list) do
      local text = string.format("%s (version %d)", tostring(e.id), tonumber(e.version) or 0)
      if e.isMissing then text = text .. " - missing" end
      mods[#mods + 1] = {text = text, active = e.state ~= nil and e.state >= 0}
      if e.state ~= nil and e.state >= 0 then active[#active + 1] = e.id end
    end
  end
  from = list and (source == "CGame" and "the loaded game" or "the mod screen") or "none"
  z.shareddata.set("examplemod.mods", active)
  local greeting = z.shareddata.get("examplemod.greeting") or "(no greeting)"
  local lines = {greeting}
  for _, m in ipairs(mods) do lines[#lines + 1] = (m.active and "+ " or "- ") .. m.text end
  save(lines)
end

local function drawWindow()
  local C = imgui.constant
  imgui.SetNextWindowPos(40, 60, C.Cond.FirstUseEver)
  imgui.SetNextWindowSize(460, 300, C.Cond.FirstUseEver)
  local shown, open = imgui.Begin("Example mod", visible)
  visible = open
  if shown then
    imgui.Text(z.shareddata.get("examplemod.greeting") or "(no greeting yet)")
    imgui.Separator()
    imgui.Text("Mods from " .. from .. ":")
    for _, m in ipairs(mods) do
      if m.active then
        imgui.TextColored(0.4, 1.0, 0.4, 1.0, m.text)
      else
        imgui.TextDisabled(m.text)
      end
    end
    imgui.Separator()
    imgui.TextWrapped("Saved: " .. saved)
    if imgui.Button("Close") then visible = false end
  end
  imgui.End()
end

local function render(pass)
  -- A module built without the bindings gives an empty table: no window then.
  if not imgui.Begin then return end
  if pass == 2 then
    if imgui.BeginMenu("Example mod") then
      if imgui.MenuItem("Show window") then visible = true end
      imgui.EndMenu()
    end
  elseif visible then
    drawWindow()
  end
end

function M.show()
  visible = true
end

function M.start(module)
  z = module
  imgui = z.getGUIBindings()
  -- An error in render is logged at level 99 (see the verbosity in
  -- examplemod/game.lua); eleven of them stop the render calls until
  -- setGUIRenderFn is called again.
  z.setGUIRenderFn(render)
  z.setModListCallbackFn(onModList)
end

return M
