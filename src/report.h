// The report of a run: its text on the console and in the output file.
#pragma once

#include <cstddef>
#include <string>

#include "matrix.h"

// The text of a matrix's rows, each its entries side by side and then a line
// end and two blanks, so that the next row lines up under the two-character
// label; made once for both forms of the report, which take it whole.
struct MatrixText {
  int rows;
  std::string text;
};

MatrixText format_matrix(const Matrix& X);

// The console form: A, B and C, each C row ending with a bare line end.
std::string console_report(const MatrixText& A, const MatrixText& B, const MatrixText& C);

// The file form: as on the console up to C, which is labelled like A and B,
// and a last line of two blanks.
std::string file_report(const MatrixText& A, const MatrixText& B, const MatrixText& C);
