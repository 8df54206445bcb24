#include "report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform.h"

namespace {

__extension__ typedef unsigned __int128 uint128;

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

// Rows of A and B, and of C in the file: entries, then a line end and two
// blanks, so the next row lines up under the two-character label.
void append_rows(std::string& text, const RowTexts X, int rows) {
  for (int i = 0; i < rows; ++i) {
    text += X[i];
    text += "\n  ";
  }
}

void append_inputs(std::string& text, const RowTexts A, int m, const RowTexts B, int r) {
  text += "Z textoveho suboru sa nacitali 2 matice.\n\nA:";
  append_rows(text, A, m);
  text += "\nB:";
  append_rows(text, B, r);
  text += "\nVysledna matica C=A*B je:\n\n";
}

// Room for the whole report, so it is built without reallocating.
std::size_t report_size(const RowTexts A, int m, const RowTexts B, int r, const RowTexts C) {
  std::size_t size = 256;
  for (int i = 0; i < m; ++i) size += A[i].size() + C[i].size() + 8;
  for (int i = 0; i < r; ++i) size += B[i].size() + 4;
  return size;
}

}  // namespace

void append_entry(std::string& text, float value) {
  if (!std::isfinite(value)) {
    // Infinities and NaN as the stream itself writes them.
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(2) << std::setw(8) << value;
    text += stream.str();
    return;
  }
  // The exact value rounded to hundredths, ties to even, as printf does.
  // value = mantissa * 2^exponent, from the binary32 fields.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>((bits >> 23) & 0xFF);
  std::uint64_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;
  if (biased_exponent != 0) {
    mantissa |= 0x800000;
    exponent = biased_exponent - 150;
  }

  char field[48];  // sign, up to 39 integer digits, point, two decimals
  char* const end = field + sizeof field;
  char* first = end;
  if (exponent >= 0) {
    // A whole number below 2^128.
    *--first = '0';
    *--first = '0';
    *--first = '.';
    const uint128 whole = static_cast<uint128>(mantissa) << exponent;
    first = (whole >> 64) == 0 ? put_digits(first, static_cast<std::uint64_t>(whole))
                               : put_digits(first, whole);
  } else {
    const int shift = -exponent;
    std::uint64_t hundredths = 0;
    if (shift < 64) {
      const std::uint64_t scaled = mantissa * 100;  // below 2^31
      const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      hundredths = scaled >> shift;
      if (remainder > half || (remainder == half && (hundredths & 1) != 0)) ++hundredths;
    }
    // Below 2^31, so 32-bit arithmetic suffices.
    const auto cents = static_cast<std::uint32_t>(hundredths);
    *--first = static_cast<char>('0' + cents % 10);
    *--first = static_cast<char>('0' + cents / 10 % 10);
    *--first = '.';
    first = put_digits(first, cents / 100);
  }
  if ((bits >> 31) != 0) *--first = '-';
  while (end - first < 8) *--first = ' ';
  text.append(first, static_cast<std::size_t>(end - first));
}

void format_rows(const Matrix X, int rows, int columns, RowTexts texts) {
  for (int i = 0; i < rows; ++i) {
    texts[i].clear();
    if (columns > 0) texts[i].reserve(static_cast<std::size_t>(columns) * 10);
    for (int j = 0; j < columns; ++j) append_entry(texts[i], X[i][j]);
  }
}

std::string console_report(const RowTexts A, int m, const RowTexts B, int r, const RowTexts C) {
  std::string text;
  text.reserve(report_size(A, m, B, r, C));
  append_inputs(text, A, m, B, r);
  for (int i = 0; i < m; ++i) {
    text += "  ";
    text += C[i];
    text += "\n";
  }
  return text;
}

std::string file_report(const RowTexts A, int m, const RowTexts B, int r, const RowTexts C) {
  std::string text;
  text.reserve(report_size(A, m, B, r, C));
  append_inputs(text, A, m, B, r);
  text += "C:";
  append_rows(text, C, m);
  text += "\n";
  return text;
}

void render_console(std::ostream& os, const RowTexts A, int m, const RowTexts B, int r,
                    const RowTexts C) {
  const std::string text = console_report(A, m, B, r, C);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void render_file(std::ostream& os, const RowTexts A, int m, const RowTexts B, int r,
                 const RowTexts C) {
  const std::string text = file_report(A, m, B, r, C);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

OutputChoice choose_output_file(std::filesystem::path& output_file,
                                const std::filesystem::path& pure_output_path,
                                std::string& shown_name, WriteMode& mode) {
  mode = WriteMode::write;
  if (!file_readable(output_file)) return OutputChoice::chosen;

  std::cout << "\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
            << "  1. Chcete prepisat tento subor?\n"
            << "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            << "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  int i = 0;
  for (;;) {
    std::cout << "Volba=" << std::flush;
    if (std::cin >> i) {
      if (i >= 1 && i <= 3) break;
      continue;
    }
    if (std::cin.eof()) return OutputChoice::no_choice;
    // Not a number: the rest of the line goes, and the prompt comes again.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  if (i == 2) mode = WriteMode::append;
  if (i != 3) return OutputChoice::chosen;

  std::cout << "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
            << "bez pripony: " << std::flush;
  (void)std::fflush(stdout);  // a failed write shows in ferror(stdout) at the end
  char typed[8 + 1];
  if (std::scanf("%8s", typed) != 1) return OutputChoice::no_name;
  const std::string name = typed;
  // The file must stay in the output folder: no folder part in the name.
  if (name.find_first_of("/\\:") != std::string::npos) return OutputChoice::bad_name;
  shown_name = name + ".txt";
  output_file = pure_output_path / shown_name;
  return OutputChoice::chosen;
}

bool write_output_file(const std::filesystem::path& output_file, WriteMode mode,
                       const std::string& report) {
  // What is there now, so that a failed write can be undone.
  std::error_code error;
  const std::filesystem::file_status before = std::filesystem::status(output_file, error);
  const bool existed = std::filesystem::exists(before);
  const bool regular = std::filesystem::is_regular_file(before);
  const std::uintmax_t old_size = regular ? std::filesystem::file_size(output_file, error) : 0;
  const bool size_known = regular && !error;

  std::ofstream out(output_file, mode == WriteMode::append ? std::ios::app : std::ios::out);
  out << report;
  out.close();
  if (out) return true;

  if (!existed) {
    std::filesystem::remove(output_file, error);
  } else if (mode == WriteMode::append && size_known) {
    truncate_file(output_file, old_size);
  }
  return false;
}

std::string output_failure_message(OutputChoice choice) {
  switch (choice) {
    case OutputChoice::chosen:
      break;
    case OutputChoice::no_choice:
      return "\nVolba nebola zadana.\n";
    case OutputChoice::no_name:
      return "\nNazov suboru nebol zadany.\n";
    case OutputChoice::bad_name:
      return "\nNazov suboru nesmie obsahovat znaky / \\ ani :\n";
  }
  return std::string();
}

std::string write_failure_message(const std::string& shown_name) {
  return "Do vystupneho suboru " + shown_name + " sa nepodarilo zapisat.\n";
}
