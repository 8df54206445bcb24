// The two matrices as read from the input's text, the messages about them,
// and their product.
#pragma once

#include <cstdint>
#include <string>

#include "char_source.h"

constexpr int max_dimension = 20;

// A matrix of binary32 entries with the counts of the part in use; counts may
// be zero or negative, as read, and then nothing is in use.
struct Matrix {
  int rows;
  int columns;
  float entries[max_dimension][max_dimension];
};

enum class InputOutcome {
  success,
  cannot_open,  // the file cannot be opened
  cannot_read,  // reading the file failed
  no_counts,    // A's two counts are missing or not integers
  not_multipliable,
  too_large,
  bad_item,  // an entry or one of B's counts is missing or not a number
};

// What the input stage read: its outcome, and the matrices when it succeeded.
struct MatrixInput {
  InputOutcome outcome;
  // For bad_item the line of the faulty item, or of the last item read when
  // the input ends too soon.
  std::int64_t bad_line;
  Matrix A;
  Matrix B;
};

// Reads A (its counts, then its entries) and B from the source, no further
// than the outcome needs.
MatrixInput read_matrices(CharSource& source);

// The text shown for a failed outcome; input_name is the file's name. The
// file that cannot be opened or read and the missing counts share one.
std::string input_failure_message(InputOutcome outcome, std::int64_t bad_line,
                                  const std::string& input_name);

// C = A * B in single precision: each product rounded, then added to a sum
// that starts at +0, in increasing k. C gets A's rows and B's columns.
Matrix multiply(const Matrix& A, const Matrix& B);
