// Linux: the lock file made, held with flock, renamed into place or rolled
// back. Every system call goes through the table of system_calls_linux.h.
#include "platform/lock_file_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/lock_name.h"
#include "platform/system_calls_linux.h"

AtPath what_is_at(const struct stat& opened, const std::filesystem::path& file) {
  struct stat named {};
  if (system_calls.lstat(file.c_str(), &named) != 0) {
    return errno == ENOENT ? AtPath::nothing : AtPath::unknown;
  }
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? AtPath::same_file
                                                                        : AtPath::other_file;
}

namespace {

bool may_not(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The try at a lock file that this run made just now: held once locked and
// still at its name. A run that found it there before it was locked may
// have taken it for a killed run's and removed it: then this run makes
// another.
LockTry lock_made(HeldLockFile& lock) {
  LockTry got = LockTry::failed;
  struct stat status {};
  if (system_calls.fstat(lock.fd, &status) != 0) {
    got = LockTry::failed;
  } else if (robust_flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    // Busy: a run that found it holds it for a moment and may remove it.
    got = errno == EWOULDBLOCK ? LockTry::busy : LockTry::failed;
  } else {
    const AtPath at_path = what_is_at(status, lock.path);
    if (at_path == AtPath::same_file) return LockTry::taken;
    if (at_path != AtPath::unknown) got = LockTry::again;
  }
  lock.error = errno;
  // A file that this run made and cannot lock is removed again, where its
  // name still holds it; one whose status cannot be learnt was made a moment
  // ago and has not been found by another run yet.
  if (got == LockTry::failed &&
      (status.st_ino == 0 || what_is_at(status, lock.path) == AtPath::same_file)) {
    (void)system_calls.unlink(lock.path.c_str());
  }
  (void)system_calls.close(lock.fd);
  lock.fd = -1;
  return got;
}

// The lock file that was there, open as fd (for writing where it may be,
// which NFS needs for an exclusive lock): a live run's is waited for, and a
// killed run's loses its name under its lock, so that the next try makes a
// fresh one. Its liveness is asked by an exclusive lock, or on NFS through a
// descriptor for reading (flock answers EBADF there) by a shared one, which
// a live holder's refuses too; a shared lock may not remove it, since
// another run may hold one as well.
LockTry clear_lock_left(int fd, bool writable, HeldLockFile& lock,
                        const std::filesystem::path& file) {
  struct stat status {};
  if (system_calls.fstat(fd, &status) != 0) return LockTry::failed;
  if (!S_ISREG(status.st_mode)) return LockTry::again;  // changed since the look at its name
  bool exclusive = robust_flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!exclusive) {
    if (errno == EWOULDBLOCK) return LockTry::busy;
    if (errno != EBADF || writable) return LockTry::failed;
    if (robust_flock(fd, LOCK_SH | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? LockTry::busy : LockTry::failed;
    }
  }
  const AtPath at_path = what_is_at(status, lock.path);
  if (at_path == AtPath::unknown) return LockTry::failed;
  if (at_path != AtPath::same_file) return LockTry::again;  // removed, or its holder's rename
  lock.error = EEXIST;
  if (what_is_at(status, file) == AtPath::same_file) {
    // The file itself. With one name the lock's name was answered from a
    // lookup that NFS had kept: its holder has renamed it into place since.
    // With two, a killed first write linked it into place and did not
    // remove the lock's name: the file stays, the name goes.
    if (status.st_nlink < 2) return LockTry::again;
  } else if (status.st_nlink != 1) {
    return LockTry::stale;  // a name of some other file
  }
  if (!exclusive) return LockTry::stale;
  if (system_calls.unlink(lock.path.c_str()) == 0) return LockTry::again;
  lock.error = errno;
  if (errno == ENOENT) return LockTry::again;
  return may_not(errno) || errno == EBUSY ? LockTry::stale : LockTry::failed;
}

// The try at a lock file that another run made: looked at by its name
// first, so that only a regular file is ever opened.
LockTry lock_left(HeldLockFile& lock, const std::filesystem::path& file) {
  const char* path = lock.path.c_str();
  struct stat named {};
  if (system_calls.lstat(path, &named) != 0) {
    lock.error = errno;
    return errno == ENOENT ? LockTry::again : LockTry::failed;
  }
  if (!S_ISREG(named.st_mode)) {
    // A link, a folder, a FIFO or a device: never opened, and never ours.
    lock.error = S_ISLNK(named.st_mode) ? ELOOP : S_ISDIR(named.st_mode) ? EISDIR : ENXIO;
    return LockTry::stale;
  }
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool writable = true;
  int fd = robust_open(path, O_RDWR | flags);
  if (fd < 0 && (may_not(errno) || errno == ETXTBSY)) {
    writable = false;
    fd = robust_open(path, O_RDONLY | flags);
  }
  if (fd < 0) {
    lock.error = errno;
    if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) {
      return LockTry::again;  // changed since the look at its name
    }
    // Another user's lock file, which this run may not even read: its
    // holder may live.
    return errno == EACCES || errno == EPERM ? LockTry::unreadable : LockTry::failed;
  }
  const LockTry got = clear_lock_left(fd, writable, lock, file);
  if (got != LockTry::stale && got != LockTry::again) lock.error = errno;
  (void)system_calls.close(fd);
  return got;
}

// One try for the lock file at lock.path.
LockTry try_lock_file(HeldLockFile& lock, const std::filesystem::path& file) {
  lock.fd =
      robust_open(lock.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock.fd >= 0) return lock_made(lock);
  lock.error = errno;
  if (errno != EEXIST) return LockTry::failed;
  return lock_left(lock, file);
}

}  // namespace

HeldLockFile take_lock_file(const std::filesystem::path& file,
                            const std::function<void(WaitNotice)>& notice_wait) {
  HeldLockFile lock;
  lock.path = lock_file_of(file);
  lock.wait = wait_for_lock([&] { return try_lock_file(lock, file); },
                            [](int milliseconds) { system_calls.sleep_ms(milliseconds); },
                            [] { return system_calls.now_ms(); }, notice_wait);
  return lock;
}

bool names_lock_file(const HeldLockFile& lock, const std::filesystem::path& path) {
  struct stat ours {};
  return system_calls.fstat(lock.fd, &ours) == 0 && what_is_at(ours, path) == AtPath::same_file;
}

namespace {

// What a failed call that puts a file only where none is came to.
CommitResult not_put(int error) {
  if (error == EEXIST) return commit_ended(CommitOutcome::file_exists, {CommitStep::rename, error});
  return failed_at(CommitStep::rename, error);
}

// What a rename came to.
CommitResult renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
  return system_calls.rename(from.c_str(), to.c_str()) == 0 ? done_step()
                                                            : failed_at(CommitStep::rename, errno);
}

// Renames the lock file to file, as commit_lock_file says, taking each
// call's answer as it comes; commit_lock_file looks at a failure.
CommitResult move_into_place(const HeldLockFile& lock, const std::filesystem::path& file,
                             bool replace) {
  const char* from = lock.path.c_str();
  if (replace) return renamed(lock.path, file);
  if (system_calls.rename_noreplace(from, file.c_str()) == 0) return done_step();
  if (errno != EINVAL && errno != ENOSYS) return not_put(errno);
  // A file system without the flag: a hard link is made only where no file
  // is, and the lock's name then goes.
  if (system_calls.link(from, file.c_str()) == 0) {
    (void)system_calls.unlink(from);
    return done_step();
  }
  if (!not_on_this_file_system(errno)) return not_put(errno);
  // Neither (FAT32 and exFAT through FUSE): the name is looked at last. Every
  // run of this program that writes the file holds the lock, so only some
  // other program could make the file in between.
  struct stat status {};
  if (system_calls.lstat(file.c_str(), &status) == 0) return not_put(EEXIST);
  if (errno != ENOENT) return failed_at(CommitStep::rename, errno);
  return renamed(lock.path, file);
}

}  // namespace

CommitResult commit_lock_file(const HeldLockFile& lock, const std::filesystem::path& file,
                              bool replace) {
  CommitResult moved = move_into_place(lock, file, replace);
  // NFS may answer a failure for a rename or a link that it carried out
  // (rename(2), link(2)): the file's name then holds the lock's own file,
  // and a link leaves the lock's name as its second name, which goes.
  if (moved.outcome != CommitOutcome::done && names_lock_file(lock, file)) {
    if (names_lock_file(lock, lock.path)) (void)system_calls.unlink(lock.path.c_str());
    moved = done_step();
  }
  if (moved.outcome == CommitOutcome::done) (void)system_calls.close(lock.fd);
  return moved;
}

void rollback_lock_file(const HeldLockFile& lock, const std::filesystem::path& file) {
  // No other run changes the lock's name while the lock is held. A rename
  // that answered a failure may have made the lock file the file itself,
  // which the look keeps.
  if (names_lock_file(lock, lock.path) && !names_lock_file(lock, file)) {
    (void)system_calls.unlink(lock.path.c_str());
  }
  (void)system_calls.close(lock.fd);
}
