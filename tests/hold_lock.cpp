// A test's stand-in for another run: takes the lock that every change of a
// report holds, says "locked" on standard output, and waits for a line on
// standard input. With a second argument it then replaces the file with a
// new one holding that text, as an overwriting run does, before it lets go.
// With --no-delete-sharing (Windows) it only holds the file open so that it
// cannot be replaced, without the lock.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>

namespace {

HANDLE hold(const char* file, bool no_delete_sharing) {
  const DWORD share = no_delete_sharing ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                        : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = ::CreateFileA(file, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || no_delete_sharing) return handle;
  OVERLAPPED far_byte{};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool replace(const std::string& fresh, const char* file) {
  const bool done = ::ReplaceFileA(file, fresh.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr) != 0;
  if (!done) std::cout << ::GetLastError() << "\n";
  return done;
}

}  // namespace
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int hold(const char* file, bool) {
  const int fd = ::open(file, O_RDONLY);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return -1;
  return fd;
}

bool replace(const std::string& fresh, const char* file) {
  return std::rename(fresh.c_str(), file) == 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  const bool no_delete_sharing = argc > 2 && std::strcmp(argv[2], "--no-delete-sharing") == 0;
  if (argc < 2) return 2;
  const auto held = hold(argv[1], no_delete_sharing);
  if (held == decltype(held)(-1)) {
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
