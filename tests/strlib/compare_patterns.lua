-- Runs the cases of compare_patterns.py through this interpreter's string
-- library and prints each result as pattern_probe prints ours.
local function from_hex(h)
  return (string.gsub(string.sub(h, 2), "..", function(x) return string.char(tonumber(x, 16)) end))
end
local function to_hex(s)
  return "s" .. (string.gsub(s, ".", function(c) return string.format("%02x", string.byte(c)) end))
end
local function show(v)
  if type(v) == "number" then return string.format("%d", v) end
  if v == nil then return "nil" end
  return to_hex(v)
end
local unpack = unpack or table.unpack
local messages = {
  ["malformed pattern (ends with '%')"] = "malformed pattern (ends with `%')",
  ["malformed pattern (missing ']')"] = "malformed pattern (missing `]')",
}
for line in io.lines() do
  local kind, subject, pattern, extra = string.match(line, "^(%S+) (%S+) (%S+) ?(%S*)$")
  subject, pattern = from_hex(subject), from_hex(pattern)
  local result
  local ok, err = pcall(function()
    if kind == "find" then
      local r = {string.find(subject, pattern, tonumber(extra))}
      if r[1] == nil then result = "nil" return end
      local parts = {}
      for i = 1, table.getn(r) do parts[i] = show(r[i]) end
      result = table.concat(parts, " ")
    elseif kind == "gsub" then
      local s, n = string.gsub(subject, pattern, from_hex(extra))
      result = to_hex(s) .. " " .. n
    else
      local parts = {}
      for a, b, c, d in string.gmatch(subject, pattern) do
        local r, group = {a, b, c, d}, ""
        for i = 1, 4 do if r[i] ~= nil then group = group .. " " .. show(r[i]) end end
        table.insert(parts, group .. ";")
      end
      result = "[" .. table.concat(parts) .. "]"
    end
  end)
  if not ok then
    err = string.gsub(err, "^[^:]*:%d+: ", "")
    result = "error " .. (messages[err] or err)
  end
  print(result)
end
