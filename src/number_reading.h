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

// The characters at hand are [next, end). When they run out, refill is asked
// for more: it points next and end at the following characters and returns
// true, or returns false at the end of the input. A source over text in
// memory has no refill.
struct CharSource {
  const char* next = nullptr;
  const char* end = nullptr;
  bool (*refill)(CharSource& source) = nullptr;
  void* context = nullptr;  // the refill's own state
};

// All of [first, last) at once, for text that is in memory.
CharSource memory_source(const char* first, const char* last);

// True when a character is at hand at source.next, refilling if need be.
inline bool has_char(CharSource& source) {
  return source.next != source.end || (source.refill != nullptr && source.refill(source));
}

// White space as the classic locale has it: the blank, and \t \n \v \f \r,
// which follow one another in ASCII.
inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// On failure value is 0 (or the nearest limit for an int out of range), as
// the stream leaves it.
bool extract_int(CharSource& source, int& value);
bool extract_float(CharSource& source, float& value);
