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

void hand_over(const char* text, std::size_t size) {
  if (size > 0 && !write_standard_output(text, size)) console.failed = true;
}

}  // namespace

void write_console(const std::string& text) {
  if (console.used + text.size() > sizeof console.text) {
    flush_console();
    // A text larger than the buffer goes out at once.
    if (text.size() > sizeof console.text) {
      hand_over(text.data(), text.size());
      return;
    }
  }
  std::memcpy(console.text + console.used, text.data(), text.size());
  console.used += text.size();
}

void flush_console() {
  hand_over(console.text, console.used);
  console.used = 0;
}

bool console_written() {
  flush_console();
  return !console.failed;
}
