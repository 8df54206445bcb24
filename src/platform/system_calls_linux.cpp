#include "platform/system_calls_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// The real calls, with the table's signatures where the C library's differ.
int open_file(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int open_in_folder(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
int rename_without_replacing(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
ssize_t read_folder(int fd, void* entries, std::size_t size) {
  return ::getdents64(fd, entries, size);
}

void sleep_milliseconds(int milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns, as nanoseconds must stay below a full second. An
  // interrupted nanosleep stores the rest in left, so the loop sleeps only what remains.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long long monotonic_ms() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Calls again while a signal interrupts the call.
template <typename Call>
auto retry_interrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

SystemCalls real_calls() {
  SystemCalls calls{};
  calls.open = open_file;
  calls.openat = open_in_folder;
  calls.close = ::close;
  calls.read = ::read;
  calls.write = ::write;
  calls.writev = ::writev;
  calls.fsync = ::fsync;
  calls.flock = ::flock;
  calls.ftruncate = ::ftruncate;
  calls.fstat = ::fstat;
  calls.stat = ::stat;
  calls.lstat = ::lstat;
  calls.readlink = ::readlink;
  calls.fchmod = ::fchmod;
  calls.fchown = ::fchown;
  calls.flistxattr = ::flistxattr;
  calls.fgetxattr = ::fgetxattr;
  calls.fsetxattr = ::fsetxattr;
  calls.getdents64 = read_folder;
  calls.rename = std::rename;
  calls.rename_noreplace = rename_without_replacing;
  calls.link = ::link;
  calls.unlink = ::unlink;
  calls.mkdir = ::mkdir;
  calls.umask = ::umask;
  calls.sleep_ms = sleep_milliseconds;
  calls.now_ms = monotonic_ms;
  return calls;
}

}  // namespace

const SystemCalls real_system_calls = real_calls();

// Must stay below real_system_calls: within a source file, globals are initialised from top to
// bottom.
SystemCalls system_calls = real_system_calls;

namespace {

// Opens by open_once, never as standard input, output or error: a program
// started with one of them closed would get it for a file, and then write
// its console text into that file. Such a descriptor is closed again (a file
// that it made at path is removed), filled with /dev/null, and the file
// opened anew, as SQLite's robust_open does; at most three are filled.
template <typename OpenOnce>
int open_above_standard(OpenOnce open_once, const char* path, int flags) {
  for (;;) {
    const int fd = retry_interrupted(open_once);
    if (fd < 0 || fd > 2) return fd;
    if (path != nullptr && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
      (void)system_calls.unlink(path);
    }
    (void)system_calls.close(fd);
    if (system_calls.open("/dev/null", O_RDONLY | O_CLOEXEC, 0) < 0) return -1;
  }
}

}  // namespace

int robust_open(const char* path, int flags, mode_t mode) {
  return open_above_standard([&] { return system_calls.open(path, flags, mode); }, path, flags);
}

int robust_openat(int folder, const char* name, int flags, mode_t mode) {
  // Made by name only through robust_open: a file made here is not removed.
  return open_above_standard([&] { return system_calls.openat(folder, name, flags, mode); },
                             nullptr, flags);
}

ssize_t robust_read(int fd, void* buffer, std::size_t size) {
  return retry_interrupted([&] { return system_calls.read(fd, buffer, size); });
}

int robust_fsync(int fd) {
  return retry_interrupted([&] { return system_calls.fsync(fd); });
}

int robust_flock(int fd, int operation) {
  // With LOCK_NB a lock held elsewhere gives EWOULDBLOCK, which is returned at once; only EINTR is
  // tried again.
  return retry_interrupted([&] { return system_calls.flock(fd, operation); });
}

std::optional<std::string> read_whole_link(const char* path) {
  // Ask again with a larger buffer until the whole text fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = system_calls.readlink(path, &buffer[0], buffer.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long text without an error, so a full buffer may hold only a part: 256 bytes
    // read into 256 lead to another try with 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool robust_write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = retry_interrupted([&] { return system_calls.write(fd, data, size); });
    // Zero counts as a failure too, or the loop might never end. Part of the data may be in the
    // file by then.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool robust_write_both(int fd, const char* first, std::size_t first_size, const char* second,
                       std::size_t second_size) {
  iovec pieces[2] = {{const_cast<char*>(first), first_size},
                     {const_cast<char*>(second), second_size}};
  int at = 0;
  while (at < 2) {
    // An empty piece is skipped, since a writev of no bytes returns 0 and would pass for a
    // failure.
    if (pieces[at].iov_len == 0) {
      ++at;
      continue;
    }
    const ssize_t written =
        retry_interrupted([&] { return system_calls.writev(fd, pieces + at, 2 - at); });
    if (written <= 0) return false;
    auto left = static_cast<std::size_t>(written);
    // With pieces of 10 and 20 bytes and 14 written, the first is used up and 4 are left, so the
    // second resumes 4 bytes in with 16 to go.
    while (at < 2 && left >= pieces[at].iov_len) {
      left -= pieces[at].iov_len;
      pieces[at].iov_len = 0;
      ++at;
    }
    if (at < 2) {
      pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + left;
      pieces[at].iov_len -= left;
    }
  }
  return true;
}
