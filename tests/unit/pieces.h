// Text handed to a reader in pieces of a fixed size, as a file comes in
// chunks: the same characters must give the same outcome however cut.
#pragma once

#include <cstddef>
#include <string>

#include "char_source.h"

struct Pieces {
  const char* next;  // the first character not handed over yet
  const char* end;
  std::size_t size;
};

inline bool refill_piece(CharSource& source) {
  auto& pieces = *static_cast<Pieces*>(source.context);
  if (pieces.next == pieces.end) return false;
  const auto left = static_cast<std::size_t>(pieces.end - pieces.next);
  source.next = pieces.next;
  pieces.next += left < pieces.size ? left : pieces.size;
  source.end = pieces.next;
  return true;
}

// A source that hands over text in pieces; pieces must outlive it.
inline CharSource pieces_source(const std::string& text, std::size_t size, Pieces& pieces) {
  pieces = Pieces{text.data(), text.data() + text.size(), size};
  CharSource source;
  source.refill = refill_piece;
  source.context = &pieces;
  return source;
}
// The source points into text, which must outlive it too.
CharSource pieces_source(std::string&& text, std::size_t size, Pieces& pieces) = delete;
