// Linux: a file's new content is written into its lock file, held with
// flock, and renamed into place. Every system call goes through the table of
// system_calls_linux.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_file_linux.h"
#include "platform/lock_sweep.h"
#include "platform/old_file_linux.h"
#include "platform/system_calls_linux.h"

namespace {

// The file at the path under the lock, open at its start for a replace or
// an append: fd is -1 where no file is, and stop is set when the attempt
// ends here.
struct OldFile {
  int fd = -1;
  std::optional<CommitResult> stop;
};

OldFile open_old(const std::filesystem::path& file, CommitMode mode) {
  OldFile old;
  old.fd = robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file the user may write but not read can still be replaced.
  bool writable = false;
  if (old.fd < 0 && errno == EACCES && mode == CommitMode::replace) {
    old.fd = robust_open(file.c_str(), O_WRONLY | O_CLOEXEC);
    writable = old.fd >= 0;
  }
  if (old.fd < 0) {
    if (errno != ENOENT) old.stop = failed_at(CommitStep::old_file, errno);
    return old;
  }
  if (!writable) {
    // Renaming needs only the folder's permission; the file's own must allow
    // the write too. It is asked as the write itself would ask it, by an
    // open for writing that changes nothing: a network share may answer
    // access(2) otherwise.
    const int probe = robust_open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0) {
      (void)system_calls.close(probe);
    } else {
      old.stop = failed_at(CommitStep::old_file, errno);
      (void)system_calls.close(old.fd);
      old.fd = -1;
    }
  }
  return old;
}

// The whole new content in the lock file, its bits, flushed, renamed into
// place; old is the file there now, open, or -1, and is closed here before
// the rename: NFS keeps a replaced file that is still open as a .nfs file
// beside it. The lock file stays open until the rename, since on NFS
// closing a descriptor of it would let the lock go.
CommitResult write_through_lock_file(const std::string& data, const std::filesystem::path& file,
                                     const HeldLockFile& lock, int old, CommitMode mode) {
  mode_t bits = 0;
  const bool taken = old >= 0 ? take_old_file(old, mode == CommitMode::append, lock, bits)
                              : (bits = new_file_bits(), true);
  const int take_error = errno;
  if (old >= 0) (void)system_calls.close(old);
  if (!taken) return failed_at(CommitStep::old_file, take_error);
  if (!robust_write_all(lock.fd, data.data(), data.size())) {
    return failed_at(CommitStep::write, errno);
  }
  if (!open_to_readers(lock, bits)) return failed_at(CommitStep::old_file, errno);
  // The new content is on the disk before it has the name.
  if (robust_fsync(lock.fd) != 0) return failed_at(CommitStep::flush, errno);
  return commit_lock_file(lock, file, old >= 0);
}

}  // namespace

CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void(WaitNotice)>& notice_wait) {
  const HeldLockFile lock = take_lock_file(file, notice_wait);
  if (const std::optional<CommitTry> stop = unless_taken(lock)) return *stop;
  remove_stale_lock_files(lock.path);

  // Under the lock the file at the path stays as it is found, since every
  // change of it by this program holds the lock. A first write needs no
  // look: a file that appeared since it was found missing stops the rename.
  OldFile old;
  if (mode != CommitMode::create) old = open_old(file, mode);
  const CommitResult result =
      old.stop ? *old.stop : write_through_lock_file(data, file, lock, old.fd, mode);
  if (result.outcome != CommitOutcome::done) rollback_lock_file(lock, file);
  return attempt_ended(result, mode);
}
