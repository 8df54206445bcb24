// Every Linux system call that the file work makes, each wrapped once under a
// name. The calls go through one table of entries whose defaults are the
// real functions: a unit test may replace an entry for the duration of the
// test to reproduce what the system documents (an error with its side
// effects), as SQLite's os layer does. The robust_ functions retry a call
// that a signal interrupted (EINTR), in this one place; close is never
// retried, since the descriptor is gone whatever it returns.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

// The entries are written out rather than taken by decltype: the C library
// declares many of its calls noexcept, which a test's stand-in could not be.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  ssize_t (*writev)(int fd, const struct iovec* pieces, int count);
  int (*fsync)(int fd);
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  ssize_t (*getdents64)(int fd, void* entries, std::size_t size);
  int (*rename)(const char* from, const char* to);
  int (*rename_noreplace)(const char* from, const char* to);  // renameat2(RENAME_NOREPLACE)
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  mode_t (*umask)(mode_t mask);
  void (*sleep_ms)(int milliseconds);  // nanosleep, to its end
  long long (*now_ms)();               // CLOCK_MONOTONIC, in milliseconds
};

// The table in use; tests may change entries and must put them back.
extern SystemCalls system_calls;

// The table of the real functions, for putting an entry back.
extern const SystemCalls real_system_calls;

// The errors of a call that the file system cannot make at all (FAT32 and
// exFAT through FUSE, some network shares): no modes, owners or hard links.
// The file then keeps what that file system can keep, or takes another way.
inline bool not_on_this_file_system(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Never answer a descriptor of standard input, output or error (0 to 2):
// where one of them is closed, it is filled with /dev/null first.
int robust_open(const char* path, int flags, mode_t mode = 0);
int robust_openat(int folder, const char* name, int flags, mode_t mode = 0);
ssize_t robust_read(int fd, void* buffer, std::size_t size);
int robust_fsync(int fd);
int robust_flock(int fd, int operation);

// The whole text of the symbolic link at path, however long; none when it
// cannot be read.
std::optional<std::string> read_whole_link(const char* path);

// Writes all of data, however many calls it takes. False on an error or a
// write that makes no progress.
bool robust_write_all(int fd, const char* data, std::size_t size);

// Writes all of first and then all of second, in one call where it can.
bool robust_write_both(int fd, const char* first, std::size_t first_size, const char* second,
                       std::size_t second_size);
