// Linux: the sweep of the lock files that killed runs left, through the
// table of system_calls_linux.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/lock_file_linux.h"
#include "platform/lock_name.h"
#include "platform/lock_sweep.h"
#include "platform/system_calls_linux.h"

void remove_stale_lock_files(const std::filesystem::path& own_lock) {
  const std::filesystem::path folder = folder_of(own_lock);
  const std::string own = own_lock.filename().string();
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
      if (!is_lock_name(entry->d_name) || own == entry->d_name) continue;
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      const int fd = robust_openat(directory, entry->d_name,
                                   O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      const std::filesystem::path path = folder / entry->d_name;
      struct stat status {};
      if (system_calls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
          robust_flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          what_is_at(status, path) == AtPath::same_file) {
        (void)system_calls.unlink(path.c_str());
      }
      (void)system_calls.close(fd);
    }
  }
  (void)system_calls.close(directory);
}
