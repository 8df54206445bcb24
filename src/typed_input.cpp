/*
 * Takes numbers, names and line ends from a shared CharSource by moving input.next past the bytes
 * used. Each look at *input.next follows a has_char that found a character.
 */
#include "typed_input.h"

#include "number_reading.h"

namespace {

// The bytes that follow a UTF-8 lead byte; zero for any other byte.
int continuation_count(unsigned char byte) {
  // C0 and C1 could only start overlong forms, so they count as lone bytes.
  if (byte >= 0xC2 && byte <= 0xDF) return 1;
  if (byte >= 0xE0 && byte <= 0xEF) return 2;
  if (byte >= 0xF0 && byte <= 0xF4) return 3;
  return 0;
}

bool is_continuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

unsigned char at_hand(const CharSource& input) {
  return static_cast<unsigned char>(*input.next);
}

}  // namespace

NumberRead read_number(CharSource& input) {
  const Extracted<int> got = extract_int(input);
  if (got.ok) return NumberRead{TypedNumber::number, got.value};
  // The 0 is only a filler; callers go by the outcome.
  return NumberRead{has_char(input) ? TypedNumber::not_a_number : TypedNumber::end, 0};
}

void skip_line(CharSource& input) {
  while (has_char(input)) {
    if (*input.next++ == '\n') return;
  }
}

NameRead read_name(CharSource& input, int max_letters) {
  NameRead read{false, std::string()};
  std::string& name = read.name;
  skip_space(input);
  if (!has_char(input)) return read;
  for (int letters = 0; letters < max_letters && has_char(input) && !is_space(*input.next);
       ++letters) {
    const int following = continuation_count(at_hand(input));
    name += *input.next++;
    // A sequence cut short ends its letter early: after E2 82, an 'a' is left to be the next
    // letter.
    for (int i = 0; i < following && has_char(input) && is_continuation(at_hand(input)); ++i) {
      name += *input.next++;
    }
  }
  read.read = true;
  return read;
}
