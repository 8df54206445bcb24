/*
 * Lends a reader text it must not outlive; refill stays null.
 */
#include "char_source.h"

CharSource memory_source(const char* first, const char* last) {
  CharSource source;
  source.next = first;
  source.end = last;
  return source;
}
