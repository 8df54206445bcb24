#include "platform/console.h"

#include <cstddef>
#include <cstring>

#include "platform/console_system.h"

namespace {

// What is to be shown and not yet handed to the system, and whether a write
// of it ever failed.
struct ConsoleBuffer {
  char text[1 << 15];
  std::size_t used;
  bool failed;
};

ConsoleBuffer console;

// Hands what the buffer holds, then text, to the system, and empties the
// buffer.
void hand_over(const char* text, std::size_t size) {
  if (console.used + size > 0 && !write_standard_output(console.text, console.used, text, size)) {
    console.failed = true;
  }
  console.used = 0;
}

// A text this large goes out with what the buffer holds rather than being
// copied into it: the report is the one, and copying it cost a run more
// than the call it saves.
constexpr std::size_t large_text = 4096;

// What is typed, read on by the system's refill.
CharSource typed_source() {
  CharSource typed;
  typed.refill = refill_typed_input;
  return typed;
}

}  // namespace

void write_console(const std::string& text) {
  if (text.size() >= large_text || console.used + text.size() > sizeof console.text) {
    hand_over(text.data(), text.size());
    return;
  }
  std::memcpy(console.text + console.used, text.data(), text.size());
  console.used += text.size();
}

void flush_console() {
  hand_over(nullptr, 0);
}

CharSource& typed_input() {
  static CharSource source = typed_source();
  return source;
}

void reset_console() {
  console.used = 0;
  console.failed = false;
  typed_input() = typed_source();
  forget_typed_input();
}

bool console_written() {
  flush_console();
  return !console.failed;
}
