// The default large and small application icons, as Palm OS bitmap families.
#pragma once

#include <cstddef>
#include <cstdint>

// The resource ids of the large and the small application icon, type "tAIB".
constexpr uint16_t LARGE_ICON_ID = 1000;
constexpr uint16_t SMALL_ICON_ID = 1001;

constexpr size_t DEFAULT_LARGE_ICON_SIZE = 5176;
constexpr size_t DEFAULT_SMALL_ICON_SIZE = 832;

extern const unsigned char default_large_icon[DEFAULT_LARGE_ICON_SIZE];
extern const unsigned char default_small_icon[DEFAULT_SMALL_ICON_SIZE];
