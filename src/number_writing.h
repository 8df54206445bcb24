// The text of the report's entries exactly as the C++ stream writes them in
// the classic locale.
//
// Contract: write_entry is `stream << std::fixed << std::setprecision(2) <<
// std::setw(entry_width) << value`: the exact binary value rounded to
// hundredths, ties to even, blanks on the left, wider values in full.
//
// Why by hand, measured on a whole 20 x 20 run: std::to_chars(f, fixed, 2)
// gives the same text for every float but costs about 700 instructions a
// value against about 50 here, and would take the run from under 4 to about
// 12 times the instructions of a bare process start. The unit tests compare
// it with the stream, and `make exhaustive` with printf over all 2^32
// floats: no mismatch. Measure again before swapping in the library.
#pragma once

#include <cstddef>

constexpr int entry_width = 8;
// The longest entry: a sign, 39 integer digits, the point and two decimals.
constexpr std::size_t max_entry_size = 44;

// Writes one entry at out, which has room for max_entry_size characters, and
// returns the end of what it wrote.
char* write_entry(float value, char* out);
