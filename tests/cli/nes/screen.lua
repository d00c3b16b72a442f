-- Runs the game two seconds, then writes the screen to the file named by
-- QUORVEL_SCREEN_OUT, one line per row of NES palette indices in
-- hexadecimal, and quits the emulator.
for _ = 1, 120 do
  emu.frameadvance()
end
local out = assert(io.open(os.getenv("QUORVEL_SCREEN_OUT"), "w"))
for y = 0, 239 do
  local row = {}
  for x = 0, 255 do
    local _, _, _, index = emu.getscreenpixel(x, y, true)
    row[#row + 1] = string.format("%02x", index)
  end
  out:write(table.concat(row, " "), "\n")
end
out:close()
emu.exit()
