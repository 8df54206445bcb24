// Linux: the lock file under flock, its sweep and what it takes of the old
// file. Every system call goes through the table of system_calls_linux.h.
#include "platform/lock_file_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_calls_linux.h"
#include "platform/temporary_name.h"

namespace {

// What a path names now, compared with the status of an open file.
enum class AtPath { same_file, other_file, nothing, unknown };

AtPath what_is_at(const struct stat& opened, const std::filesystem::path& file) {
  struct stat named {};
  if (system_calls.lstat(file.c_str(), &named) != 0) {
    return errno == ENOENT ? AtPath::nothing : AtPath::unknown;
  }
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? AtPath::same_file
                                                                        : AtPath::other_file;
}

// A lock file that this run may not open for writing: one that a live run
// of another user holds is waited for, any other is stale. Its lock is
// asked through a descriptor for reading, which serves on a local file
// system; NFS refuses that, and the file then counts as stale.
LockTry not_openable(const std::filesystem::path& path, int error) {
  if (error != EACCES && error != EPERM) return LockTry::stale;
  const int fd = robust_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? LockTry::again : LockTry::stale;
  const bool live = robust_flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  (void)system_calls.close(fd);
  return live ? LockTry::busy : LockTry::stale;
}

// One try for the lock file at path.
LockTry try_lock_file(TakenLock& lock) {
  const char* path = lock.path.c_str();
  lock.fd = robust_open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  lock.fresh = lock.fd >= 0;
  if (lock.fd < 0) {
    lock.error = errno;
    if (errno != EEXIST) return LockTry::failed;
    // O_NOFOLLOW keeps a link at the name from being opened through; a
    // FIFO there opens at once, for reading and writing.
    lock.fd = robust_open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (lock.fd < 0) {
      // ELOOP for a link, EISDIR for a folder, EACCES, EPERM or EROFS for
      // a file that may not be written.
      const int error = errno;
      lock.error = error;
      if (error == ENOENT) return LockTry::again;
      const bool there = error == ELOOP || error == EISDIR || error == EACCES || error == EPERM ||
                         error == EROFS || error == ETXTBSY;
      return there ? not_openable(lock.path, error) : LockTry::failed;
    }
  }
  LockTry got = LockTry::failed;
  struct stat status {};
  if (system_calls.fstat(lock.fd, &status) != 0) {
    got = LockTry::failed;
  } else if (!S_ISREG(status.st_mode)) {
    got = LockTry::stale;
  } else if (robust_flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    got = errno == EWOULDBLOCK ? LockTry::busy : LockTry::failed;
  } else {
    const AtPath at_path = what_is_at(status, lock.path);
    if (at_path == AtPath::same_file) {
      // A killed run's content goes; a fresh file has none.
      if (lock.fresh || system_calls.ftruncate(lock.fd, 0) == 0) return LockTry::taken;
    } else if (at_path != AtPath::unknown) {
      got = LockTry::again;  // renamed into place, or swept, by its holder
    }
  }
  lock.error = errno;
  // A file that this run made and cannot lock is removed again. One that
  // another run locked first (busy) is that run's lock now, and stays.
  if (lock.fresh && got == LockTry::failed) (void)system_calls.unlink(path);
  (void)system_calls.close(lock.fd);
  lock.fd = -1;
  return got;
}

}  // namespace

TakenLock take_lock_file(const std::filesystem::path& file,
                         const std::function<void(WaitNotice)>& notice_wait) {
  TakenLock lock;
  lock.path = lock_file_of(file);
  lock.wait =
      wait_for_lock([&lock] { return try_lock_file(lock); },
                    [](int milliseconds) { system_calls.sleep_ms(milliseconds); }, notice_wait);
  return lock;
}

bool release_lock_file(const TakenLock& lock, bool renamed) {
  // Still this run's file: no other run changes it while the lock is held.
  if (!renamed) (void)system_calls.unlink(lock.path.c_str());
  return system_calls.close(lock.fd) == 0;
}

void remove_stale_lock_files(const std::filesystem::path& folder, const std::string& own) {
  // The folder's entries are read straight into a small buffer: a directory
  // stream's own 32 KB buffer cost every run as much as the rest of the write.
  const int directory = robust_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  alignas(dirent64) char entries[2048];
  // A read may come back short before the end (exFAT through FUSE does):
  // only a read of nothing is the folder's end.
  for (;;) {
    const ssize_t got = system_calls.getdents64(directory, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      // Never this run's own: on NFS closing any descriptor of a locked
      // file lets its lock go.
      if (!is_temporary_name(entry->d_name) || own == entry->d_name) continue;
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      const int fd = robust_openat(directory, entry->d_name,
                                   O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      const std::filesystem::path path = folder / entry->d_name;
      struct stat status {};
      if (system_calls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
          robust_flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          what_is_at(status, path) == AtPath::same_file) {
        (void)system_calls.unlink(path.c_str());
      }
      (void)system_calls.close(fd);
    }
  }
  (void)system_calls.close(directory);
}

namespace {

// The old file's owner, extended attributes (access lists among them) and
// permission bits for the new one, before any content is in it. The lock
// file is this run's own, so EPERM there means a file system without modes.
bool take_metadata(int from, const TakenLock& lock) {
  const int to = lock.fd;
  struct stat old {};
  if (system_calls.fstat(from, &old) != 0) return false;
  (void)system_calls.fchown(to, old.st_uid, old.st_gid);  // only where the system allows it
  const ssize_t size = system_calls.flistxattr(from, nullptr, 0);
  if (size > 0) {
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = system_calls.flistxattr(from, &names[0], names.size());
    for (std::size_t at = 0; got > 0 && at < static_cast<std::size_t>(got);) {
      const char* name = names.c_str() + at;
      const ssize_t length = system_calls.fgetxattr(from, name, nullptr, 0);
      if (length >= 0) {
        std::string value(static_cast<std::size_t>(length), '\0');
        const ssize_t read = system_calls.fgetxattr(from, name, &value[0], value.size());
        if (read >= 0) {
          (void)system_calls.fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0);
        }
      }
      at += std::strlen(name) + 1;
    }
  }
  return system_calls.fchmod(to, old.st_mode & 07777) == 0 || not_on_this_file_system(errno);
}

// Copies the old content, from a file opened at its start.
bool copy_content(int from, const TakenLock& lock) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = robust_read(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!robust_write_all(lock.fd, buffer, static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

bool take_old_file(int old, bool append, const TakenLock& lock) {
  return take_metadata(old, lock) && (!append || copy_content(old, lock));
}

bool give_new_file_mode(const TakenLock& lock) {
  // The umask is read by setting it; the program has one thread.
  const mode_t mask = system_calls.umask(0);
  (void)system_calls.umask(mask);
  return system_calls.fchmod(lock.fd, 0666 & ~mask) == 0 || not_on_this_file_system(errno);
}
