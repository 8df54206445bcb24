// Linux: files replaced by rename(2) under flock(2), and new files linked
// into place from unnamed ones (O_TMPFILE). Every system call goes through
// the table of system_calls_linux.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/system_calls_linux.h"
#include "platform/temporary_file_linux.h"

namespace {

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
CommitOutcome rename_into_free_name(const std::filesystem::path& temporary,
                                    const std::filesystem::path& file,
                                    const std::function<void()>& notice_wait) {
  const int folder = robust_open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return CommitOutcome::failed;
  CommitOutcome outcome = CommitOutcome::failed;
  if (lock_waiting(folder, notice_wait)) {
    struct stat status {};
    if (system_calls.lstat(file.c_str(), &status) == 0) {
      outcome = CommitOutcome::file_exists;
    } else if (errno == ENOENT && system_calls.rename(temporary.c_str(), file.c_str()) == 0) {
      outcome = CommitOutcome::done;
    }
  }
  (void)system_calls.close(folder);  // releases the lock
  return outcome;
}

// What a failed call that puts a file only where none is came to.
CommitOutcome not_put(int error) {
  return error == EEXIST ? CommitOutcome::file_exists : CommitOutcome::failed;
}

// Renames temporary to file. With replace it takes the place of a file that
// is there; without, it is put in place only where no file is yet.
CommitOutcome move_into_place(const std::filesystem::path& temporary,
                              const std::filesystem::path& file, bool replace,
                              const std::function<void()>& notice_wait) {
  if (replace) {
    return system_calls.rename(temporary.c_str(), file.c_str()) == 0 ? CommitOutcome::done
                                                                     : CommitOutcome::failed;
  }
  if (system_calls.rename_noreplace(temporary.c_str(), file.c_str()) == 0) {
    return CommitOutcome::done;
  }
  if (errno != EINVAL && errno != ENOSYS) return not_put(errno);
  // A file system without the flag: a hard link is made only where no file is.
  if (system_calls.link(temporary.c_str(), file.c_str()) == 0) {
    (void)system_calls.unlink(temporary.c_str());
    return CommitOutcome::done;
  }
  if (!not_on_this_file_system(errno)) return not_put(errno);
  return rename_into_free_name(temporary, file, notice_wait);
}

// A file where none is yet, written unnamed in its folder and given its name
// once it is whole. No other run can meet it half written or take it for a
// killed run's, and a killed run leaves nothing behind, so it needs neither
// a lock nor a name of its own until the end. No outcome, and nothing done,
// where the file system makes no unnamed files. A file system that makes
// unnamed files but gives them no name (no hard links) counts as one
// without them.
std::optional<CommitOutcome> link_new_file(const std::string& data,
                                           const std::filesystem::path& file) {
  const int fd = robust_open(folder_of(file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EISDIR from a kernel that predates unnamed files, EOPNOTSUPP from a
    // file system without them.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return CommitOutcome::failed;
  }
  // As for a named temporary file: fd is flushed and closed, and so reports
  // any late write error, before the file gets its name through the
  // duplicate.
  const int keeper = system_calls.duplicate(fd);
  bool written = keeper >= 0 && robust_write_all(fd, data.data(), data.size());
  written = written && robust_fsync(fd) == 0;
  written = system_calls.close(fd) == 0 && written;
  std::optional<CommitOutcome> outcome = CommitOutcome::failed;
  if (written && system_calls.link_descriptor(keeper, file.c_str()) == 0) {
    outcome = CommitOutcome::done;
  } else if (written && errno == EEXIST) {
    outcome = CommitOutcome::file_exists;  // another run wrote it since
  } else if (written && not_on_this_file_system(errno)) {
    outcome = std::nullopt;  // the unnamed file goes with its last descriptor
  }
  if (keeper >= 0) (void)system_calls.close(keeper);
  return outcome;
}

// The whole new content in a temporary file of its own name, locked, renamed
// into place; old is the file there now, open and locked, or -1.
CommitOutcome commit_through_temporary(const std::string& data, const std::filesystem::path& file,
                                       int old, CommitMode mode,
                                       const std::function<void()>& notice_wait) {
  // Private until it has the old file's bits, before any content.
  const TemporaryFile temporary = create_temporary(folder_of(file), old >= 0 ? 0600 : 0666);
  bool written = temporary.fd >= 0;
  if (written && old >= 0) written = take_old_file(old, mode == CommitMode::append, temporary);
  written = written && robust_write_all(temporary.fd, data.data(), data.size());
  // The new content is on the disk before it has the name.
  written = written && robust_fsync(temporary.fd) == 0;
  if (temporary.fd >= 0) written = system_calls.close(temporary.fd) == 0 && written;

  const CommitOutcome outcome = written
                                    ? move_into_place(temporary.path, file, old >= 0, notice_wait)
                                    : CommitOutcome::failed;
  if (outcome != CommitOutcome::done && temporary.keeper >= 0) {
    (void)system_calls.unlink(temporary.path.c_str());
  }
  if (temporary.keeper >= 0) (void)system_calls.close(temporary.keeper);
  return outcome;
}

// The file at the path, open and locked, for a replace or an append: fd is
// -1 where no file is, and stop is set when the attempt ends here.
struct OldFile {
  int fd = -1;
  std::optional<CommitTry> stop;
};

OldFile lock_old_file(const std::filesystem::path& file, CommitMode mode,
                      const std::function<void()>& notice_wait) {
  OldFile old;
  constexpr CommitTry failed{CommitOutcome::failed, false};
  old.fd = robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file the user may write but not read can still be replaced.
  bool writable = false;
  if (old.fd < 0 && errno == EACCES && mode == CommitMode::replace) {
    old.fd = robust_open(file.c_str(), O_WRONLY | O_CLOEXEC);
    writable = old.fd >= 0;
  }
  if (old.fd < 0) {
    if (errno != ENOENT) old.stop = failed;
    return old;
  }
  // Another run may have replaced the file while this one waited.
  AtPath at_path = AtPath::unknown;
  if (lock_waiting(old.fd, notice_wait)) at_path = what_is_at(old.fd, file);
  if (at_path != AtPath::same_file) {
    old.stop = CommitTry{CommitOutcome::failed,
                         at_path == AtPath::other_file || at_path == AtPath::nothing};
  } else if (!writable) {
    // Renaming needs only the folder's permission; the file's own must allow
    // the write too. It is asked as the write itself would ask it, by an
    // open for writing that changes nothing: a network share may answer
    // access(2) otherwise.
    const int probe = robust_open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0) (void)system_calls.close(probe);
    if (probe < 0) old.stop = failed;
  }
  if (old.stop) {
    (void)system_calls.close(old.fd);
    old.fd = -1;
  }
  return old;
}

}  // namespace

CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void()>& notice_wait) {
  remove_stale_temporaries(folder_of(file));
  // A first write needs no look at the path: a file that appeared since it
  // was found missing stops the final link or rename all the same.
  OldFile old;
  if (mode != CommitMode::create) old = lock_old_file(file, mode, notice_wait);
  if (old.stop) return *old.stop;

  std::optional<CommitOutcome> outcome;
  if (old.fd < 0) outcome = link_new_file(data, file);
  if (!outcome) outcome = commit_through_temporary(data, file, old.fd, mode, notice_wait);
  if (old.fd >= 0) (void)system_calls.close(old.fd);  // releases the lock
  // A file appeared where none was: it is met again, under its lock.
  return CommitTry{*outcome, *outcome == CommitOutcome::file_exists && mode != CommitMode::create};
}

void restore_lost_report(const std::filesystem::path& /*report*/) {
  // No version made backups on Linux.
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  const int fd = robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 && robust_flock(fd, LOCK_EX) == 0;
}
