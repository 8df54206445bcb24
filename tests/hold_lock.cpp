// A test's stand-in for another run or another program. Usage:
//   hold_lock FILE [TEXT]
//     takes the lock that every change of a report holds, through the
//     program's own function, says "locked", and waits for a line on
//     standard input; with TEXT it then puts a new file holding that text in
//     FILE's place by a rename, as another program may, before it lets the
//     lock go.
//   hold_lock FILE --as-lock-file
//     holds FILE itself as a live run holds its lock file: flock on a
//     descriptor open for writing on POSIX, an open that shares nothing on
//     Windows; says "locked" and lets go after a line.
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

#include "hold_file_lock.h"
#include "platform/file_commit.h"

#ifdef _WIN32
#include <windows.h>

namespace {

bool hold_open(const char* file, DWORD share) {
  return ::CreateFileA(file, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr) != INVALID_HANDLE_VALUE;
}

bool hold_as_lock_file(const char* file) {
  return ::CreateFileA(file, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
}

bool replace(const std::string& fresh, const char* file) {
  const bool done = ::MoveFileExA(fresh.c_str(), file, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!done) std::cout << ::GetLastError() << "\n";
  return done;
}

}  // namespace
#else
#include <fcntl.h>
#include <sys/file.h>

namespace {

bool hold_open(const char*, unsigned) {
  return false;  // POSIX has no sharing modes
}

bool hold_as_lock_file(const char* file) {
  const int fd = ::open(file, O_RDWR | O_CLOEXEC);
  return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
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
  const bool as_lock_file = mode == "--as-lock-file";
#ifdef _WIN32
  const DWORD share = mode == "--no-sharing" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
#else
  const unsigned share = 0;
#endif
  const bool held = sharing        ? hold_open(argv[1], share)
                    : as_lock_file ? hold_as_lock_file(argv[1])
                                   : hold_file_lock_until_exit(argv[1]);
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
  if (argc > 2 && !sharing && !as_lock_file) {
    const std::string fresh = std::string(argv[1]) + ".new";
    std::ofstream(fresh, std::ios::binary) << argv[2];
    if (!replace(fresh, argv[1])) {
      std::cout << "cannot replace\n";
      return 1;
    }
  }
  return 0;  // the lock goes as a run's does, the rest with the process
}
