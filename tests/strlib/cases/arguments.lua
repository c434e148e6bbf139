-- Positions and counts are read as the reference's 32-bit C longs: cut
-- towards zero, and anything out of range is the lowest long.
print(string.sub("hello", 2.9, 3.1), string.sub("hello", -3), "[" .. string.sub("hello", 0, 0) .. "]")
print(string.sub("hello", 2147483648), string.sub("hello", 2, 1099511627776), string.sub("hello", -1099511627776, 2))
print(string.byte("abc", -1.5), string.byte("abc", 0.5), string.byte("abc", 4294967296))
print(string.char(65.9, 66), string.rep("ab", 2.9), string.rep("x", 2147483648) == "")
print(string.find("abc", "c", 2147483648), string.find("abc", "a", -2147483648))
print(pcall(string.char, 65, "x"))
print(pcall(string.char, 65, "66"))
print(pcall(string.sub, "abc"))
print(pcall(string.sub, "abc", {}))
print(pcall(string.byte, "abc", "x"))
print(pcall(string.rep, "x", nil))
print(pcall(string.upper))
print(pcall(string.lower, {}))
print(string.upper(12), string.lower(true and "MiXed\0Z") == "mixed\0z", string.len(-0.5))
print(pcall(string.rep, "xx", 1073741824))
print(string.len(string.rep("", 1073741824)), string.rep("ab", -3) == "")
-- string.find reads any value but nil and false as `plain'
print(string.find("a.c", ".", 1, 0), string.find("a.c", ".", 1, nil), string.find("a+c", "+", 1, false))
-- gsub reads its count before it checks the replacement
print(pcall(string.gsub, "abc", "b", nil, "y"))
print(pcall(string.gsub, "abc", "b"))
print(pcall(string.gfind, "abc"))
print(pcall(string.find, nil, "a"))
-- strings have no methods in 5.0
print(pcall(function() local s = "x" return s:len() end))
