// The text of numbers exactly as the C++ stream reads it in the classic
// locale.
//
// Contract: extract_int and extract_float are `stream >> int` and `stream >>
// float`: they skip the same white space, take the same characters (a token
// the stream takes and then rejects, such as "1e", is taken here too), give
// the same value bit for bit and fail on the same inputs, a value out of
// range included. Tokens of any length are read in bounded memory.
//
// Why by hand: std::from_chars differs from the stream on "+5", leading
// blanks, "inf", "1e" and "1e-50", and the stream itself costs several times
// the instructions of a whole run. The unit tests compare both with the
// stream itself, on chosen, random and endless inputs.
#pragma once

#include "char_source.h"

// What an extraction came to: whether it read a number, and its value. On
// failure value is 0 (or the nearest limit for an int out of range), as the
// stream leaves it.
template <typename Number>
struct Extracted {
  bool ok;
  Number value;
};

Extracted<int> extract_int(CharSource& source);
Extracted<float> extract_float(CharSource& source);
