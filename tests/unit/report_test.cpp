/*
 * Compares the console and file reports for two matrices and their product with exact expected
 * text, trailing spaces included. Small helpers build the matrices, each is formatted on its own,
 * and the three texts are joined by either report function. C is mostly given by hand, so a case
 * fails for its layout and not for the arithmetic; one test takes it from multiply. The tests
 * share only constant strings, so they can run in any order.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

// The example's report: the console and the file share all but C's block.
const std::string example_head =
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
    "\n";
const std::string console_example = example_head + "      4.00    5.00\n     10.00   11.00\n";
// Only the file labels C and closes its block with a line of two spaces, as A and B are closed.
const std::string file_example = example_head + "C:    4.00    5.00\n     10.00   11.00\n  \n";

// A matrix of zeros with the given counts.
Matrix matrix(int rows, int columns) {
  // The counts are stored as given, so a test may pass zero or negative ones.
  return Matrix{rows, columns, {}};
}

// Entries given row by row for a matrix of the given width.
Matrix rows_of(int rows, int columns, std::initializer_list<float> entries) {
  Matrix X{rows, columns, {}};
  int k = 0;
  for (float entry : entries) {
    // With 3 columns, k = 4 lands in row 1, column 1. An empty list never divides, so zero columns
    // are allowed only with no entries.
    X.entries[k / columns][k % columns] = entry;
    ++k;
  }
  return X;
}

// A template, so that either report function can be passed in.
template <typename Report>
std::string render(Report report, const Matrix& A, const Matrix& B, const Matrix& C) {
  return report(format_matrix(A), format_matrix(B), format_matrix(C));
}

std::string console_text(const Matrix& A, const Matrix& B, const Matrix& C) {
  return render(console_report, A, B, C);
}

std::string file_text(const Matrix& A, const Matrix& B, const Matrix& C) {
  return render(file_report, A, B, C);
}

// One entry as it stands in a row of A on the console.
std::string cell(float value) {
  const std::string text = console_text(rows_of(1, 1, {value}), matrix(0, 0), matrix(1, 0));
  const std::string prefix = "Z textoveho suboru sa nacitali 2 matice.\n\nA:";
  // The row's line end and A's closing line come before B's label. If they are missing, end is
  // npos and the whole rest is returned, which shows in the failed comparison.
  const std::size_t end = text.find("\n  \nB:");
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0);
  return text.substr(prefix.size(), end - prefix.size());
}

TEST(Report, ExampleOnConsoleAndInFile) {
  const Matrix A = rows_of(2, 3, {1, 2, 3, 4, 5, 6});
  const Matrix B = rows_of(3, 2, {1, 0, 0, 1, 1, 1});
  const Matrix C = rows_of(2, 2, {4, 5, 10, 11});
  EXPECT_EQ(console_text(A, B, C), console_example);
  EXPECT_EQ(file_text(A, B, C), file_example);
}

TEST(Report, NoRowsInA) {
  const Matrix A = matrix(0, 1), B = rows_of(1, 2, {1, 2}), C = matrix(0, 2);
  const std::string head =
      "Z textoveho suboru sa nacitali 2 matice.\n\nA:\nB:    1.00    2.00\n  \n"
      "Vysledna matica C=A*B je:\n\n";
  EXPECT_EQ(console_text(A, B, C), head);
  EXPECT_EQ(file_text(A, B, C), head + "C:\n");
}

TEST(Report, NoColumnsInAAndNoRowsInB) {
  // A's first empty row ends the label's line; the two lines of spaces are its second row and the
  // closing line.
  const Matrix A = matrix(2, 0), B = matrix(0, 2), C = matrix(2, 2);
  EXPECT_EQ(console_text(A, B, C),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\n  \n  \nB:\n"
            "Vysledna matica C=A*B je:\n\n      0.00    0.00\n      0.00    0.00\n");
}

TEST(Report, NegativeCountsShowNoEntries) {
  EXPECT_EQ(console_text(matrix(-1, -2), matrix(-2, 5), matrix(-1, 5)),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\nB:\n"
            "Vysledna matica C=A*B je:\n\n");
  // Negative columns still leave A its three rows, each empty, while negative rows leave B just
  // its label.
  EXPECT_EQ(file_text(matrix(3, -2), matrix(-2, -1), matrix(3, -1)),
            "Z textoveho suboru sa nacitali 2 matice.\n\nA:\n  \n  \n  \nB:\n"
            "Vysledna matica C=A*B je:\n\nC:\n  \n  \n  \n");
}

// C has A's rows and B's columns: a product with more rows than columns,
// shown whole on the console and in the file.
TEST(Report, ProductWithMoreRowsThanColumns) {
  const Matrix A = rows_of(3, 1, {1, 2, 3}), B = rows_of(1, 2, {4, -5});
  Matrix C;
  C = multiply(A, B);
  const std::string head =
      "Z textoveho suboru sa nacitali 2 matice.\n\n"
      "A:    1.00\n      2.00\n      3.00\n  \nB:    4.00   -5.00\n  \n"
      "Vysledna matica C=A*B je:\n\n";
  EXPECT_EQ(console_text(A, B, C),
            head + "      4.00   -5.00\n      8.00  -10.00\n     12.00  -15.00\n");
  EXPECT_EQ(file_text(A, B, C),
            head + "C:    4.00   -5.00\n      8.00  -10.00\n     12.00  -15.00\n  \n");
}

TEST(Report, EntryFormat) {
  EXPECT_EQ(cell(-1.5f), "   -1.50");
  // Eight characters is a minimum width: longer numbers are printed whole, not cut.
  EXPECT_EQ(cell(1000000.0f), "1000000.00");
  // The nearest float to 0.005 lies just below it, so it rounds down.
  EXPECT_EQ(cell(0.005f), "    0.00");
  EXPECT_EQ(cell(-0.001f), "   -0.00");
  EXPECT_EQ(cell(12345.678f), "12345.68");
  // 0.125 and 0.375 are exact in binary, so both are true ties and go to the even digit: 0.12 and
  // 0.38.
  EXPECT_EQ(cell(0.125f), "    0.12");
  EXPECT_EQ(cell(0.375f), "    0.38");
  EXPECT_EQ(cell(std::numeric_limits<float>::max()), "340282346638528859811704183484516925440.00");
}

}  // namespace
