// The stand-ins for the Linux system calls that the seam tests share: an
// entry made to fail or refuse as the system documents, a FAT32 folder
// through FUSE, flock as on NFS, a lock file that may not be opened or
// removed, a call that answers a failure for what it did, and the fixture
// that puts the table back after each test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lock_wait_cases.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "platform/system_calls_linux.h"
#include "temp_folder.h"

// How many more calls of a replaced entry fail, and with which error.
inline int failures_left = 0;
inline int failure_error = 0;

inline bool fail_now() {
  if (failures_left <= 0) return false;
  --failures_left;
  errno = failure_error;
  return true;
}

// Makes the table's entry fail while failures are left, and otherwise make
// the real call.
template <auto entry>
inline void make_failing() {
  system_calls.*entry = [](auto... arguments) {
    using Result = decltype((real_system_calls.*entry)(arguments...));
    return fail_now() ? Result{-1} : (real_system_calls.*entry)(arguments...);
  };
}

// Makes the table's entry refuse every call with error, as a system that
// cannot make the call answers.
template <auto entry, int error>
inline void make_refusing() {
  system_calls.*entry = [](auto... /*arguments*/) {
    errno = error;
    return -1;
  };
}

// The entries that a case names, each made failing by its own installer.
struct FailingEntry {
  const char* call;
  void (*install)();
};
inline const FailingEntry failing_entries[] = {
    {"open", make_failing<&SystemCalls::open>},
    {"read", make_failing<&SystemCalls::read>},
    {"write", make_failing<&SystemCalls::write>},
    {"fsync", make_failing<&SystemCalls::fsync>},
    {"flock", make_failing<&SystemCalls::flock>},
    {"fstat", make_failing<&SystemCalls::fstat>},
    {"lstat", make_failing<&SystemCalls::lstat>},
    {"rename_noreplace", make_failing<&SystemCalls::rename_noreplace>},
    {"getdents64", make_failing<&SystemCalls::getdents64>},
    {"close", make_failing<&SystemCalls::close>},
};

inline void make_failing(const std::string& call) {
  for (const FailingEntry& entry : failing_entries) {
    if (call == entry.call) return entry.install();
  }
  ADD_FAILURE() << "no failing entry for " << call;
}

// Puts every entry back after each test, whatever it replaced.
class SeamLinux : public TempFolder {
 protected:
  // The waits read a clock that only the faked sleeps and tries move on.
  void SetUp() override {
    TempFolder::SetUp();
    fake_now_ms = 0;
    system_calls.now_ms = [] { return fake_now_ms; };
  }
  void TearDown() override {
    system_calls = real_system_calls;
    failures_left = 0;
    TempFolder::TearDown();
  }

  void fail(int count, int error) {
    failures_left = count;
    failure_error = error;
  }

  std::string report() const { return read(folder / "VYSLEDOK.TXT"); }

  // The report as a run finds it: none for a first write, else "old\n".
  void start_with(CommitMode mode) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
  }

  // The report's new content, "new\n", committed in mode.
  CommitResult commit(CommitMode mode, const std::function<void(WaitNotice)>& notice = {}) {
    return commit_file("new\n", folder / "VYSLEDOK.TXT", mode, notice);
  }
};

// A folder on FAT32 or exFAT through FUSE, as the system answers there: no
// RENAME_NOREPLACE, no hard links, no modes, no owners.
inline void as_on_fat() {
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  make_refusing<&SystemCalls::link, EPERM>();
  make_refusing<&SystemCalls::fchmod, ENOSYS>();
  make_refusing<&SystemCalls::fchown, ENOSYS>();
}

// flock on NFS, as flock(2) says: emulated by a byte-range lock, which
// needs a descriptor open for writing.
inline int flock_as_on_nfs(int fd, int operation) {
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if ((operation & (LOCK_EX | LOCK_SH)) != 0 && access == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return real_system_calls.flock(fd, operation);
}

// A lock file that this run may not open for writing (read-only, another
// user's, on a read-only medium) or not even for reading, and whose name may
// not go (a sticky or read-only folder, a read-only medium), as the system
// answers for it.
struct LockRefusals {
  int open_for_writing = 0;
  bool readable = true;
  int unlink = 0;
};
inline LockRefusals lock_refusals;

inline bool is_lock_path(const char* path) {
  return is_lock_name(std::filesystem::path(path).filename().string());
}

inline void refuse_at_the_lock() {
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const int refusal = lock_refusals.open_for_writing;
    if (refusal != 0 && is_lock_path(path) && (flags & O_CREAT) == 0 &&
        (writing || !lock_refusals.readable)) {
      errno = refusal;
      return -1;
    }
    return real_system_calls.open(path, flags, mode);
  };
  system_calls.unlink = [](const char* path) {
    if (lock_refusals.unlink != 0 && is_lock_path(path)) {
      errno = lock_refusals.unlink;
      return -1;
    }
    return real_system_calls.unlink(path);
  };
}

// A call that NFS answers as failed after it was carried out (rename(2),
// link(2)): each one's effect is made and then a failure answered.
inline bool answer_failure_after_the_call = false;

inline int answered_failed(int done, int error) {
  if (done != 0 || !answer_failure_after_the_call) return done;
  answer_failure_after_the_call = false;
  errno = error;
  return -1;
}
