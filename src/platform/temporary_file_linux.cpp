// Linux: temporary files under names of their own form, each locked by its
// writer, and the sweep of those that killed runs left. Every system call
// goes through the table of system_calls_linux.h.
#include "platform/temporary_file_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/system_calls_linux.h"
#include "platform/temporary_name.h"

AtPath what_is_at(int fd, const std::filesystem::path& file) {
  struct stat opened {};
  struct stat named {};
  if (system_calls.fstat(fd, &opened) != 0) return AtPath::unknown;
  if (system_calls.stat(file.c_str(), &named) != 0) {
    return errno == ENOENT ? AtPath::nothing : AtPath::unknown;
  }
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? AtPath::same_file
                                                                        : AtPath::other_file;
}

namespace {

// True when fd is still the file that the path names.
bool still_at(int fd, const std::filesystem::path& file) {
  return what_is_at(fd, file) == AtPath::same_file;
}

}  // namespace

// Every write sweeps, whatever its mode, so that no killed run's file stays
// for long.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  // The folder's entries are read straight into a small buffer: a directory
  // stream's own 32 KB buffer cost every run as much as the rest of the write.
  const int directory = robust_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  alignas(dirent64) char entries[2048];
  for (;;) {
    const ssize_t got = system_calls.getdents64(directory, entries, sizeof entries);
    if (got <= 0) break;
    // A short read is, on the usual file systems, the folder's end; where it
    // is not, a stale file waits for the next run.
    const bool folder_ended = got < static_cast<ssize_t>(sizeof entries - 512);
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (!is_temporary_name(entry->d_name)) continue;
      const int fd =
          robust_openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      const std::filesystem::path path = folder / entry->d_name;
      if (robust_flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, path)) {
        (void)system_calls.unlink(path.c_str());
      }
      (void)system_calls.close(fd);
    }
    if (folder_ended) break;
  }
  (void)system_calls.close(directory);
}

namespace {

// The kernel's random bytes for this process, handed over at its start.
std::uint64_t temporary_name_seed() {
  std::uint64_t seed = 0;
  // The auxiliary vector hands the address over as a number.
  const unsigned long address = ::getauxval(AT_RANDOM);
  if (address != 0) {
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(address);  // NOLINT(performance-no-int-to-ptr)
    std::memcpy(&seed, bytes, sizeof seed);
    return seed;
  }
  return static_cast<std::uint64_t>(::getpid()) << 32 ^
         static_cast<std::uint64_t>(std::time(nullptr));
}

// The old file's owner, extended attributes (access lists among them) and
// permission bits for the new one, before any content is in it. The new file
// is this run's own, so EPERM there means a file system without modes.
bool take_metadata(int from, const TemporaryFile& temporary) {
  const int to = temporary.fd;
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
bool copy_content(int from, const TemporaryFile& temporary) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = robust_read(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!robust_write_all(temporary.fd, buffer, static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

TemporaryFile create_temporary(const std::filesystem::path& folder, mode_t mode) {
  static std::uint64_t state = temporary_name_seed();
  TemporaryFile temporary;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary.path = folder / next_temporary_name(state);
    temporary.fd = robust_open(temporary.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temporary.fd < 0) {
      if (errno == EEXIST) continue;
      return temporary;
    }
    // A duplicate shares the open file and so its lock: closing fd still
    // reports its own errors, and the lock stays.
    temporary.keeper = system_calls.duplicate(temporary.fd);
    AtPath at_path = AtPath::unknown;
    if (temporary.keeper >= 0 && robust_flock(temporary.keeper, LOCK_EX) == 0) {
      at_path = what_is_at(temporary.keeper, temporary.path);
      if (at_path == AtPath::same_file) return temporary;
    }
    // Ours unless another file took the name after ours vanished.
    if (at_path != AtPath::nothing && at_path != AtPath::other_file) {
      (void)system_calls.unlink(temporary.path.c_str());
    }
    if (temporary.keeper >= 0) (void)system_calls.close(temporary.keeper);
    (void)system_calls.close(temporary.fd);
    temporary.fd = temporary.keeper = -1;
    if (at_path != AtPath::nothing && at_path != AtPath::other_file) return temporary;
  }
  return temporary;
}

bool take_old_file(int old, bool append, const TemporaryFile& temporary) {
  return take_metadata(old, temporary) && (!append || copy_content(old, temporary));
}
