#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

CharSource memory_source(const char* first, const char* last) {
  CharSource source;
  source.next = first;
  source.end = last;
  return source;
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes a sign if one is at hand; true when it was a minus.
bool take_sign(CharSource& source) {
  if (!has_char(source) || (*source.next != '-' && *source.next != '+')) return false;
  return *source.next++ == '-';
}

void skip_space(CharSource& source) {
  while (has_char(source) && is_space(*source.next)) ++source.next;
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
constexpr int short_scale = 10;
const float powers_of_ten[short_scale + 1] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The usual entry, a short plain decimal such as -12.375 followed by white
// space, in one quick pass over the characters at hand: at most 7 digits and
// no exponent. Anything else, and a token too near the end of what is at
// hand, is left to the full reading, which gives the same value for these.
bool extract_short_decimal(CharSource& source, float& value) {
  // A sign, 8 digits, the point and one more character: all that is looked at.
  constexpr std::ptrdiff_t look_ahead = 11;
  const char* p = source.next;
  if (source.end - p < look_ahead) return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint32_t digits = 0;
  int count = 0;
  int scale = 0;
  for (; is_digit(*p) && count <= short_digits; ++p, ++count) {
    digits = digits * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  if (*p == '.') {
    for (++p; is_digit(*p) && count <= short_digits; ++p, ++count, ++scale) {
      digits = digits * 10 + static_cast<std::uint32_t>(*p - '0');
    }
  }
  if (count == 0 || count > short_digits || !is_space(*p)) return false;
  const float magnitude = static_cast<float>(digits) / powers_of_ten[scale];
  value = negative ? -magnitude : magnitude;
  source.next = p;
  return true;
}

}  // namespace

bool extract_int(CharSource& source, int& value) {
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
    value = !found_digit ? 0 : negative ? INT_MIN : INT_MAX;
    return false;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// The full reading of a float's text, of any form and length.
bool extract_any_float(CharSource& source, float& value);

bool extract_float(CharSource& source, float& value) {
  if (source.next == source.end || is_space(*source.next)) skip_space(source);
  return extract_short_decimal(source, value) || extract_any_float(source, value);
}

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

namespace {

// Writes the decimal digits of n backwards, ending at end; returns the first.
// Two digits a step, from a table of 00 to 99.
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

// The digits of a whole number below 2^128 too large for 64 bits: in base
// 10^9, doubled 28 places at a time.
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
  *--end = static_cast<char>('0' + hundredths % 10);
  *--end = static_cast<char>('0' + hundredths / 10 % 10);
  *--end = '.';
  end = put_digits(end, hundredths / 100);
  if (negative) *--end = '-';
  return end;
}

// The same for a whole float, 2^23 or more.
char* put_whole(const BinaryParts& parts, char* end) {
  *--end = '0';
  *--end = '0';
  *--end = '.';
  end = parts.exponent <= 40 ? put_digits(end, parts.mantissa << parts.exponent)
                             : put_large_whole(parts, end);
  if (parts.negative) *--end = '-';
  return end;
}

}  // namespace

// Infinities, NaN and entries wider than the field: rare, and kept apart
// so that the usual entry's path stays short.
char* write_rare_entry(float value, char* out);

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
  }
  return write_rare_entry(value, out);
}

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

void append_entry(float value, std::string& text) {
  char entry[max_entry_size];
  text.append(entry, static_cast<std::size_t>(write_entry(value, entry) - entry));
}
