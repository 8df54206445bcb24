// Reading the two matrices from the input file, and their product.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

constexpr int max_dimension = 20;
using Matrix = float[max_dimension][max_dimension];

enum class InputOutcome { success, cannot_open, not_multipliable, too_large, bad_item };

// Reads m, n, A, r, s and B from the stream. On bad_item, bad_line is the line
// of the faulty item, or of the last item read when the file ends too soon.
InputOutcome read_matrices(std::istream& in, Matrix A, int& m, int& n, Matrix B, int& r, int& s,
                           int& bad_line);

// The stream's own extraction (operator>> for int and float in the classic
// locale) over text in memory, done by hand because the library's is slow:
// it skips the same white space, takes the same characters, gives the same
// values and fails on the same inputs. next moves past what was taken.
bool extract_int(const char*& next, const char* end, int& value);
bool extract_float(const char*& next, const char* end, float& value);

// Opens the input file and reads it as read_matrices does.
InputOutcome load_matrices(const std::filesystem::path& input_file, Matrix A, int& m, int& n,
                           Matrix B, int& r, int& s, int& bad_line);

// The text shown for a failed outcome.
std::string input_failure_message(InputOutcome outcome, int bad_line);

// C = A * B in single precision: each product rounded, then added to a sum
// that starts at +0, in increasing k.
void multiply(const Matrix A, int m, int n, const Matrix B, int s, Matrix C);
