#include "number_reading.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes a sign if one is at hand; true when it was a minus.
bool take_sign(CharSource& source) {
  if (!has_char(source) || (*source.next != '-' && *source.next != '+')) return false;
  return *source.next++ == '-';
}

// A decimal number as read so far, in bounded memory: the first significant
// digits, whether any non-zero digit came after them, and where the point is.
// 113 significant digits tell any two floats and the halfway point between
// them apart; a non-zero digit beyond the kept ones only has to pull the value
// off such a halfway point, which a final 1 does.
constexpr int kept_digits = 120;

struct Decimal {
  char digits[kept_digits];
  int kept = 0;
  bool more_nonzero = false;
  // The point stands this many places after the first significant digit.
  std::int64_t point = 0;
};

// The value of 0.<digits> * 10^(point + exponent), correctly rounded, or false
// when it is too large for a float. Too small rounds to zero or a denormal
// and is no failure, as for the stream.
bool decimal_to_float(const Decimal& decimal, std::int64_t exponent, float& value) {
  if (decimal.kept == 0) {
    value = 0.0f;
    return true;
  }
  // Far beyond the float range either way; the text stays short.
  const std::int64_t limit = 100000;
  std::int64_t scale = decimal.point + exponent;
  if (scale > limit) scale = limit;
  if (scale < -limit) scale = -limit;

  char text[kept_digits + 16];
  char* p = text;
  *p++ = '0';
  *p++ = '.';
  std::memcpy(p, decimal.digits, static_cast<std::size_t>(decimal.kept));
  p += decimal.kept;
  if (decimal.more_nonzero) *p++ = '1';
  *p++ = 'e';
  const auto written = std::to_chars(p, text + sizeof text - 1, scale);
  *written.ptr = '\0';

  const auto [end, error] = std::from_chars(text, written.ptr, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    value = std::strtof(text, nullptr);
    return value != std::numeric_limits<float>::infinity();
  }
  return error == std::errc() && end == written.ptr;
}

// Most entries are short decimals: with at most 7 significant digits and a
// power of ten up to 10, both operands are exact floats and one division
// rounds correctly, as the full conversion would.
constexpr int short_digits = 7;
const std::uint32_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Eight characters at once, the first in the lowest byte, on any byte order:
// compilers make one load of it where the order is already that one.
std::uint64_t load_eight(const char* p) {
  const auto byte = [p](int at) { return std::uint64_t{static_cast<unsigned char>(p[at])}; };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24 | byte(4) << 32 | byte(5) << 40 |
         byte(6) << 48 | byte(7) << 56;
}

// How many of the eight characters, from the first, are digits.
int leading_digits(std::uint64_t word) {
  // A byte minus '0' is a digit's value, 0 to 9, or else above 9 once taken
  // unsigned; adding 0x76 carries into its high bit exactly then.
  const std::uint64_t values = word - 0x3030303030303030;
  const std::uint64_t others = ((values + 0x7676767676767676) | values) & 0x8080808080808080;
  if (others == 0) return 8;
  // The lowest high bit set, 0x80 in byte k, moved down to 1 << 8k; the
  // multiplication then brings byte 7 - k of the constant, which is k, to
  // the top.
  const std::uint64_t first = (others & (0 - others)) >> 7;
  return static_cast<int>(first * 0x0001020304050607 >> 56);
}

// The value of the first count digits of word, count from 1 to 7: they are
// moved to the top, behind zeros, and then paired up in three multiplications.
std::uint32_t digits_value(std::uint64_t word, int count) {
  std::uint64_t digits = (word & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - count));
  digits = (digits * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FF;
  digits = (digits * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFF;
  return static_cast<std::uint32_t>((digits * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32);
}

// The usual entry, a short plain decimal such as -12.375 followed by white
// space, in one pass over the characters at hand without a loop: at most 7
// digits and no exponent. Anything else, and a token too near the end of
// what is at hand, is left to the full reading, which gives the same value
// for these.
bool extract_short_decimal(CharSource& source, float& value) {
  // A sign, then eight characters, and eight more after a point.
  constexpr std::ptrdiff_t look_ahead = 18;
  const char* p = source.next;
  if (source.end - p < look_ahead) return false;
  const bool negative = *p == '-';
  p += *p == '-' || *p == '+';
  const std::uint64_t whole_word = load_eight(p);
  const int whole_count = leading_digits(whole_word);
  if (whole_count > short_digits) return false;
  std::uint32_t digits = whole_count > 0 ? digits_value(whole_word, whole_count) : 0;
  int scale = 0;
  p += whole_count;
  if (*p == '.') {
    ++p;
    const std::uint64_t fraction_word = load_eight(p);
    scale = leading_digits(fraction_word);
    if (whole_count + scale > short_digits) return false;
    if (scale > 0) digits = digits * powers_of_ten[scale] + digits_value(fraction_word, scale);
    p += scale;
  }
  if (whole_count + scale == 0 || !is_space(*p)) return false;
  // Both below 2^24, so both convert exactly.
  const float magnitude = static_cast<float>(digits) / static_cast<float>(powers_of_ten[scale]);
  value = negative ? -magnitude : magnitude;
  source.next = p;
  return true;
}

// The full reading of a float's text, of any form and length.
bool extract_any_float(CharSource& source, float& value) {
  // Take what the stream takes: a sign, digits, one decimal point, and an
  // exponent with an optional sign after at least one digit.
  const bool negative = take_sign(source);
  Decimal decimal;
  bool found_mantissa = false;
  bool found_point = false;
  bool found_exponent = false;
  bool found_exponent_digit = false;
  bool negative_exponent = false;
  std::int64_t exponent = 0;
  const std::int64_t exponent_cap = std::int64_t{1} << 40;  // far beyond any float
  while (has_char(source)) {
    const char c = *source.next;
    if (is_digit(c) && found_exponent) {
      found_exponent_digit = true;
      if (exponent < exponent_cap) exponent = exponent * 10 + (c - '0');
    } else if (is_digit(c)) {
      found_mantissa = true;
      if (decimal.kept > 0 || c != '0') {
        if (decimal.kept < kept_digits) {
          decimal.digits[decimal.kept++] = c;
        } else if (c != '0') {
          decimal.more_nonzero = true;
        }
        if (!found_point) ++decimal.point;
      } else if (found_point) {
        --decimal.point;  // a zero between the point and the first significant digit
      }
    } else if (c == '.' && !found_point && !found_exponent) {
      found_point = true;
    } else if ((c == 'e' || c == 'E') && !found_exponent && found_mantissa) {
      found_exponent = true;
      ++source.next;
      negative_exponent = take_sign(source);
      continue;
    } else {
      break;
    }
    ++source.next;
  }

  float magnitude = 0.0f;
  if (!found_mantissa || (found_exponent && !found_exponent_digit) ||
      !decimal_to_float(decimal, negative_exponent ? -exponent : exponent, magnitude)) {
    value = 0.0f;
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

Extracted<int> extract_int(CharSource& source) {
  skip_space(source);
  const bool negative = take_sign(source);
  // Digits are taken however many there are; only the value is range-checked.
  bool found_digit = false;
  bool overflow = false;
  long long magnitude = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; has_char(source) && is_digit(*source.next); ++source.next) {
    found_digit = true;
    if (!overflow) {
      magnitude = magnitude * 10 + (*source.next - '0');
      overflow = magnitude > limit;
    }
  }
  if (!found_digit || overflow) {
    return Extracted<int>{false, !found_digit ? 0 : negative ? INT_MIN : INT_MAX};
  }
  return Extracted<int>{true, static_cast<int>(negative ? -magnitude : magnitude)};
}

Extracted<float> extract_float(CharSource& source) {
  if (source.next == source.end || is_space(*source.next)) skip_space(source);
  float value = 0.0f;
  const bool ok = extract_short_decimal(source, value) || extract_any_float(source, value);
  return Extracted<float>{ok, value};
}
