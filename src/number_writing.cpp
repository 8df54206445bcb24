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

// Writes the decimal digits of n backwards, ending at end; returns the first.
// It takes two digits a step from a table of 00 to 99.
template <typename Unsigned>
char* put_digits(char* end, Unsigned n) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (n >= 100) {
    const auto pair = static_cast<std::size_t>(n % 100) * 2;
    n /= 100;
    *--end = pairs[pair + 1];
    *--end = pairs[pair];
  }
  if (n >= 10) {
    const auto pair = static_cast<std::size_t>(n) * 2;
    *--end = pairs[pair + 1];
    *--end = pairs[pair];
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

// The exact value of a float below 2^23 rounded to hundredths, ties to even,
// as printf does: below 2^31, so 32-bit digits suffice.
std::uint32_t rounded_hundredths(const BinaryParts& parts) {
  const int shift = -parts.exponent;
  if (shift >= 64) return 0;
  const std::uint64_t scaled = parts.mantissa * 100;  // below 2^31
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  std::uint64_t hundredths = scaled >> shift;
  if (remainder > half || (remainder == half && (hundredths & 1) != 0)) ++hundredths;
  return static_cast<std::uint32_t>(hundredths);
}

// The sign, whole digits, point and two decimals of a number of hundredths,
// written backwards ending at end; returns the first.
char* put_fixed(std::uint32_t hundredths, bool negative, char* end) {
  const std::uint32_t whole = hundredths / 100;
  const std::uint32_t decimals = hundredths - whole * 100;
  *--end = static_cast<char>('0' + decimals % 10);
  *--end = static_cast<char>('0' + decimals / 10);
  *--end = '.';
  end = put_digits(end, whole);
  if (negative) *--end = '-';
  return end;
}

// Writes the digits of a whole float of 2^23 or more, as above.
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
  const BinaryParts parts = binary_parts(value);
  char field[max_entry_size];
  char* const end = field + sizeof field;
  const char* const first = parts.exponent < 0
                                ? put_fixed(rounded_hundredths(parts), parts.negative, end)
                                : put_whole(parts, end);
  return std::copy(first, static_cast<const char*>(end), out);
}

}  // namespace

char* write_entry(float value, char* out) {
  const BinaryParts parts = binary_parts(value);
  // Most entries fill the field exactly: blanks, then the text written in
  // place backwards from the field's end.
  if (parts.exponent < 0) {
    const std::uint32_t hundredths = rounded_hundredths(parts);
    if (hundredths < (parts.negative ? 1000000u : 10000000u)) {
      std::memcpy(out, "        ", entry_width);
      put_fixed(hundredths, parts.negative, out + entry_width);
      return out + entry_width;
    }
    return write_wide_fixed(hundredths, parts.negative, out);
  }
  return write_rare_entry(value, out);
}
