// A test's stand-in for another run: takes the lock that every change of a
// report holds (flock on POSIX, the named mutex on Windows), says "locked" on standard output, and
// waits for a line on standard input. With a second argument it then replaces the file with a new
// one holding that text, as an overwriting run does, before it lets go. With --no-delete-sharing
// (Windows) it only holds the file open so that it cannot be replaced, without the lock.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>

namespace {

// The program's lock: a named mutex after the file's full path, upper case.
// What is held stays held until the process ends.
bool hold(const char* file, bool no_delete_sharing) {
  if (no_delete_sharing) {
    return ::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
  }
  wchar_t wide[4096];
  wchar_t full[4096];
  if (::MultiByteToWideChar(CP_ACP, 0, file, -1, wide, 4096) == 0) return false;
  const DWORD length = ::GetFullPathNameW(wide, 4096, full, nullptr);
  if (length == 0 || length >= 4096) return false;
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full, static_cast<int>(length), full,
                      static_cast<int>(length), nullptr, nullptr, 0) == 0) {
    return false;
  }
  unsigned long long hash = 14695981039346656037ull;
  for (DWORD k = 0; k < length; ++k)
    hash = (hash ^ static_cast<unsigned>(full[k])) * 1099511628211ull;
  wchar_t name[64];
  (void)std::swprintf(name, 64, L"Local\\matice-report-%016llx", hash);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  return mutex != nullptr && ::WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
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

// What is held stays held until the process ends.
bool hold(const char* file, bool) {
  const int fd = ::open(file, O_RDONLY);
  return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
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
