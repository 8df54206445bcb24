#include "matrix.h"

#include <string>

#include "number_reading.h"

namespace {

// Where the reading stands, and the lines it has passed, so that a faulty
// item can be named by its line.
struct InputReader {
  CharSource& source;
  std::int64_t line;
  std::int64_t last_item_line;
};

// Moves to the next item's first character; false at the end of the input.
bool next_item(InputReader& reader) {
  CharSource& source = reader.source;
  bool after_cr = false;  // across refills: a CR LF may be split between them
  while (has_char(source)) {
    const char* p = source.next;
    const char* const end = source.end;
    std::int64_t line = reader.line;
    // A line ends with LF, CR LF or a lone CR.
    for (; p != end && is_space(*p); ++p) {
      line += *p == '\r' || (*p == '\n' && !after_cr);
      after_cr = *p == '\r';
    }
    source.next = p;
    reader.line = line;
    if (p != end) return true;
  }
  return false;
}

bool extract(CharSource& source, int& value) {
  return extract_int(source, value);
}
bool extract(CharSource& source, float& value) {
  return extract_float(source, value);
}

// Reads one item; on failure bad_line names the item's line, or the last
// item's line when the input has ended.
template <typename Number>
bool read_item(InputReader& reader, Number& value, std::int64_t& bad_line) {
  // The usual case first, without a call: one blank between two items on a
  // line.
  CharSource& source = reader.source;
  const char* const at = source.next;
  if (source.end - at >= 2 && at[0] == ' ' && !is_space(at[1])) {
    source.next = at + 1;
  } else if (!next_item(reader)) {
    bad_line = reader.last_item_line;
    return false;
  }
  if (!extract(reader.source, value)) {
    bad_line = reader.line;
    return false;
  }
  reader.last_item_line = reader.line;
  return true;
}

bool read_entries(InputReader& reader, Matrix& X, std::int64_t& bad_line) {
  for (int i = 0; i < X.rows; ++i) {
    for (int j = 0; j < X.columns; ++j) {
      if (!read_item(reader, X.entries[i][j], bad_line)) return false;
    }
  }
  return true;
}

InputOutcome read_both(InputReader& reader, Matrix& A, Matrix& B, std::int64_t& bad_line) {
  if (!read_item(reader, A.rows, bad_line) || !read_item(reader, A.columns, bad_line)) {
    return InputOutcome::no_counts;
  }
  if (A.rows > max_dimension || A.columns > max_dimension) return InputOutcome::too_large;
  if (!read_entries(reader, A, bad_line) || !read_item(reader, B.rows, bad_line) ||
      !read_item(reader, B.columns, bad_line)) {
    return InputOutcome::bad_item;
  }
  if (A.columns != B.rows) return InputOutcome::not_multipliable;
  if (B.columns > max_dimension) return InputOutcome::too_large;
  if (!read_entries(reader, B, bad_line)) return InputOutcome::bad_item;
  return InputOutcome::success;
}

}  // namespace

MatrixInput read_matrices(CharSource& source) {
  MatrixInput input;
  input.bad_line = 0;
  InputReader reader{source, 1, 1};
  input.outcome = read_both(reader, input.A, input.B, input.bad_line);
  return input;
}

std::string input_failure_message(InputOutcome outcome, std::int64_t bad_line,
                                  const std::string& input_name) {
  switch (outcome) {
    case InputOutcome::success:
      break;
    case InputOutcome::cannot_open:
    case InputOutcome::cannot_read:
    case InputOutcome::no_counts:
      return "Subor " + input_name + " sa nepodarilo otvorit.\n";
    case InputOutcome::not_multipliable:
      return "Matice sa nedaju nasobit!";
    case InputOutcome::too_large:
      return "Matica moze mat najviac 20 riadkov a 20 stlpcov.\n";
    case InputOutcome::bad_item:
      return "V subore " + input_name + " je chybny alebo chybajuci udaj na riadku " +
             std::to_string(bad_line) + ".\n";
  }
  return std::string();
}

Matrix multiply(const Matrix& A, const Matrix& B) {
  Matrix C;
  C.rows = A.rows;
  C.columns = B.columns;
  // Row by row, k outside j: each C[i][j] still adds its products in
  // increasing k from +0, and the loop over j runs on whole vectors.
  for (int i = 0; i < C.rows; ++i) {
    float sums[max_dimension] = {};
    for (int k = 0; k < A.columns; ++k) {
      const float a = A.entries[i][k];
      for (int j = 0; j < C.columns; ++j) sums[j] = sums[j] + a * B.entries[k][j];
    }
    for (int j = 0; j < C.columns; ++j) C.entries[i][j] = sums[j];
  }
  return C;
}
