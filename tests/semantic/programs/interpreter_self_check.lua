-- What the semantic check's interpreter must run as lua5.1 does, beyond the
-- vector programs: the base library, metatables, upvalues, open results.
local function pack(...) return arg end
local function count(...) return arg.n end
print(count(), count(nil), count(1, nil, 3))
local t = pack(1, nil, 3)
print(t[1], t[2], t[3], t.n)
local function three() return 1, 2, 3 end
local list = {three(), three()}
print(list[1], list[2], list[3], list[4], list[5])
print(three(), (three()))
print(unpack({4, 5, 6}))

-- closures share an upvalue while it is open and keep it when closed
local makers = {}
for i = 1, 3 do
  local j = i * 10
  makers[i] = function(d) j = j + d return j end
end
print(makers[1](1), makers[1](1), makers[2](5), makers[3](0))
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc()
print(get())

-- tail calls and recursion
local function fact(n, acc) if n <= 1 then return acc end return fact(n - 1, acc * n) end
print(fact(10, 1))
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(15))

-- pcall, error and assert
print(pcall(error, "plain", 0))
local ok, e = pcall(error, {code = 1})
print(ok, e.code, pcall(function() error("where") end))
print(pcall(function() error("up", 2) end))
print(pcall(assert, false, "assert message"))
-- (assert returns only its first argument in 5.0, all of them in 5.1)
print(pcall(assert, 1))
print(pcall(function() local x = nil; return x.y end) == false)
-- (error needs its argument in 5.0, not in 5.1)
print(pcall(error, nil))
local ok, e = pcall(function() local t = setmetatable({}, {__index = function(t, k) error("no " .. k) end}) return t.x end)
print(ok, e)

-- metatables
local Vector = {}
Vector.__index = Vector
Vector.__add = function(a, b) return Vector.new(a.x + b.x) end
Vector.__eq = function(a, b) return a.x == b.x end
Vector.__lt = function(a, b) return a.x < b.x end
Vector.__le = function(a, b) return a.x <= b.x end
Vector.__tostring = function(v) return "v" .. v.x end
Vector.__concat = function(a, b) return tostring(a) .. "&" .. tostring(b) end
Vector.__unm = function(a) return Vector.new(-a.x) end
Vector.__call = function(self, y) return self.x + y end
function Vector.new(x) return setmetatable({x = x}, Vector) end
function Vector:double() return Vector.new(self.x * 2) end
local v, w = Vector.new(1), Vector.new(2)
print(tostring(v + w), v == Vector.new(1), v ~= w, v < w, w <= v, tostring(-v), v .. w, v(10))
print(tostring(v:double()), getmetatable(v) == Vector, rawget(v, "double"), rawequal(v, v))
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, val) rawset(t, k, val * 2); log[k] = true end})
proxy.a = 21
proxy.a = 5
print(proxy.a, log.a)
local base = {greeting = "hi"}
local derived = setmetatable({}, {__index = base, __newindex = base})
derived.name = "d"
print(derived.greeting, base.name, rawget(derived, "name"))

-- iteration
local sum = 0
for i, x in ipairs({5, 6, 7, nil, 9}) do sum = sum + i * x end
print(sum)
local seen = 0
for k, x in pairs({1, 2, 3}) do seen = seen + k + x end
print(seen)
local k, x = next({}), nil
print(k, x, next({7}))
for i = 10, 1, -3 do io_absent = i end
print(io_absent)
for i = 1, 0 do print("never") end

-- conversions and formatting
print(10 / 3, 1e100, -0.0 == 0, 2^0.5, 7 - 2 * 3, "10" + 1, "0x10" * 1, 3 .. 4)
print(tonumber("  12  "), tonumber("z"), tonumber(5), type(nil), type(print), type("s"), type({}))
print(1 == 1.0, "a" < "b", "abc" < "abd", "" < "a", 2 <= 2, nil == false)
print(tostring(nil), tostring(true), tostring(12.5))
local long = {}
for i = 1, 70 do long[i] = i end
local copy = {unpack(long)}
print(copy[1], copy[33], copy[64], copy[70], copy[71])
