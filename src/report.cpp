#include "report.h"

#include <cstddef>
#include <cstring>

#include "number_writing.h"

namespace {

// The text that follows each row of a matrix.
constexpr char row_end[] = "\n  ";
constexpr std::size_t row_end_size = sizeof row_end - 1;

// Room for the whole report, so it is built without reallocating.
std::size_t report_size(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  return 128 + A.text.size() + B.text.size() + C.text.size();
}

// The text both forms share, up to the empty line below the heading of C.
// Each matrix's rows are appended whole: an append a row cost as much as
// the rest of the report's text.
std::string report_head(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text;
  text.reserve(report_size(A, B, C));
  text += "Z textoveho suboru sa nacitali 2 matice.\n\nA:";
  text += A.text;
  text += "\nB:";
  text += B.text;
  text += "\nVysledna matica C=A*B je:\n\n";
  return text;
}

}  // namespace

MatrixText format_matrix(const Matrix& X) {
  MatrixText text;
  text.rows = X.rows;
  if (X.rows > 0) {
    text.text.reserve(
        static_cast<std::size_t>(X.rows) *
        (static_cast<std::size_t>(X.columns > 0 ? X.columns : 0) * entry_width + row_end_size));
  }
  char row[max_dimension * max_entry_size + row_end_size];
  for (int i = 0; i < X.rows; ++i) {
    char* end = row;
    for (int j = 0; j < X.columns; ++j) end = write_entry(X.entries[i][j], end);
    std::memcpy(end, row_end, row_end_size);
    text.text.append(row, end + row_end_size);
  }
  return text;
}

std::string console_report(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text = report_head(A, B, C);
  // Each C row starts with the two blanks and ends with a bare line end:
  // the rows' own text, shifted by the blanks, without the last two.
  if (C.rows > 0) {
    text += "  ";
    text.append(C.text, 0, C.text.size() - 2);
  }
  return text;
}

std::string file_report(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text = report_head(A, B, C);
  text += "C:";
  text += C.text;
  text += "\n";
  return text;
}
