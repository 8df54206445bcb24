// The hand-made entry must agree with the stream with fixed, precision 2
// and width 8.
#include "number_writing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

// What the stream writes for one entry: the reference for the formatter.
std::string stream_entry(float value) {
  std::ostringstream expected;
  // Numbers go to the right of the width, and a width never cuts: 0.5 gives "    0.50", while
  // 123456.789f takes nine characters, "123456.79".
  expected << std::fixed << std::setprecision(2) << std::setw(8) << value;
  return expected.str();
}

std::string formatted(float value) {
  // The buffer must hold the longest entry, not just eight characters. The lowest float, about
  // -3.4e38, needs 43: a sign, 39 digits, the point and two decimals.
  char entry[max_entry_size];
  return std::string(entry, write_entry(value, entry));
}

float from_bits(std::uint32_t bits) {
  float value;
  // Copying the bytes keeps the pattern as it is, where a cast would convert the integer's value.
  // Any 32 bits make a float, so NaNs, infinities and denormals come out too.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(WriteEntry, EdgeValuesAsTheStreamWritesThem) {
  const float inf = std::numeric_limits<float>::infinity();
  // 0.125f and 0.375f are exact in binary and so true ties between two decimals, while 0.005f or
  // 2.675f only lie close to one. A formatter that rounds the shortest decimal form instead of the
  // exact value would differ here.
  std::vector<float> values = {0.0f,
                               -0.0f,
                               0.005f,
                               -0.005f,
                               0.015f,
                               0.025f,
                               0.125f,
                               0.375f,
                               -0.125f,
                               2.675f,
                               1.005f,
                               99.995f,
                               0.5f,
                               1e-45f,
                               -1e-45f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(),
                               16777216.0f,
                               16777217.0f,
                               8388607.5f,
                               4194303.75f,
                               1e10f,
                               123456.789f,
                               99999.99f,
                               inf,
                               -inf,
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               inf - inf};
  // Exact ties at the second decimal: k/4 and k/8 for many k.
  for (int k = -4000; k <= 4000; ++k) values.push_back(static_cast<float>(k) / 8.0f);
  // Every power of two, and its neighbours.
  for (int e = -149; e <= 127; ++e) {
    // From e = -149, the least denormal, to 127, the largest finite power, p is exact. The
    // neighbour below the least denormal is 0.
    const float p = std::ldexp(1.0f, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0f), std::nextafter(p, inf), -p});
  }
  // Texts are compared, not numbers, so the sign of -0.0f and the spelling of NaN and infinity
  // must match as well.
  for (float value : values) EXPECT_EQ(formatted(value), stream_entry(value)) << value;
}

TEST(WriteEntry, RandomValuesAsTheStreamWritesThem) {
  std::mt19937 random(2026);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> ordinary(-100000.0f, 100000.0f);
  int mismatches = 0;
  // Stops early so that a broken formatter does not flood the log. The three values of a round are
  // finished first, so at most 12 mismatches are reported.
  for (int k = 0; k < 200000 && mismatches < 10; ++k) {
    // Three kinds of value: a is any bit pattern, b an everyday size, and c a multiple of 1/800 up
    // to 1000 in size. With c, many values fall next to a tie: 4/800 is 0.005.
    const float a = from_bits(bits(random));
    const float b = ordinary(random);
    const float c = std::round(ordinary(random) * 8.0f) / 800.0f;
    for (float value : {a, b, c}) {
      if (formatted(value) != stream_entry(value)) {
        ++mismatches;
        // Hexfloat shows a finite value exactly, so a failing one can be entered again without
        // rounding.
        ADD_FAILURE() << std::hexfloat << value << ": " << formatted(value)
                      << " != " << stream_entry(value);
      }
    }
  }
}

}  // namespace
