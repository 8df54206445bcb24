#include "platform/console.h"

#include <cstdio>
#include <iostream>

void start_console() {
  // The console text leaves in a few large writes, not line by line.
  static char console_buffer[1 << 15];
  (void)std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);
}

void flush_console() {
  std::cout.flush();
  (void)std::fflush(stdout);
}

bool console_written() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && std::cout;
}
