// Text handed to a reader a piece at a time, from memory or from a file, and
// white space as the classic locale has it: shared by the number reader and
// the typed answers.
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

// Moves past the white space at hand, refilling as need be.
void skip_space(CharSource& source);
