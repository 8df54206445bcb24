#include "matrix.h"

#include <fstream>

namespace {

// Position in the input, kept so that a faulty item can be named by its line.
// Skips white space before the next item and tells whether one follows.
bool next_item(std::istream& in, int& line) {
  std::streambuf* buffer = in.rdbuf();
  for (int c = buffer->sgetc();; c = buffer->snextc()) {
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') {
      ++line;
    } else if (c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '\r') {
      return true;
    }
  }
}

// Reads one item with the stream's own extraction; on failure bad_line names
// the item's line, or the last item's line when the input has ended.
template <typename Number>
bool read_item(std::istream& in, Number& value, int& line, int& last_item_line, int& bad_line) {
  if (!in.good() || !next_item(in, line)) {
    bad_line = last_item_line;
    return false;
  }
  if (!(in >> value)) {
    bad_line = line;
    return false;
  }
  last_item_line = line;
  return true;
}

bool read_entries(std::istream& in, Matrix X, int rows, int columns, int& line,
                  int& last_item_line, int& bad_line) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      if (!read_item(in, X[i][j], line, last_item_line, bad_line)) return false;
    }
  }
  return true;
}

}  // namespace

InputOutcome read_matrices(std::istream& in, Matrix A, int& m, int& n, Matrix B, int& r, int& s,
                           int& bad_line) {
  int line = 1;
  int last_item_line = 1;
  if (!read_item(in, m, line, last_item_line, bad_line) ||
      !read_item(in, n, line, last_item_line, bad_line)) {
    return InputOutcome::cannot_open;
  }
  if (m > max_dimension || n > max_dimension) return InputOutcome::too_large;
  if (!read_entries(in, A, m, n, line, last_item_line, bad_line) ||
      !read_item(in, r, line, last_item_line, bad_line) ||
      !read_item(in, s, line, last_item_line, bad_line)) {
    return InputOutcome::bad_item;
  }
  if (n != r) return InputOutcome::not_multipliable;
  if (s > max_dimension) return InputOutcome::too_large;
  if (!read_entries(in, B, r, s, line, last_item_line, bad_line)) return InputOutcome::bad_item;
  return InputOutcome::success;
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
