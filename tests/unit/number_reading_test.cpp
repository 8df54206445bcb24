// The hand-made reading of numbers must agree with the stream's operator>>
// on every input: success, value, the characters taken, and the stream state.
#include "number_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pieces.h"

namespace {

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
  const bool eof = in.eof();
  in.clear();
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {ok, value, rest, eof};
}

template <typename Number, typename Extract>
Outcome<Number> run(const std::string& text, Extract extract) {
  CharSource source = memory_source(text.data(), text.data() + text.size());
  const Extracted<Number> got = extract(source);
  return {got.ok, got.value, std::string(source.next, source.end), source.next == source.end};
}

// The same text handed over one character at a time.
template <typename Number, typename Extract>
Outcome<Number> run_trickled(const std::string& text, Extract extract) {
  Pieces pieces;
  CharSource source = pieces_source(text, 1, pieces);
  const Extracted<Number> got = extract(source);
  std::string rest(source.next, source.end);
  rest.append(pieces.next, pieces.end);
  return {got.ok, got.value, rest, rest.empty()};
}

// Values compare by their bits, so -0 and +0 differ.
template <typename Number>
bool same_bits(Number a, Number b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Number>
void expect_same_outcome(const Outcome<Number>& mine, const Outcome<Number>& lib,
                         const std::string& text) {
  const std::string shown = testing::PrintToString(text.substr(0, 80));
  EXPECT_EQ(mine.ok, lib.ok) << shown;
  EXPECT_EQ(mine.rest, lib.rest) << shown;
  EXPECT_EQ(mine.eof, lib.eof) << shown;
  if (lib.ok) {
    EXPECT_TRUE(same_bits(mine.value, lib.value))
        << shown << ": " << mine.value << " != " << lib.value;
  }
}

template <typename Number, typename Extract>
void expect_same_as_stream(const std::string& text, Extract extract) {
  const auto lib = stream_extract<Number>(text);
  expect_same_outcome(run<Number>(text, extract), lib, text);
}

void expect_same(const std::string& text) {
  expect_same_as_stream<int>(text, extract_int);
  expect_same_as_stream<float>(text, extract_float);
  // The same token with more text behind it, as in a file: the quick path
  // for short decimals looks some way ahead, and must neither need nor take
  // what follows the token.
  expect_same_as_stream<float>(text + " 12345678.9012345678", extract_float);
  expect_same_as_stream<float>(text + "\n.5e3-+" + std::string(20, '7'), extract_float);
}

TEST(Extract, AgreesWithTheStreamOnChosenInputs) {
  const std::vector<std::string> inputs = {
      "", " ", "\n\t 12", "0", "-0", "+0", "007", "42 rest", "-17\n", "+5x", "3.5", ".5", "-.5",
      "5.", ".", "-", "+", "+-1", "--1", "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-", "1ex",
      "e5", ".e5", "1.e5", "1.2.3", "1e5.5", "1e5e5", "0x1A", "0x", "00.5", "-00", "2147483647",
      "2147483648", "-2147483648", "-2147483649", "99999999999999999999999", "3.4028234e38",
      "3.4028236e38", "3.5e38", "1e39", "-1e39", "1e-38", "1e-45", "1e-46", "1e-50", "7e-46",
      "0.000000000000000000000000000000000000000000001", "nan", "inf", "-inf", "infinity", "NaN",
      "1,5", "1;2", "\x01", std::string("1\0 2", 4),
      "\xEF\xBB\xBF"
      "1",
      "16777217", "0.1", "0.30000001192092896", "1e0000000000000005", "1e-99999999999999",
      "1e99999999999999", std::string(5000, '9'), "0." + std::string(5000, '0') + "1",
      std::string(5000, '0') + "1", "1" + std::string(60, '0') + "e-60", "4.9406564584124654e-324",
      "1.17549435e-38",
      // All six white-space characters.
      "\v\f 12", "\r\n\t\v\f -3.25",
      // Around the short-decimal path's bounds: seven significant digits and
      // ten decimals at most.
      "9999999", "99999999", "0.1234567", "0.12345678", "0.48793862", "0.0000000001",
      "0.00000000001", "0.00000000003", "0.0000000009999999", "1234567.0", "12345678.0",
      // Halfway between two floats, and a hair either side of it.
      "16777217", "16777217.000000000000000000000000000000000001",
      "16777216.999999999999999999999999999999999999",
      "1."
      "40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836"
      "212158203125e-45",
      "7."
      "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181"
      "060791015625e-46",
      "7."
      "00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181"
      "060791015625001e-46",
      "3.40282356779733661637539395458142568448e38", "3.40282356779733661637539395458142568447e38"};
  for (const std::string& text : inputs) expect_same(text);
}

// Tokens far longer than any buffer, read whole in bounded memory and
// correctly rounded. glibc's conversion behind the stream is exact here and
// is compared too; MinGW's misreads some of these huge exponents.
TEST(Extract, TokensOfMillionsOfDigits) {
  const std::string million(1000000, '0');
  const float denorm = std::numeric_limits<float>::denorm_min();
  struct Case {
    std::string text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"1" + million, false, 0.0f},
      {"1" + million + "e-1000000", true, 1.0f},
      {"0." + million + "1e1000001", true, 1.0f},
      {"1." + million + "1", true, 1.0f},
      {"3" + million + "e-1000038", true, 3e-38f},
      {"7" + million + "e-1000045", true, 5 * denorm},
      // Just above the halfway point between 0 and the least denormal.
      {"7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433"
       "190941810607910156250" +
           million + "1e-46",
       true, denorm},
      {"7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433"
       "190941810607910156250" +
           million + "e-46",
       true, 0.0f},
      {"1e" + million + "1", true, 10.0f},
      {"1e-" + million + "1", true, 0.1f},
      {"1e1" + million, false, 0.0f},
      {"1e-1" + million, true, 0.0f},
      // Many digits, then an exponent far below any float: zero.
      {std::string(130, '7') + "e-999999999999", true, 0.0f},
      {std::string(130, '7') + "." + std::string(130, '3') + "e-999999999999", true, 0.0f},
      {std::string(2000000, '9'), false, 0.0f}};
  for (const Case& c : cases) {
    const auto mine = run<float>(c.text, extract_float);
    EXPECT_EQ(mine.ok, c.ok) << c.text.substr(0, 40);
    EXPECT_TRUE(mine.eof);
    if (c.ok) {
      EXPECT_TRUE(same_bits(mine.value, c.value)) << c.text.substr(0, 40) << ": " << mine.value;
    }
#ifndef _WIN32
    expect_same(c.text);
#endif
  }
}

// The same characters in pieces of any size give the same outcome.
TEST(Extract, SameOutcomeWhenTheTextComesOneCharacterAtATime) {
  const std::vector<std::string> inputs = {"",
                                           " 12 ",
                                           "-",
                                           "+5x",
                                           "1e",
                                           "1e+",
                                           "1e-5",
                                           "3.5e38x",
                                           "1e39",
                                           ".5",
                                           "0.0000000001",
                                           "\n\v-0.125 7",
                                           std::string(300, '3') + ".25e-290"};
  for (const std::string& text : inputs) {
    expect_same_outcome(run_trickled<int>(text, extract_int), stream_extract<int>(text), text);
    expect_same_outcome(run_trickled<float>(text, extract_float), stream_extract<float>(text),
                        text);
  }
}

TEST(Extract, AgreesWithTheStreamOnRandomInputs) {
  std::mt19937 random(7);
  // With the bytes just past '9' and just below '0', which a digit test one
  // off would take for digits.
  const std::string alphabet = "0123456789012345678901234567890123456789+-..eE \nx:/:/";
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
    if (!std::isfinite(value)) continue;
    std::ostringstream printed;
    const int digits = precision(random);
    if (k % 2 == 0) {
      printed << std::scientific << std::setprecision(digits) << value;
    } else {
      printed << std::setprecision(digits + 1) << static_cast<double>(value) * 1.0000001;
    }
    expect_same(printed.str());
    if (HasFailure()) return;
  }
}

}  // namespace
