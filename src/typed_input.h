// What the user types at the prompts: a whole number read as a formatted
// extraction of an int reads it, and a name of a few letters read as "%Ns"
// does, but counted in letters (UTF-8 sequences), never in bytes.
#pragma once

#include <string>

// Bytes of standard input as UTF-8 text, one at a time, with room for one
// byte put back.
struct TypedInput {
  int (*next_byte)(void* context);  // the next byte, or a negative value at the end
  void* context;
  int put_back;  // a byte to hand out again, or negative for none
};

// The program's standard input, through read_input_byte.
TypedInput standard_typed_input();

enum class TypedNumber { number, not_a_number, end };

// Skips white space, then reads an optional sign and decimal digits into
// value. not_a_number when no digit follows or the value does not fit an int
// (what was read is gone); end when the input ends first.
TypedNumber read_number(TypedInput& input, int& value);

// Drops the rest of the current line, its line end included.
void skip_line(TypedInput& input);

// Skips white space, then reads up to max_letters letters up to the next
// white space into name. A letter is a whole UTF-8 sequence; a byte that
// starts or continues none is a letter of its own. What follows stays
// unread. False when the input ends before a letter.
bool read_name(TypedInput& input, int max_letters, std::string& name);
