#include "report.h"

#include <cstddef>
#include <initializer_list>

#include "number_writing.h"

namespace {

// Appends the text of row i of the matrix, as it was formatted, to text.
void append_row(const MatrixText& X, int i, std::string& text) {
  const std::size_t start = i == 0 ? 0 : X.row_end[i - 1];
  text.append(X.text, start, X.row_end[i] - start);
}

// Rows of A and B, and of C in the file: entries, then a line end and two
// blanks, so the next row lines up under the two-character label.
void append_rows(const MatrixText& X, std::string& text) {
  for (int i = 0; i < X.rows; ++i) {
    append_row(X, i, text);
    text += "\n  ";
  }
}

// Room for the whole report, so it is built without reallocating.
std::size_t report_size(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::size_t size = 128 + A.text.size() + B.text.size() + C.text.size();
  for (const MatrixText* X : {&A, &B, &C}) {
    if (X->rows > 0) size += 3 * static_cast<std::size_t>(X->rows);
  }
  return size;
}

// The text both forms share, up to the empty line below the heading of C.
std::string report_head(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text;
  text.reserve(report_size(A, B, C));
  text += "Z textoveho suboru sa nacitali 2 matice.\n\nA:";
  append_rows(A, text);
  text += "\nB:";
  append_rows(B, text);
  text += "\nVysledna matica C=A*B je:\n\n";
  return text;
}

}  // namespace

MatrixText format_matrix(const Matrix& X) {
  MatrixText text;
  text.rows = X.rows;
  if (X.rows > 0 && X.columns > 0) {
    text.text.reserve(static_cast<std::size_t>(X.rows) * static_cast<std::size_t>(X.columns) *
                      entry_width);
  }
  char row[max_dimension * max_entry_size];
  for (int i = 0; i < X.rows; ++i) {
    char* end = row;
    for (int j = 0; j < X.columns; ++j) end = write_entry(X.entries[i][j], end);
    text.text.append(row, end);
    text.row_end[i] = text.text.size();
  }
  return text;
}

std::string console_report(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text = report_head(A, B, C);
  for (int i = 0; i < C.rows; ++i) {
    text += "  ";
    append_row(C, i, text);
    text += "\n";
  }
  return text;
}

std::string file_report(const MatrixText& A, const MatrixText& B, const MatrixText& C) {
  std::string text = report_head(A, B, C);
  text += "C:";
  append_rows(C, text);
  text += "\n";
  return text;
}
