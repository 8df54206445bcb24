// A test's stand-in for another run: takes the lock that every change of a
// report holds, through the program's own function, says "locked" on
// standard output, and waits for a line on standard input. With a second
// argument it then replaces the file with a new one holding that text, as an
// overwriting run does, before it lets go. With --no-delete-sharing (Windows)
// it only holds the file open so that it cannot be replaced, without the lock.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/file_commit.h"

#ifdef _WIN32
#include <windows.h>

namespace {

bool hold(const char* file, bool no_delete_sharing) {
  if (no_delete_sharing) {
    return ::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
  }
  return hold_file_lock_until_exit(file);
}

bool replace(const std::string& fresh, const char* file) {
  const bool done = ::ReplaceFileA(file, fresh.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr) != 0;
  if (!done) std::cout << ::GetLastError() << "\n";
  return done;
}

}  // namespace
#else

namespace {

bool hold(const char* file, bool) {
  return hold_file_lock_until_exit(file);
}

bool replace(const std::string& fresh, const char* file) {
  return std::rename(fresh.c_str(), file) == 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  const bool no_delete_sharing = argc > 2 && std::strcmp(argv[2], "--no-delete-sharing") == 0;
  if (argc < 2) return 2;
  if (!hold(argv[1], no_delete_sharing)) {
    std::cout << "cannot lock\n" << std::flush;
    return 1;
  }
  std::cout << "locked\n" << std::flush;
  std::string line;
  std::getline(std::cin, line);
  if (argc > 2 && !no_delete_sharing) {
    const std::string fresh = std::string(argv[1]) + ".new";
    std::ofstream(fresh, std::ios::binary) << argv[2];
    if (!replace(fresh, argv[1])) {
      std::cout << "cannot replace\n";
      return 1;
    }
  }
  return 0;  // the lock goes with the process
}
