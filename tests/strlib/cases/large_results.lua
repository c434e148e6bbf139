-- A native's results taken whole (the last argument of a call, a table
-- constructor) are exactly its results, also when making a long string
-- runs the collector on the way.
local function count(...) return arg.n end
local sizes = {10, 100000, 1000000, 3000000}
for i = 1, table.getn(sizes) do
  local size = sizes[i]
  print(size, count(string.rep("x", size)), table.getn({string.rep("y", size)}),
        count(string.gsub(string.rep("z", size), "z", "w")))
end
