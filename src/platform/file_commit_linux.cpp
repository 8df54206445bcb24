// Linux: files replaced by rename(2) under flock(2), and new files linked
// into place from unnamed ones (O_TMPFILE). Every system call goes through
// the table of system_calls_linux.h.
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
#include <functional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/system_calls_linux.h"
#include "platform/temporary_name.h"

namespace {

// What the path names now, compared with an open file.
enum class AtPath { same_file, other_file, nothing, unknown };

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

// True when fd is still the file that the path names.
bool still_at(int fd, const std::filesystem::path& file) {
  return what_is_at(fd, file) == AtPath::same_file;
}

// A writer holds the lock on its temporary file for as long as it lives, so a
// file whose lock can be had was left by a killed run. Every write sweeps,
// whatever its mode, so that no killed run's file stays for long.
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

// A temporary file: written through fd, and kept by the lock on keeper, a
// duplicate of fd, so that closing fd reports any late write error while the
// file is still ours.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  int keeper = -1;
};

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

// Creates a temporary file in folder, locked. mode is 0600 for a file that
// gets the old one's bits later, or 0666 (less the umask) for the bits of a
// new file from the start. Only a name that is taken, or a file that vanished
// before it was locked (another run's sweep took it for a stale one), earns
// another name; any other failure removes the file made and fails.
bool create_temporary(const std::filesystem::path& folder, mode_t mode, TemporaryFile& temporary) {
  static std::uint64_t state = temporary_name_seed();
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary.path = folder / next_temporary_name(state);
    temporary.fd = robust_open(temporary.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temporary.fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // A duplicate shares the open file and so its lock: closing fd still
    // reports its own errors, and the lock stays.
    temporary.keeper = system_calls.duplicate(temporary.fd);
    AtPath at_path = AtPath::unknown;
    if (temporary.keeper >= 0 && robust_flock(temporary.keeper, LOCK_EX) == 0) {
      at_path = what_is_at(temporary.keeper, temporary.path);
      if (at_path == AtPath::same_file) return true;
    }
    // Ours unless another file took the name after ours vanished.
    if (at_path != AtPath::nothing && at_path != AtPath::other_file) {
      (void)system_calls.unlink(temporary.path.c_str());
    }
    if (temporary.keeper >= 0) (void)system_calls.close(temporary.keeper);
    (void)system_calls.close(temporary.fd);
    temporary.fd = temporary.keeper = -1;
    if (at_path != AtPath::nothing && at_path != AtPath::other_file) return false;
  }
  return false;
}

// The errors of a call that the file system cannot make at all (FAT32 and
// exFAT through FUSE, some network shares): no modes, owners or hard links.
// The file then keeps what that file system can keep, or takes another way.
bool not_on_this_file_system(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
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

// Takes fd's lock, waiting for another writer that holds it as long as it
// takes.
bool lock_waiting(int fd, const std::function<void()>& notice_wait) {
  return wait_for_lock(
      [fd] {
        if (robust_flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::taken;
        return errno == EWOULDBLOCK ? LockTry::busy : LockTry::failed;
      },
      [](int milliseconds) { system_calls.sleep_ms(milliseconds); }, notice_wait);
}

// Where the file system has neither RENAME_NOREPLACE nor hard links, a file
// is put where none is under the lock of its folder, which every such write
// takes: the name is free while the lock is held, since only these writes
// make it. A write to a file that is there makes no name and needs no such
// lock.
bool rename_into_free_name(const std::filesystem::path& temporary,
                           const std::filesystem::path& file,
                           const std::function<void()>& notice_wait, CommitOutcome& outcome) {
  const int folder = robust_open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool moved = false;
  if (lock_waiting(folder, notice_wait)) {
    struct stat status {};
    if (system_calls.lstat(file.c_str(), &status) == 0) {
      outcome = CommitOutcome::file_exists;
    } else if (errno == ENOENT) {
      moved = system_calls.rename(temporary.c_str(), file.c_str()) == 0;
    }
  }
  (void)system_calls.close(folder);  // releases the lock
  return moved;
}

// Renames temporary to file. With replace it takes the place of a file that
// is there; without, it is put in place only where no file is yet.
bool move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& file,
                     bool replace, const std::function<void()>& notice_wait,
                     CommitOutcome& outcome) {
  if (replace) return system_calls.rename(temporary.c_str(), file.c_str()) == 0;
  if (system_calls.rename_noreplace(temporary.c_str(), file.c_str()) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    if (errno == EEXIST) outcome = CommitOutcome::file_exists;
    return false;
  }
  // A file system without the flag: a hard link is made only where no file is.
  if (system_calls.link(temporary.c_str(), file.c_str()) == 0) {
    (void)system_calls.unlink(temporary.c_str());
    return true;
  }
  if (errno == EEXIST) outcome = CommitOutcome::file_exists;
  if (!not_on_this_file_system(errno)) return false;
  return rename_into_free_name(temporary, file, notice_wait, outcome);
}

// A file where none is yet, written unnamed in its folder and given its name
// once it is whole. No other run can meet it half written or take it for a
// killed run's, and a killed run leaves nothing behind, so it needs neither
// a lock nor a name of its own until the end. Returns false, having done
// nothing, where the file system makes no unnamed files; otherwise outcome
// says how it went. A file system that makes unnamed files but gives them
// no name (no hard links) counts as one without them.
bool link_new_file(const std::string& data, const std::filesystem::path& file,
                   CommitOutcome& outcome) {
  outcome = CommitOutcome::failed;
  const int fd = robust_open(folder_of(file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EISDIR from a kernel that predates unnamed files, EOPNOTSUPP from a
    // file system without them.
    return errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL;
  }
  // As for a named temporary file: fd is flushed and closed, and so reports
  // any late write error, before the file gets its name through the
  // duplicate.
  const int keeper = system_calls.duplicate(fd);
  bool written = keeper >= 0 && robust_write_all(fd, data.data(), data.size());
  written = written && robust_fsync(fd) == 0;
  written = system_calls.close(fd) == 0 && written;
  bool tried = true;
  if (written && system_calls.link_descriptor(keeper, file.c_str()) == 0) {
    outcome = CommitOutcome::done;
  } else if (written && errno == EEXIST) {
    outcome = CommitOutcome::file_exists;  // another run wrote it since
  } else if (written && not_on_this_file_system(errno)) {
    tried = false;  // the unnamed file goes with its last descriptor
  }
  if (keeper >= 0) (void)system_calls.close(keeper);
  return tried;
}

// The whole new content in a temporary file of its own name, locked, renamed
// into place; old is the file there now, open and locked, or -1.
CommitOutcome commit_through_temporary(const std::string& data, const std::filesystem::path& file,
                                       int old, CommitMode mode,
                                       const std::function<void()>& notice_wait) {
  const std::filesystem::path folder = folder_of(file);
  TemporaryFile temporary;
  // Private until it has the old file's bits, before any content.
  bool written = create_temporary(folder, old >= 0 ? 0600 : 0666, temporary);
  if (written && old >= 0) written = take_metadata(old, temporary);
  if (written && old >= 0 && mode == CommitMode::append) written = copy_content(old, temporary);
  written = written && robust_write_all(temporary.fd, data.data(), data.size());
  // The new content is on the disk before it has the name.
  written = written && robust_fsync(temporary.fd) == 0;
  if (temporary.fd >= 0) written = system_calls.close(temporary.fd) == 0 && written;

  CommitOutcome outcome = CommitOutcome::failed;
  if (written && move_into_place(temporary.path, file, old >= 0, notice_wait, outcome)) {
    outcome = CommitOutcome::done;
  } else if (temporary.keeper >= 0) {
    (void)system_calls.unlink(temporary.path.c_str());
  }
  if (temporary.keeper >= 0) (void)system_calls.close(temporary.keeper);
  return outcome;
}

}  // namespace

CommitOutcome commit_once(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, const std::function<void()>& notice_wait, bool& again) {
  again = false;
  remove_stale_temporaries(folder_of(file));
  // A first write needs no look at the path: a file that appeared since it
  // was found missing stops the final link or rename all the same.
  int old = -1;
  bool writable = false;
  if (mode != CommitMode::create) {
    old = robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A file the user may write but not read can still be replaced.
    if (old < 0 && errno == EACCES && mode == CommitMode::replace) {
      old = robust_open(file.c_str(), O_WRONLY | O_CLOEXEC);
      writable = old >= 0;
    }
    if (old < 0 && errno != ENOENT) return CommitOutcome::failed;
  }
  if (old >= 0) {
    // Another run may have replaced the file while this one waited.
    if (!lock_waiting(old, notice_wait)) {
      (void)system_calls.close(old);
      return CommitOutcome::failed;
    }
    const AtPath at_path = what_is_at(old, file);
    if (at_path != AtPath::same_file) {
      (void)system_calls.close(old);
      again = at_path != AtPath::unknown;
      return CommitOutcome::failed;
    }
    // Renaming needs only the folder's permission; the file's own must allow
    // the write too. It is asked as the write itself would ask it, by an
    // open for writing that changes nothing: a network share may answer
    // access(2) otherwise.
    if (!writable) {
      const int probe = robust_open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (probe >= 0) (void)system_calls.close(probe);
      if (probe < 0) {
        (void)system_calls.close(old);
        return CommitOutcome::failed;
      }
    }
  }

  CommitOutcome outcome = CommitOutcome::failed;
  if (old >= 0 || !link_new_file(data, file, outcome)) {
    outcome = commit_through_temporary(data, file, old, mode, notice_wait);
  }
  if (old >= 0) (void)system_calls.close(old);  // releases the lock
  // A file appeared where none was: it is met again, under its lock.
  if (outcome == CommitOutcome::file_exists && mode != CommitMode::create) again = true;
  return outcome;
}

void restore_lost_report(const std::filesystem::path& /*report*/) {
  // No version made backups on Linux.
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  const int fd = robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 && robust_flock(fd, LOCK_EX) == 0;
}
