// Advice on a resource the user supplies, from a resource file or any other
// source of whole resources: one warning line for what is probably a slip.
// The resource is added (or, empty, left out) as before; nothing here
// changes the database.
#pragma once

#include <cstddef>
#include <cstdint>

// Warns when the resource is empty (it adds nothing), when it is a "tAIB"
// whose id was probably typed in decimal (1000 or 1001 read as hexadecimal),
// and when a "tAIB" or "Tbmp" is not a bitmap family. source is the name the
// resource came from, as the user gave it.
// Warns when -bitmap's value (TTTTHHHH=FILE) gives a "tAIB" whose id was
// probably typed in decimal.
void warn_about_bitmap_id(const char type[4], uint16_t id, const char* value);
void warn_about_resource(const char type[4], uint16_t id, const unsigned char* bytes, size_t size,
                         const char* source);
