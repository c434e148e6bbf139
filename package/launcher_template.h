// The four fixed launcher resources every application database carries.
#pragma once

#include <cstddef>

constexpr size_t TEMPLATE_CODE0_SIZE = 24;
constexpr size_t TEMPLATE_CODE1_SIZE = 1216;
constexpr size_t TEMPLATE_DATA0_SIZE = 43;
constexpr size_t TEMPLATE_PREF0_SIZE = 10;

// Each bound repeats its size constant, which is also the length package.cpp stores: an array
// defined with another bound does not compile where this header is included.
extern const unsigned char template_code0[TEMPLATE_CODE0_SIZE];
extern const unsigned char template_code1[TEMPLATE_CODE1_SIZE];
extern const unsigned char template_data0[TEMPLATE_DATA0_SIZE];
extern const unsigned char template_pref0[TEMPLATE_PREF0_SIZE];
