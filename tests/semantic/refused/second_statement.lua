print(1, 1 == 1)
print(2, 5 % 2)
print(3, nil or false)
