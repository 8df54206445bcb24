// A test's stand-in for another run or another program. Usage:
//   hold_lock FILE [TEXT]
//     takes the lock that every change of a report holds, through the
//     program's own function, says "locked", and waits for a line on
//     standard input; with TEXT it then replaces the file with a new one
//     holding that text, as an overwriting run does, before it lets go.
//   hold_lock FILE --no-delete-sharing|--no-sharing [--for-ms N]
//     (Windows) holds the file open as another program may, sharing reading
//     and writing but not deleting, or nothing at all, without the lock;
//     says "locked" and lets go after a line or after N milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/file_commit.h"

#ifdef _WIN32
#include <windows.h>

namespace {

bool hold_open(const char* file, DWORD share) {
  return ::CreateFileA(file, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr) != INVALID_HANDLE_VALUE;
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

bool hold_open(const char*, unsigned) {
  return false;  // POSIX has no sharing modes
}

bool replace(const std::string& fresh, const char* file) {
  return std::rename(fresh.c_str(), file) == 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool sharing = mode == "--no-delete-sharing" || mode == "--no-sharing";
#ifdef _WIN32
  const DWORD share = mode == "--no-sharing" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
#else
  const unsigned share = 0;
#endif
  const bool held = sharing ? hold_open(argv[1], share) : hold_file_lock_until_exit(argv[1]);
  if (!held) {
    std::cout << "cannot lock\n" << std::flush;
    return 1;
  }
  std::cout << "locked\n" << std::flush;
  if (sharing && argc > 4 && std::strcmp(argv[3], "--for-ms") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    return 0;
  }
  std::string line;
  std::getline(std::cin, line);
  if (argc > 2 && !sharing) {
    const std::string fresh = std::string(argv[1]) + ".new";
    std::ofstream(fresh, std::ios::binary) << argv[2];
    if (!replace(fresh, argv[1])) {
      std::cout << "cannot replace\n";
      return 1;
    }
  }
  return 0;  // what is held goes with the process
}
