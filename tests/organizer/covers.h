#pragma once
// Generated cover pictures and tiny BMPs for the cover tests.

#include <cstdint>
#include <string>
#include <vector>

namespace kobarin::test {

// A JPEG of a smooth pattern that depends on `seed` and not on the size, so one seed drawn at
// two sizes is one picture.
std::string cover_jpeg(int seed, int width, int height);

// A 9 x 8 BMP from brightness values (grey pixels), top row first; `top_down` stores the rows
// in that order with a negative height, else bottom-up; `bits` 24 or 32.
std::string grey_bmp(const std::vector<std::vector<uint8_t>>& rows, bool top_down = false, int bits = 24);

}  // namespace kobarin::test
