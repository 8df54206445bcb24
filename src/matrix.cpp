#include "matrix.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Most entries are short decimals: with at most 7 significant digits and a
// power of ten up to 10, both operands are exact floats and one division
// rounds correctly, as the full conversion would.
float exact_quotient(std::uint32_t digits, int scale) {
  static const float powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                        1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  return static_cast<float>(digits) / powers_of_ten[scale];
}

// The whole of [first, last) as a finite float, correctly rounded.
bool convert_float(const char* first, const char* last, float& value) {
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (first == last || end != last || error == std::errc::invalid_argument) return false;
  if (error == std::errc::result_out_of_range) {
    // Too small rounds to zero or a denormal and is no failure; too large is.
    const std::string text(first, last);
    value = std::strtof(text.c_str(), nullptr);
    return value != std::numeric_limits<float>::infinity();
  }
  return true;
}

}  // namespace

bool extract_int(const char*& next, const char* end, int& value) {
  const char* p = next;
  while (p != end && is_space(*p)) ++p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  // Digits are taken however many there are; only the value is range-checked.
  bool found_digit = false;
  bool overflow = false;
  long long magnitude = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; p != end && is_digit(*p); ++p) {
    found_digit = true;
    if (!overflow) {
      magnitude = magnitude * 10 + (*p - '0');
      overflow = magnitude > limit;
    }
  }
  next = p;
  if (!found_digit || overflow) {
    value = !found_digit ? 0 : negative ? INT_MIN : INT_MAX;
    return false;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

bool extract_float(const char*& next, const char* end, float& value) {
  const char* p = next;
  while (p != end && is_space(*p)) ++p;
  // Take what the library takes: a sign, digits, one decimal point, and an
  // exponent with an optional sign after at least one digit.
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* first = p;
  bool found_mantissa = false;
  bool found_point = false;
  bool found_exponent = false;
  // The short decimal's digits, gathered on the way.
  std::uint32_t digits = 0;
  int significant = 0;
  int scale = 0;
  while (p != end) {
    if (is_digit(*p)) {
      found_mantissa = true;
      if (significant > 0 || *p != '0') ++significant;
      if (significant <= 7) {
        digits = digits * 10 + static_cast<std::uint32_t>(*p - '0');
        if (found_point) ++scale;
      }
    } else if (*p == '.' && !found_point && !found_exponent) {
      found_point = true;
    } else if ((*p == 'e' || *p == 'E') && !found_exponent && found_mantissa) {
      found_exponent = true;
      if (p + 1 != end && (p[1] == '+' || p[1] == '-')) ++p;
    } else {
      break;
    }
    ++p;
  }
  next = p;
  float magnitude = 0.0f;
  if (found_mantissa && !found_exponent && significant <= 7 && scale <= 10) {
    magnitude = exact_quotient(digits, scale);
  } else if (!convert_float(first, p, magnitude)) {
    value = 0.0f;
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

namespace {

// The reading position, and the line it stands on, so that a faulty item can
// be named by its line.
bool next_item(const char*& next, const char* end, int& line) {
  for (; next != end; ++next) {
    if (*next == '\n') {
      ++line;
    } else if (!is_space(*next)) {
      return true;
    }
  }
  return false;
}

bool extract(const char*& next, const char* end, int& value) {
  return extract_int(next, end, value);
}
bool extract(const char*& next, const char* end, float& value) {
  return extract_float(next, end, value);
}

// Reads one item; on failure bad_line names the item's line, or the last
// item's line when the input has ended.
template <typename Number>
bool read_item(const char*& next, const char* end, Number& value, int& line, int& last_item_line,
               int& bad_line) {
  if (!next_item(next, end, line)) {
    bad_line = last_item_line;
    return false;
  }
  if (!extract(next, end, value)) {
    bad_line = line;
    return false;
  }
  last_item_line = line;
  return true;
}

bool read_entries(const char*& next, const char* end, Matrix X, int rows, int columns, int& line,
                  int& last_item_line, int& bad_line) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      if (!read_item(next, end, X[i][j], line, last_item_line, bad_line)) return false;
    }
  }
  return true;
}

InputOutcome parse_matrices(const char* next, const char* end, Matrix A, int& m, int& n, Matrix B,
                            int& r, int& s, int& bad_line) {
  int line = 1;
  int last_item_line = 1;
  if (!read_item(next, end, m, line, last_item_line, bad_line) ||
      !read_item(next, end, n, line, last_item_line, bad_line)) {
    return InputOutcome::cannot_open;
  }
  if (m > max_dimension || n > max_dimension) return InputOutcome::too_large;
  if (!read_entries(next, end, A, m, n, line, last_item_line, bad_line) ||
      !read_item(next, end, r, line, last_item_line, bad_line) ||
      !read_item(next, end, s, line, last_item_line, bad_line)) {
    return InputOutcome::bad_item;
  }
  if (n != r) return InputOutcome::not_multipliable;
  if (s > max_dimension) return InputOutcome::too_large;
  if (!read_entries(next, end, B, r, s, line, last_item_line, bad_line)) {
    return InputOutcome::bad_item;
  }
  return InputOutcome::success;
}

}  // namespace

InputOutcome read_matrices(std::istream& in, Matrix A, int& m, int& n, Matrix B, int& r, int& s,
                           int& bad_line) {
  // The file is read whole and parsed in memory, which is far quicker than
  // the stream's item-by-item extraction.
  std::string text;
  try {
    char chunk[1 << 14];
    std::streambuf* buffer = in.rdbuf();
    for (std::streamsize got; (got = buffer->sgetn(chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return InputOutcome::cannot_open;  // larger than memory: not readable here
  }
  return parse_matrices(text.data(), text.data() + text.size(), A, m, n, B, r, s, bad_line);
}

InputOutcome load_matrices(const std::filesystem::path& input_file, Matrix A, int& m, int& n,
                           Matrix B, int& r, int& s, int& bad_line) {
  std::ifstream in(input_file);
  if (!in) return InputOutcome::cannot_open;
  return read_matrices(in, A, m, n, B, r, s, bad_line);
}

std::string input_failure_message(InputOutcome outcome, int bad_line) {
  switch (outcome) {
    case InputOutcome::success:
      break;
    case InputOutcome::cannot_open:
      return "Subor MATICE.TXT sa nepodarilo otvorit.\n";
    case InputOutcome::not_multipliable:
      return "Matice sa nedaju nasobit!";
    case InputOutcome::too_large:
      return "Matica moze mat najviac 20 riadkov a 20 stlpcov.\n";
    case InputOutcome::bad_item:
      return "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku " +
             std::to_string(bad_line) + ".\n";
  }
  return std::string();
}

void multiply(const Matrix A, int m, int n, const Matrix B, int s, Matrix C) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < s; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k) {
        const float product = A[i][k] * B[k][j];
        sum = sum + product;
      }
      C[i][j] = sum;
    }
  }
}
