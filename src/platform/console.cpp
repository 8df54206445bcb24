#include "platform/console.h"

#include <cstdio>
#include <iostream>

void flush_console() {
  std::cout.flush();
  (void)std::fflush(stdout);
}

bool console_written() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && std::cout;
}
