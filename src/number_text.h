// The text of numbers exactly as the C++ stream reads and writes it in the
// classic locale.
//
// Contract, once for the whole module:
// - extract_int and extract_float are `stream >> int` and `stream >> float`:
//   they skip the same white space, take the same characters (a token the
//   stream takes and then rejects, such as "1e", is taken here too), give the
//   same value bit for bit and fail on the same inputs, a value out of range
//   included. Tokens of any length are read in bounded memory.
// - write_entry is `stream << std::fixed << std::setprecision(2)
//   << std::setw(entry_width) << value`: the exact binary value rounded to
//   hundredths, ties to even, blanks on the left, wider values in full.
//
// Why by hand, measured on a whole 20 x 20 run: std::to_chars(f, fixed, 2)
// gives the same text for every float but costs about 700 instructions a
// value against about 100 here, and would take the run from under 5 to about
// 12 times the instructions of a bare process start. std::from_chars differs
// from the stream on "+5", leading blanks, "inf", "1e" and "1e-50". The unit
// tests compare both directions with the stream itself, and `make
// exhaustive` compares write_entry with printf over all 2^32 floats: no
// mismatch. Measure again before swapping in the library.
#pragma once

#include <cstddef>
#include <string>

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

constexpr int entry_width = 8;
// The longest entry: a sign, 39 integer digits, the point and two decimals.
constexpr std::size_t max_entry_size = 44;

// Writes one entry at out, which has room for max_entry_size characters, and
// returns the end of what it wrote.
char* write_entry(float value, char* out);

// The same, appended to text.
void append_entry(float value, std::string& text);
