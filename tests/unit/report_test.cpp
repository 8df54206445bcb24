#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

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

std::string console_text(const Matrix A, int m, int n, const Matrix B, int r, int s,
                         const Matrix C) {
  std::ostringstream os;
  render_console(os, A, m, n, B, r, s, C);
  return os.str();
}

std::string file_text(const Matrix A, int m, int n, const Matrix B, int r, int s,
                      const Matrix C) {
  std::ostringstream os;
  render_file(os, A, m, n, B, r, s, C);
  return os.str();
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

TEST(Report, InfinityAndNanAsTheStreamWritesThem) {
  for (float value : {std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(),
                      -std::numeric_limits<float>::quiet_NaN()}) {
    std::ostringstream expected;
    expected << std::fixed;
    expected.precision(2);
    expected.width(8);
    expected << value;
    EXPECT_EQ(cell(value), expected.str());
  }
}

}  // namespace
