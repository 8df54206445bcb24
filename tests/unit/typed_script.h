// Answers scripted for a test, handed out as TypedInput hands out what the
// user types.
#pragma once

#include <cstddef>
#include <string>

#include "typed_input.h"

struct Typed {
  std::string text;
  std::size_t at;
};

inline int next_typed_byte(void* context) {
  auto& typed = *static_cast<Typed*>(context);
  if (typed.at == typed.text.size()) return -1;
  return static_cast<unsigned char>(typed.text[typed.at++]);
}

// The answers in typed, which must outlive the input.
inline TypedInput typed_input(Typed& typed) {
  return TypedInput{next_typed_byte, &typed, -1};
}
