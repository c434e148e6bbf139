-- The example application: greets its user a few times.
local count = 3
for i = 1, count do
  print(Greeting.text(i == count and "Palm" or nil))
end
