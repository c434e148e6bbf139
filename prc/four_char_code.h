// Four-character codes, the types and creators of databases and resources:
// four 8-bit characters stored in text order, never read as a number, and
// compared byte for byte (case matters: "tAIB" is not "taib").
#pragma once

#include <cstring>

inline bool same_code(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0; }
