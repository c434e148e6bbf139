-- A tiny library file: joined before the main program in one chunk.
Greeting = {}

function Greeting.text(name)
  return "Hello, " .. (name or "world") .. "!"
end
