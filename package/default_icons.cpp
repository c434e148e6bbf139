// PLACEHOLDER: all zeros until the drawn icons land.
#include "default_icons.h"

const unsigned char default_large_icon[DEFAULT_LARGE_ICON_SIZE] = {};
const unsigned char default_small_icon[DEFAULT_SMALL_ICON_SIZE] = {};
