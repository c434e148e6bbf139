-- 5.0 builds the message for a pattern that ends with `%' so that it comes
-- out joined to the value on top of the native's frame (its last argument,
-- or the native itself), with the caller's position between them.
print(pcall(string.find, "a", "%"))
print(pcall(string.find, "a", "%", 1))
print(pcall(string.gsub, "a", "%", "x"))
print(pcall(string.gsub, "ba", "a%", "x", 2.5))
print(pcall(string.find, "a", "%", 1, nil))
print(pcall(string.find, "a", "%", 1, false))
print(pcall(function() local a = string.find("a", "%") return a end))
print(pcall(function() for w in string.gfind("a", "%") do end end))
local step = string.gfind("a", "%")
print(pcall(step))
-- the other malformed patterns keep their text
print(pcall(string.find, "a", "[a", 1))
print(pcall(string.gsub, "a", "(", "%1"))
print(pcall(string.find, "ab", "a.)"))
print(pcall(string.find, "a", "%b("))
print(pcall(string.find, "a", "(a)%0"))
print(pcall(function() local a = string.find("a", "[") return a end))
-- a pattern without special characters is searched for as bytes
print(string.find("a)", "a)"), string.find("x%b", "%b", 1, true))
-- matching too deep for a C stack is refused, not a crash
local many = string.rep("a?", 400000)
print(pcall(string.find, string.rep("a", 400000), many))
print(string.find(string.rep("a", 20000) .. "b", string.rep("a?", 20000) .. "b"))
-- in gsub, once 5.0's string buffer has put out a piece of what it copied,
-- that piece is the value the message is joined to
local ok, message = pcall(string.gsub, string.rep("x", 8192) .. "ab", "b%", "y")
print(ok, string.len(message), string.sub(message, 8190))
print(pcall(string.gsub, string.rep("x", 8191) .. "ab", "b%", "y"))
ok, message = pcall(string.gsub, string.rep("0123456789", 10000) .. "b", "b%", "y")
print(ok, string.len(message), string.sub(message, 1, 12))
