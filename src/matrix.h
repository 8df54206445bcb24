// Reading the two matrices from the input file, and their product.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "number_text.h"

constexpr int max_dimension = 20;

// A matrix of binary32 entries with the counts of the part in use; counts may
// be zero or negative, as read, and then nothing is in use.
struct Matrix {
  int rows;
  int columns;
  float entries[max_dimension][max_dimension];
};

enum class InputOutcome { success, cannot_open, not_multipliable, too_large, bad_item };

// Reads A (its counts, then its entries) and B from the source, no further
// than the outcome needs. On bad_item, bad_line is the line of the faulty
// item, or of the last item read when the input ends too soon.
InputOutcome read_matrices(CharSource& source, Matrix& A, Matrix& B, std::int64_t& bad_line);

// Opens the input file and reads it as read_matrices does, through a buffer
// of fixed size. A file that cannot be opened or read is cannot_open.
InputOutcome load_matrices(const std::filesystem::path& input_file, Matrix& A, Matrix& B,
                           std::int64_t& bad_line);

// The text shown for a failed outcome; input_name is the file's name.
std::string input_failure_message(InputOutcome outcome, std::int64_t bad_line,
                                  const std::string& input_name);

// C = A * B in single precision: each product rounded, then added to a sum
// that starts at +0, in increasing k. C gets A's rows and B's columns.
void multiply(const Matrix& A, const Matrix& B, Matrix& C);
