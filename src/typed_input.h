// What the user types at the prompts: a whole number read as a formatted
// extraction of an int reads it, and a name of a few letters read as "%Ns"
// does, but counted in letters (UTF-8 sequences), never in bytes. Each reads
// only what it takes: the character after it stays at hand.
#pragma once

#include <string>

#include "char_source.h"

enum class TypedNumber { number, not_a_number, end };

// What read_number came to, and the number when it read one.
struct NumberRead {
  TypedNumber outcome;
  int value;
};

// Reads a number as extract_int does. not_a_number when no digit follows or
// the value does not fit an int (what was read is gone); end when the input
// ends first.
NumberRead read_number(CharSource& input);

// Drops the rest of the current line, its line end included.
void skip_line(CharSource& input);

// What read_name came to: read is false when the input ended before a
// letter.
struct NameRead {
  bool read;
  std::string name;
};

// Skips white space, then reads up to max_letters letters up to the next
// white space as the name. A letter is a whole UTF-8 sequence; a byte that
// starts or continues none is a letter of its own.
NameRead read_name(CharSource& input, int max_letters);
