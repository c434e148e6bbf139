-- gsub's replacements as 5.0 has them: a string (a number is one), with `%d'
-- captures and `%x' for any other byte x, or a function whose result is
-- added when it is a string or a number, the match removed otherwise.
print(string.gsub("abc", "b", 5))
print(string.gsub("abc", "b", 0.5))
print(string.gsub("abc", "", "-", 2))
print(string.gsub("abc", "b", "x", -1))
print(string.gsub("abc", "%w", "x", 2.9))
print(string.len((string.gsub("abc", "%w", "%%%"))), string.byte((string.gsub("b", "b", "%")), 1))
print(string.gsub("hello world", "%w+", function(w) return {} end))
print(string.gsub("hello world", "%w+", function(w) return 42 end))
print(string.gsub("hello world", "%w+", function(w) return true end))
print(string.gsub("hello world", "(%w+) (%w+)", function(a, b) return b .. "," .. a end))
print(string.gsub("abc", "()(.)", function(p, c) return c .. p end))
print(pcall(string.gsub, "abc", "a(", function(c) return "!" end))
print(pcall(string.gsub, "abc", "a(", "%1"))
print(pcall(string.gsub, "abc", "b", {}))
print(pcall(string.gsub, "abc", "b", true))
print(pcall(string.gsub, "abc", "b", "%1"))
print(pcall(string.gsub, "abc", "(b)", "%0"))
-- an error in the function passes through gsub
print(pcall(string.gsub, "abc", "b", function() error("inside", 0) end))
-- the function may run string functions itself
print(string.gsub("a1b22", "%d+", function(d) return string.rep("#", string.len(d)) end))
-- gfind's iterator keeps its place; captures as in find
local step = string.gfind("k=v, x=y", "(%w)=(%w)")
print(step())
print(step())
print(step())
local seen = ""
for a in string.gfind("abc", "") do seen = seen .. "[" .. a .. "]" end
print(seen)
seen = ""
for a, b in string.gfind("abab", "()b") do seen = seen .. a .. "," .. tostring(b) .. " " end
print(seen)
