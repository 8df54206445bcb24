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
#include "platform/system_calls_linux.h"

namespace {

// The file at the path under the lock, open at its start for a replace or
// an append: fd is -1 where no file is, and stop is set when the attempt
// ends here.
struct OldFile {
  int fd = -1;
  std::optional<StepOutcome> stop;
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

// What a failed call that puts a file only where none is came to.
StepOutcome not_put(int error) {
  if (error == EEXIST) return StepOutcome{CommitOutcome::file_exists, {CommitStep::rename, error}};
  return failed_at(CommitStep::rename, error);
}

// What a rename came to.
StepOutcome renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
  return system_calls.rename(from.c_str(), to.c_str()) == 0 ? done_step()
                                                            : failed_at(CommitStep::rename, errno);
}

// Renames the lock file to file. With replace it takes the place of the
// file there; without, it is put in place only where no file is, so that a
// file that another program made meanwhile stays.
StepOutcome move_into_place(const std::filesystem::path& lock, const std::filesystem::path& file,
                            bool replace) {
  if (replace) return renamed(lock, file);
  if (system_calls.rename_noreplace(lock.c_str(), file.c_str()) == 0) return done_step();
  if (errno != EINVAL && errno != ENOSYS) return not_put(errno);
  // A file system without the flag: a hard link is made only where no file is.
  if (system_calls.link(lock.c_str(), file.c_str()) == 0) {
    (void)system_calls.unlink(lock.c_str());
    return done_step();
  }
  if (!not_on_this_file_system(errno)) return not_put(errno);
  // Neither (FAT32 and exFAT through FUSE): the name is looked at last. Every
  // run of this program that writes the file holds the lock, so only some
  // other program could make the file in between.
  struct stat status {};
  if (system_calls.lstat(file.c_str(), &status) == 0) return not_put(EEXIST);
  if (errno != ENOENT) return failed_at(CommitStep::rename, errno);
  return renamed(lock, file);
}

// The whole new content in the lock file, flushed, renamed into place; old
// is the file there now, open, or -1, and is closed here before the rename:
// NFS keeps a replaced file that is still open as a .nfs file beside it. The
// lock file stays open until the end, since on NFS closing a descriptor of
// it would let the lock go.
StepOutcome write_through_lock_file(const std::string& data, const std::filesystem::path& file,
                                    const TakenLock& lock, int old, CommitMode mode) {
  const bool taken = old >= 0 ? take_old_file(old, mode == CommitMode::append, lock)
                              : lock.fresh || give_new_file_mode(lock);
  const int take_error = errno;
  if (old >= 0) (void)system_calls.close(old);
  if (!taken) return failed_at(CommitStep::old_file, take_error);
  if (!robust_write_all(lock.fd, data.data(), data.size())) {
    return failed_at(CommitStep::write, errno);
  }
  // The new content is on the disk before it has the name.
  if (robust_fsync(lock.fd) != 0) return failed_at(CommitStep::flush, errno);
  return move_into_place(lock.path, file, old >= 0);
}

}  // namespace

CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void(WaitNotice)>& notice_wait) {
  const TakenLock lock = take_lock_file(file, notice_wait);
  if (const std::optional<CommitTry> stop = unless_taken(lock)) return *stop;
  remove_stale_lock_files(folder_of(file), lock.path.filename().string());

  // Under the lock the file at the path stays as it is found, since every
  // change of it by this program holds the lock. A first write needs no
  // look: a file that appeared since it was found missing stops the rename.
  OldFile old;
  if (mode != CommitMode::create) old = open_old(file, mode);
  StepOutcome result =
      old.stop ? *old.stop : write_through_lock_file(data, file, lock, old.fd, mode);
  const bool named = result.outcome == CommitOutcome::done;
  if (!release_lock_file(lock, named) && named) result = failed_at(CommitStep::close, errno);
  return attempt_ended(result, mode);
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  // Let go as a run that ends lets go; a killed holder leaves it behind.
  static TakenLock held;
  held = take_lock_file(file, {});
  return held.wait == LockWait::taken &&
         std::atexit([] { (void)release_lock_file(held, false); }) == 0;
}
