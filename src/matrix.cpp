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
  const Extracted<int> got = extract_int(source);
  value = got.value;
  return got.ok;
}
bool extract(CharSource& source, float& value) {
  const Extracted<float> got = extract_float(source);
  value = got.value;
  return got.ok;
}

// What reading an item came to: read, or the line to name for it, the
// item's own or, when the input has ended, the last item's.
struct ItemRead {
  bool read;
  std::int64_t bad_line;
};

// Reads one item into value.
template <typename Number>
ItemRead read_item(InputReader& reader, Number& value) {
  // The usual case first, without a call: one blank between two items on a
  // line.
  CharSource& source = reader.source;
  const char* const at = source.next;
  if (source.end - at >= 2 && at[0] == ' ' && !is_space(at[1])) {
    source.next = at + 1;
  } else if (!next_item(reader)) {
    return ItemRead{false, reader.last_item_line};
  }
  if (!extract(reader.source, value)) return ItemRead{false, reader.line};
  reader.last_item_line = reader.line;
  return ItemRead{true, 0};
}

// Reads the entries of X, as far as they go.
ItemRead read_entries(InputReader& reader, Matrix& X) {
  for (int i = 0; i < X.rows; ++i) {
    for (int j = 0; j < X.columns; ++j) {
      const ItemRead item = read_item(reader, X.entries[i][j]);
      if (!item.read) return item;
    }
  }
  return ItemRead{true, 0};
}

// What reading both matrices came to: the outcome, and for bad_item its line.
struct BothRead {
  InputOutcome outcome;
  std::int64_t bad_line;
};

BothRead read_both(InputReader& reader, Matrix& A, Matrix& B) {
  ItemRead item = read_item(reader, A.rows);
  if (item.read) item = read_item(reader, A.columns);
  if (!item.read) return BothRead{InputOutcome::no_counts, item.bad_line};
  if (A.rows > max_dimension || A.columns > max_dimension) {
    return BothRead{InputOutcome::too_large, 0};
  }
  item = read_entries(reader, A);
  if (item.read) item = read_item(reader, B.rows);
  if (item.read) item = read_item(reader, B.columns);
  if (!item.read) return BothRead{InputOutcome::bad_item, item.bad_line};
  if (A.columns != B.rows) return BothRead{InputOutcome::not_multipliable, 0};
  if (B.columns > max_dimension) return BothRead{InputOutcome::too_large, 0};
  item = read_entries(reader, B);
  if (!item.read) return BothRead{InputOutcome::bad_item, item.bad_line};
  return BothRead{InputOutcome::success, 0};
}

}  // namespace

MatrixInput read_matrices(CharSource& source) {
  MatrixInput input;
  InputReader reader{source, 1, 1};
  const BothRead both = read_both(reader, input.A, input.B);
  input.outcome = both.outcome;
  input.bad_line = both.bad_line;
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
