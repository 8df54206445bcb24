#include "report.h"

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

namespace {

const char* const console_example =
    "Z textoveho suboru sa nacitali 2 matice.\n"
    "\n"
    "A:    1.00    2.00    3.00\n"
    "      4.00    5.00    6.00\n"
    "  \n"
    "B:    1.00    0.00\n"
    "      0.00    1.00\n"
    "      1.00    1.00\n"
    "  \n"
    "Vysledna matica C=A*B je:\n"
    "\n"
    "      4.00    5.00\n"
    "     10.00   11.00\n";

const char* const file_example =
    "Z textoveho suboru sa nacitali 2 matice.\n"
    "\n"
    "A:    1.00    2.00    3.00\n"
    "      4.00    5.00    6.00\n"
    "  \n"
    "B:    1.00    0.00\n"
    "      0.00    1.00\n"
    "      1.00    1.00\n"
    "  \n"
    "Vysledna matica C=A*B je:\n"
    "\n"
    "C:    4.00    5.00\n"
    "     10.00   11.00\n"
    "  \n";

template <typename Render>
std::string render(Render render_function, const Matrix A, int m, int n, const Matrix B, int r,
                   int s, const Matrix C) {
  RowTexts A_rows, B_rows, C_rows;
  format_rows(A, m, n, A_rows);
  format_rows(B, r, s, B_rows);
  format_rows(C, m, s, C_rows);
  std::ostringstream os;
  render_function(os, A_rows, m, B_rows, r, C_rows);
  return os.str();
}

std::string console_text(const Matrix A, int m, int n, const Matrix B, int r, int s,
                         const Matrix C) {
  return render(render_console, A, m, n, B, r, s, C);
}

std::string file_text(const Matrix A, int m, int n, const Matrix B, int r, int s,
                      const Matrix C) {
  return render(render_file, A, m, n, B, r, s, C);
}

// One entry as it stands in a row of A on the console.
std::string cell(float value) {
  Matrix A{{value}}, B{}, C{};
  const std::string text = console_text(A, 1, 1, B, 0, 0, C);
  const std::string prefix = "Z textoveho suboru sa nacitali 2 matice.\n\nA:";
  const std::size_t end = text.find("\n  \nB:");
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0);
  return text.substr(prefix.size(), end - prefix.size());
}

TEST(Report, ExampleOnConsoleAndInFile) {
  Matrix A{{1, 2, 3}, {4, 5, 6}}, B{{1, 0}, {0, 1}, {1, 1}}, C{{4, 5}, {10, 11}};
  EXPECT_EQ(console_text(A, 2, 3, B, 3, 2, C), console_example);
  EXPECT_EQ(file_text(A, 2, 3, B, 3, 2, C), file_example);
}

TEST(Report, NoRowsInA) {
  Matrix A{}, B{{1, 2}}, C{};
  const std::string head =
      "Z textoveho suboru sa nacitali 2 matice.\n\nA:\nB:    1.00    2.00\n  \n"
      "Vysledna matica C=A*B je:\n\n";
  EXPECT_EQ(console_text(A, 0, 1, B, 1, 2, C), head);
  EXPECT_EQ(file_text(A, 0, 1, B, 1, 2, C), head + "C:\n");
}

TEST(Report, NoColumnsInAAndNoRowsInB) {
  Matrix A{}, B{}, C{{0, 0}, {0, 0}};
  EXPECT_EQ(console_text(A, 2, 0, B, 0, 2, C),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\n  \n  \nB:\n"
            "Vysledna matica C=A*B je:\n\n      0.00    0.00\n      0.00    0.00\n");
}

TEST(Report, NegativeCountsShowNoEntries) {
  Matrix A{}, B{}, C{};
  EXPECT_EQ(console_text(A, -1, -2, B, -2, 5, C),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\nB:\n"
            "Vysledna matica C=A*B je:\n\n");
  EXPECT_EQ(file_text(A, 3, -2, B, -2, -1, C),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\n  \n  \n  \nB:\n"
            "Vysledna matica C=A*B je:\n\nC:\n  \n  \n  \n");
}

TEST(Report, EntryFormat) {
  EXPECT_EQ(cell(-1.5f), "   -1.50");
  EXPECT_EQ(cell(1000000.0f), "1000000.00");
  EXPECT_EQ(cell(0.005f), "    0.00");
  EXPECT_EQ(cell(-0.001f), "   -0.00");
  EXPECT_EQ(cell(12345.678f), "12345.68");
  EXPECT_EQ(cell(0.125f), "    0.12");
  EXPECT_EQ(cell(0.375f), "    0.38");
  EXPECT_EQ(cell(std::numeric_limits<float>::max()),
            "340282346638528859811704183484516925440.00");
}

// What the stream writes for one entry: the reference for the formatter.
std::string stream_entry(float value) {
  std::ostringstream expected;
  expected << std::fixed << std::setprecision(2) << std::setw(8) << value;
  return expected.str();
}

std::string formatted(float value) {
  std::string text;
  append_entry(text, value);
  return text;
}

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(AppendEntry, EdgeValuesAsTheStreamWritesThem) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, -0.0f, 0.005f, -0.005f, 0.015f, 0.025f, 0.125f, 0.375f,
                               -0.125f, 2.675f, 1.005f, 99.995f, 0.5f, 1e-45f, -1e-45f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(), 16777216.0f, 16777217.0f,
                               8388607.5f, 4194303.75f, 1e10f, 123456.789f, 99999.99f, inf,
                               -inf, std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(), inf - inf};
  // Exact ties at the second decimal: k/4 and k/8 for many k.
  for (int k = -4000; k <= 4000; ++k) values.push_back(static_cast<float>(k) / 8.0f);
  // Every power of two, and its neighbours.
  for (int e = -149; e <= 127; ++e) {
    const float p = std::ldexp(1.0f, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0f), std::nextafter(p, inf), -p});
  }
  for (float value : values) EXPECT_EQ(formatted(value), stream_entry(value)) << value;
}

TEST(AppendEntry, RandomValuesAsTheStreamWritesThem) {
  std::mt19937 random(2026);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> ordinary(-100000.0f, 100000.0f);
  int mismatches = 0;
  for (int k = 0; k < 200000 && mismatches < 10; ++k) {
    const float a = from_bits(bits(random));
    const float b = ordinary(random);
    const float c = std::round(ordinary(random) * 8.0f) / 800.0f;
    for (float value : {a, b, c}) {
      if (formatted(value) != stream_entry(value)) {
        ++mismatches;
        ADD_FAILURE() << std::hexfloat << value << ": " << formatted(value)
                      << " != " << stream_entry(value);
      }
    }
  }
}

}  // namespace
