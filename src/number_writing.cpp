#include "number_writing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

// "00" to "99": the two digits of n at 2 * n.
const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of n backwards, ending at end; returns the first.
// It takes two digits a step from the table of pairs.
template <typename Unsigned>
char* put_digits(char* end, Unsigned n) {
  while (n >= 100) {
    const auto pair = static_cast<std::size_t>(n % 100);
    n /= 100;
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * pair, 2);
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * static_cast<std::size_t>(n), 2);
  } else {
    *--end = static_cast<char>('0' + static_cast<int>(n));
  }
  return end;
}

// A finite float as mantissa * 2^exponent, from its binary32 fields.
struct BinaryParts {
  std::uint64_t mantissa;
  int exponent;
  bool negative;
};

BinaryParts binary_parts(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>((bits >> 23) & 0xFF);
  BinaryParts parts{bits & 0x7FFFFF, -149, (bits >> 31) != 0};
  if (biased_exponent != 0) {
    parts.mantissa |= 0x800000;
    parts.exponent = biased_exponent - 150;
  }
  return parts;
}

// Writes the digits of a whole number below 2^128 that is too large for 64
// bits. It works in base 10^9 and doubles the number 28 places at a time.
char* put_large_whole(const BinaryParts& whole, char* end) {
  const std::uint32_t base = 1000000000;
  std::uint32_t limbs[5] = {static_cast<std::uint32_t>(whole.mantissa % base),
                            static_cast<std::uint32_t>(whole.mantissa / base)};
  int used = 2;
  int exponent = whole.exponent;
  while (exponent > 0) {
    const int step = exponent < 28 ? exponent : 28;
    std::uint64_t carry = 0;
    for (int k = 0; k < used; ++k) {
      const std::uint64_t x = (std::uint64_t{limbs[k]} << step) + carry;
      limbs[k] = static_cast<std::uint32_t>(x % base);
      carry = x / base;
    }
    if (carry != 0) limbs[used++] = static_cast<std::uint32_t>(carry);
    exponent -= step;
  }
  for (int k = 0; k < used - 1; ++k) {
    char* const limb_start = end - 9;
    end = put_digits(end, limbs[k]);
    while (end > limb_start) *--end = '0';
  }
  return put_digits(end, limbs[used - 1]);
}

// The sign, whole digits, point and two decimals of a number of hundredths,
// written backwards ending at end; returns the first.
char* put_fixed(std::uint32_t hundredths, bool negative, char* end) {
  const std::uint32_t whole = hundredths / 100;
  const std::uint32_t decimals = hundredths - whole * 100;
  end -= 2;
  std::memcpy(end, digit_pairs + 2 * static_cast<std::size_t>(decimals), 2);
  *--end = '.';
  end = put_digits(end, whole);
  if (negative) *--end = '-';
  return end;
}

// The sign, digits, point and two zeros of a whole float of 2^23 or more,
// written backwards ending at end; returns the first.
char* put_whole(const BinaryParts& parts, char* end) {
  *--end = '0';
  *--end = '0';
  *--end = '.';
  end = parts.exponent <= 40 ? put_digits(end, parts.mantissa << parts.exponent)
                             : put_large_whole(parts, end);
  if (parts.negative) *--end = '-';
  return end;
}

// An entry below 2^23 that is wider than the field, written in place: its
// length is known from its digits, so nothing is moved afterwards.
char* write_wide_fixed(std::uint32_t hundredths, bool negative, char* out) {
  // Wider than the field: 10^6 hundredths at least, so seven digits or more.
  int digits = 7;
  for (std::uint32_t power = 10000000; digits < 10 && hundredths >= power; power *= 10) ++digits;
  char* const end = out + (negative ? 1 : 0) + digits + 1;
  put_fixed(hundredths, negative, end);
  return end;
}

// Infinities, NaN and whole floats of 2^23 or more: rare, and kept apart
// so that the usual entry's path stays short.
char* write_rare_entry(float value, char* out) {
  if (!std::isfinite(value)) {
    // As the stream itself writes them.
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(2) << std::setw(entry_width) << value;
    const std::string text = stream.str();
    return std::copy(text.begin(), text.end(), out);
  }
  // Never shorter than the field: built apart and moved.
  char field[max_entry_size];
  char* const end = field + sizeof field;
  const char* const first = put_whole(binary_parts(value), end);
  return std::copy(first, static_cast<const char*>(end), out);
}

}  // namespace

char* write_entry(float value, char* out) {
  const bool negative = std::signbit(value);
  const float magnitude = std::fabs(value);
  // Below 2^23 a float has a fraction, and its hundredths fit 32 bits. NaN
  // fails the test and takes the rare path.
  if (magnitude < 8388608.0f) {
    // The float times 100 is exact in a double (24 bits times 7), and adding
    // 2^52 leaves no fraction bits, so the addition itself rounds to a whole
    // number, ties to even, as printf rounds the exact value.
    const double scaled = static_cast<double>(magnitude) * 100.0;
    const double two_to_52 = 4503599627370496.0;
    const auto hundredths = static_cast<std::uint32_t>((scaled + two_to_52) - two_to_52);
    // Most entries fill the field exactly: blanks, then the text written in
    // place backwards from the field's end.
    if (hundredths < (negative ? 1000000u : 10000000u)) {
      std::memcpy(out, "        ", entry_width);
      put_fixed(hundredths, negative, out + entry_width);
      return out + entry_width;
    }
    return write_wide_fixed(hundredths, negative, out);
  }
  return write_rare_entry(value, out);
}
