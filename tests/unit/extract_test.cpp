// The hand-made extraction must agree with the stream's own operator>> on
// every input: success, value, the characters taken, and the stream state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "matrix.h"

namespace {

// What one extraction left behind; rest is the text not taken, so comparing it compares the
// characters taken.
template <typename Number>
struct Outcome {
  bool ok;
  Number value;
  std::string rest;
  bool eof;
};

// The stream's own operator>>.
template <typename Number>
Outcome<Number> stream_extract(const std::string& text) {
  std::istringstream in(text);
  Number value{};
  const bool ok = bool(in >> value);
  // Must be read before clear(), which drops the flag.
  const bool eof = in.eof();
  in.clear();
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {ok, value, rest, eof};
}

// The extractor moves next itself, so rest and eof follow from where it stops. The stream sets eof
// when it looks past the last character: "42" ends with eof, "42 rest" does not, which is next ==
// end here.
template <typename Number, typename Extract>
Outcome<Number> run(const std::string& text, Extract extract) {
  const char* next = text.data();
  const char* end = next + text.size();
  Number value{};
  const bool ok = extract(next, end, value);
  return {ok, value, std::string(next, end), next == end};
}

// Values compare by their bits, so -0 and +0 differ.
template <typename Number>
bool same_bits(Number a, Number b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Number, typename Extract>
void expect_same_as_stream(const std::string& text, Extract extract) {
  const auto mine = run<Number>(text, extract);
  const auto lib = stream_extract<Number>(text);
  EXPECT_EQ(mine.ok, lib.ok) << testing::PrintToString(text);
  EXPECT_EQ(mine.rest, lib.rest) << testing::PrintToString(text);
  EXPECT_EQ(mine.eof, lib.eof) << testing::PrintToString(text);
  // On failure operator>> may still store a value, such as the largest int on overflow; only a
  // successful read has its value compared.
  if (lib.ok) {
    EXPECT_TRUE(same_bits(mine.value, lib.value))
        << testing::PrintToString(text) << ": " << mine.value << " != " << lib.value;
  }
}

// Each text goes through both types, as they stop at different places: "3.5" leaves ".5" for int
// and nothing for float.
void expect_same(const std::string& text) {
  expect_same_as_stream<int>(text, extract_int);
  expect_same_as_stream<float>(text, extract_float);
}

TEST(Extract, AgreesWithTheStreamOnChosenInputs) {
  // Limits come in pairs, one on each side: 2147483647 fits an int, 2147483648 does not. The NUL
  // input needs its length of 4, or the string would end at the NUL. A 1 with 60 zeros and "e-60"
  // is exactly 1, though its digits alone pass the float range.
  const std::vector<std::string> inputs = {
      "", " ", "\n\t 12", "0", "-0", "+0", "007", "42 rest", "-17\n", "+5x", "3.5", ".5", "-.5",
      "5.", ".", "-", "+", "+-1", "--1", "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-",
      "1ex", "e5", ".e5", "1.e5", "1.2.3", "1e5.5", "1e5e5", "0x1A", "0x", "00.5", "-00",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999999",
      "3.4028234e38", "3.4028236e38", "3.5e38", "1e39", "-1e39", "1e-38", "1e-45", "1e-46",
      "1e-50", "7e-46", "0.000000000000000000000000000000000000000000001", "nan", "inf",
      "-inf", "infinity", "NaN", "1,5", "1;2", "\x01", std::string("1\0 2", 4),
      "\xEF\xBB\xBF" "1", "16777217", "0.1", "0.30000001192092896", "1e0000000000000005",
      "1e-99999999999999", "1e99999999999999", std::string(5000, '9'),
      "0." + std::string(5000, '0') + "1", std::string(5000, '0') + "1",
      "1" + std::string(60, '0') + "e-60", "4.9406564584124654e-324", "1.17549435e-38"};
  for (const std::string& text : inputs) expect_same(text);
}

TEST(Extract, AgreesWithTheStreamOnRandomInputs) {
  std::mt19937 random(7);
  // 40 of the 49 characters are digits, so many tokens get far enough to be numbers, while the
  // rest still break them at odd places.
  const std::string alphabet = "0123456789012345678901234567890123456789+-..eE \nx";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_int_distribution<int> precision(0, 12);
  for (int k = 0; k < 40000; ++k) {
    std::string token;
    for (int n = length(random); n > 0; --n) token += alphabet[pick(random)];
    expect_same(token);

    // Printed floats of every kind, in both notations.
    std::uint32_t b = bits(random);
    float value;
    std::memcpy(&value, &b, sizeof value);
    // Infinities and NaNs print as words, not digits.
    if (!std::isfinite(value)) continue;
    std::ostringstream printed;
    const int digits = precision(random);
    if (k % 2 == 0) {
      printed << std::scientific << std::setprecision(digits) << value;
    } else {
      // The factor moves the value by about one float step, mostly to a point between two floats,
      // so reading it back has to round. Precision here runs from 1 to 13.
      printed << std::setprecision(digits + 1) << static_cast<double>(value) * 1.0000001;
    }
    expect_same(printed.str());
    // Stops at the first failing round, so one fault does not print thousands of messages.
    if (HasFailure()) return;
  }
}

}  // namespace
