/*
 * Builds in-memory sources and skips white space.
 */
#include "char_source.h"

CharSource memory_source(const char* first, const char* last) {
  // refill stays null, so input ends at last.
  CharSource source;
  source.next = first;
  source.end = last;
  return source;
}

void skip_space(CharSource& source) {
  while (has_char(source) && is_space(*source.next)) ++source.next;
}
