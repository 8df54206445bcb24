// Linux: what a new content takes of the file it replaces, and its bits.
// Every system call goes through the table of system_calls_linux.h.
#include "platform/old_file_linux.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_calls_linux.h"

namespace {

// The old file's owner and extended attributes (access lists among them)
// for the new one, before any content is in it; its bits come last.
bool take_metadata(int from, const HeldLockFile& lock, mode_t& bits) {
  const int to = lock.fd;
  struct stat old {};
  if (system_calls.fstat(from, &old) != 0) return false;
  bits = old.st_mode & 07777;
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
  return true;
}

// Copies the old content, from a file opened at its start.
bool copy_content(int from, const HeldLockFile& lock) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = robust_read(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!robust_write_all(lock.fd, buffer, static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

bool take_old_file(int old, bool append, const HeldLockFile& lock, mode_t& bits) {
  return take_metadata(old, lock, bits) && (!append || copy_content(old, lock));
}

mode_t new_file_bits() {
  // The umask is read by setting it; the program has one thread.
  const mode_t mask = system_calls.umask(0);
  (void)system_calls.umask(mask);
  return 0666 & ~mask;
}

bool open_to_readers(const HeldLockFile& lock, mode_t bits) {
  // The lock file is this run's own, so EPERM here means a file system
  // without modes.
  return system_calls.fchmod(lock.fd, bits) == 0 || not_on_this_file_system(errno);
}
