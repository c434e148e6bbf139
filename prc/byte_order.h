// Big-endian stores and loads, the byte order of every database field.
#pragma once

#include <cstdint>

void put_u16_be(unsigned char* destination, uint32_t value);
void put_u32_be(unsigned char* destination, uint32_t value);
uint16_t get_u16_be(const unsigned char* source);
uint32_t get_u32_be(const unsigned char* source);
