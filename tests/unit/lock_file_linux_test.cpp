// The lock file on Linux, through the table of system calls: made afresh
// and held while a live run lives, waited for by the clock, a killed run's
// removed under its lock or named where it may not go, never written into
// where it is the report or a link, and asked as NFS can answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input_file.h"
#include "lock_cases.h"
#include "lock_wait_cases.h"
#include "output_file.h"
#include "pieces.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "stand_ins_linux.h"
#include "temp_folder.h"

namespace {

class LockFileLinux : public SeamLinux {};

TEST_F(LockFileLinux, ALockFileThatCannotBeMadeOrLockedIsRemovedAtOnceAndNotTriedAgain) {
  static int created = 0;
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) ++created;
    return real_system_calls.open(path, flags, mode);
  };
  struct Case {
    const char* call;
    int error;
  };
  for (const Case c : {Case{"flock", ENOLCK}, Case{"flock", EOPNOTSUPP}, Case{"fstat", EIO}}) {
    for (const bool there_before : {false, true}) {
      system_calls.flock = real_system_calls.flock;
      system_calls.fstat = real_system_calls.fstat;
      make_failing(c.call);
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (there_before) put(folder / "VYSLEDOK.TXT", "old\n");
      created = 0;
      fail(1000, c.error);
      const CommitMode mode = there_before ? CommitMode::replace : CommitMode::create;
      EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed) << c.call << there_before;
      EXPECT_EQ(created, 1) << c.call << there_before;
      EXPECT_EQ(names(), there_before ? std::vector<std::string>{"VYSLEDOK.TXT"}
                                      : std::vector<std::string>{})
          << c.call << there_before;
      if (there_before) {
        EXPECT_EQ(report(), "old\n") << c.call;
      }
    }
  }
}

TEST_F(LockFileLinux, ALinkAtTheLockFilesNameIsNeverFollowedAndNamedToTheUser) {
  // Someone puts a link to another file at the lock file's name, before the
  // run or while it locks: the run writes nothing through it, changes
  // neither, and names the link for the user to remove.
  static std::filesystem::path victim;
  static std::filesystem::path lock;
  victim = folder / "victim.txt";
  lock = folder / lock_name_for("VYSLEDOK.TXT");
  for (const bool while_locking : {false, true}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      system_calls = real_system_calls;
      std::filesystem::remove(lock);
      start_with(mode);
      put(victim, "not to be touched\n");
      if (while_locking) {
        system_calls.flock = [](int fd, int operation) {
          system_calls.flock = real_system_calls.flock;
          std::filesystem::remove(lock);
          std::filesystem::create_symlink(victim, lock);
          return real_system_calls.flock(fd, operation);
        };
      } else {
        std::filesystem::create_symlink(victim, lock);
      }
      const CommitResult result = commit(mode);
      EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << while_locking;
      EXPECT_EQ(result.stale_lock, lock) << while_locking;
      EXPECT_EQ(read(victim), "not to be touched\n") << while_locking;
      EXPECT_TRUE(std::filesystem::is_symlink(lock)) << while_locking;
      if (mode != CommitMode::create) {
        EXPECT_EQ(report(), "old\n");
      }
    }
  }
}

TEST_F(LockFileLinux, ALockHeldElsewhereIsWaitedForAndTheUserToldOnceOfEachWait) {
  // Another run holds the lock for a number of tries, each of a given
  // length and 20 ms apart: the run waits, says once why from about a second
  // of waiting on, once what to do from about half a minute on, by the
  // clock and not by the count of tries, and then writes.
  static int sleeps;
  static long long try_ms;
  system_calls.sleep_ms = [](int milliseconds) {
    ++sleeps;
    fake_now_ms += milliseconds;
  };
  system_calls.flock = [](int fd, int operation) {
    if ((operation & LOCK_NB) != 0 && (operation & LOCK_EX) != 0 && fail_now()) {
      fake_now_ms += try_ms;
      return -1;
    }
    return real_system_calls.flock(fd, operation);
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    for (const LockWaitCase& c : lock_wait_cases()) {
      start_with(mode);
      sleeps = 0;
      try_ms = c.try_ms;
      fail(c.busy_tries, EWOULDBLOCK);
      fake_now_ms = 0;
      ToldNotices told;
      EXPECT_EQ(commit(mode, told.recorder()).outcome, CommitOutcome::done);
      expect_told_as_in(c, told);
      EXPECT_EQ(report(), mode == CommitMode::append ? "old\nnew\n" : "new\n");
      EXPECT_EQ(sleeps, c.busy_tries);
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

TEST_F(LockFileLinux, EveryModeWorksWhereFlockNeedsADescriptorOpenForWriting) {
  system_calls.flock = flock_as_on_nfs;
  // A killed run's lock beside another report, which the sweep must take too.
  put(folder / lock_name_for("novy.txt"), "half a report");
  struct Case {
    CommitMode mode;
    bool there_before;
    const char* content;
  };
  for (const Case c :
       {Case{CommitMode::create, false, "new\n"}, Case{CommitMode::replace, true, "new\n"},
        Case{CommitMode::append, true, "old\nnew\n"}, Case{CommitMode::append, false, "new\n"}}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (c.there_before) put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit(c.mode).outcome, CommitOutcome::done) << static_cast<int>(c.mode);
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(LockFileLinux, AKilledRunsLockGoesUnderItsLockOrIsNamedWhenItMayNot) {
  // No run holds the lock file. One that may be read is locked and loses
  // its name, whatever its bits or owner, and the report gets a fresh lock
  // file; one whose name may not go ends the run at once, naming it; one
  // that may not even be read might be a live run's of another user, so it
  // is waited for half a minute, and then named.
  static int sleeps;
  system_calls.sleep_ms = [](int milliseconds) {
    ++sleeps;
    fake_now_ms += milliseconds;
  };
  refuse_at_the_lock();
  struct Case {
    LockRefusals refusals;
    CommitOutcome outcome;
    bool waited;  // half a minute, told why
  };
  const std::filesystem::path lock = folder / lock_name_for("VYSLEDOK.TXT");
  for (const Case c : {Case{{EACCES, true, 0}, CommitOutcome::done, false},
                       Case{{EPERM, true, 0}, CommitOutcome::done, false},
                       Case{{EROFS, true, EROFS}, CommitOutcome::stale_lock, false},
                       Case{{0, true, EACCES}, CommitOutcome::stale_lock, false},
                       Case{{EACCES, true, EPERM}, CommitOutcome::stale_lock, false},
                       Case{{EACCES, false, 0}, CommitOutcome::stale_lock, true}}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      const std::string what = std::to_string(c.refusals.open_for_writing) + " " +
                               std::to_string(c.refusals.readable) + " " +
                               std::to_string(c.refusals.unlink);
      lock_refusals = LockRefusals{};
      start_with(mode);
      put(lock, "half a report");
      lock_refusals = c.refusals;
      sleeps = 0;
      fake_now_ms = 0;
      std::vector<WaitNotice> notices;
      const CommitResult result = commit(mode, [&](WaitNotice told) { notices.push_back(told); });
      EXPECT_EQ(result.outcome, c.outcome) << what;
      if (c.outcome == CommitOutcome::done) {
        EXPECT_EQ(report(), mode == CommitMode::append ? "old\nnew\n" : "new\n") << what;
        EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << what;
      } else {
        EXPECT_EQ(result.stale_lock, lock) << what;
        EXPECT_EQ(read(lock), "half a report") << what;
        if (mode != CommitMode::create) {
          EXPECT_EQ(report(), "old\n") << what;
        }
      }
      EXPECT_EQ(sleeps > 0, c.waited) << what;
      if (c.waited) {
        EXPECT_GE(fake_now_ms, unreadable_ms_at_most) << what;
        EXPECT_LE(fake_now_ms, unreadable_ms_at_most + 100) << what;
        EXPECT_EQ(notices, std::vector<WaitNotice>{WaitNotice::waiting}) << what;
      }
    }
  }
}

TEST_F(LockFileLinux, AnotherUsersLiveLockIsWaitedForAlsoOnNfs) {
  // Another user's live run holds its lock file, which this run may read
  // but not write. Locally an exclusive lock through a descriptor for
  // reading is refused while it lives; on NFS that is EBADF (flock(2)), and
  // a shared lock is asked instead, which the holder's refuses too. When it
  // ends, its rename has taken the lock file away; a holder killed instead
  // leaves it, which a shared lock may not remove: it is named.
  static int busy_left;
  static bool nfs;
  static bool renamed_away;
  static std::filesystem::path lock;
  lock = folder / lock_name_for("VYSLEDOK.TXT");
  refuse_at_the_lock();
  system_calls.sleep_ms = [](int milliseconds) { fake_now_ms += milliseconds; };
  system_calls.flock = [](int fd, int operation) {
    const bool for_reading = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    if (for_reading && nfs && (operation & LOCK_EX) != 0) {
      errno = EBADF;
      return -1;
    }
    if (for_reading && busy_left > 0) {
      if (--busy_left == 0 && renamed_away) std::filesystem::remove(lock);  // it ends
      errno = EWOULDBLOCK;
      return -1;
    }
    return real_system_calls.flock(fd, operation);
  };
  struct Case {
    bool nfs;
    bool renamed_away;
    CommitOutcome outcome;
    int refusal;  // of the open for writing: another user's, or EPERM
  };
  for (const Case c : {Case{false, true, CommitOutcome::done, EACCES},
                       Case{true, true, CommitOutcome::done, EACCES},
                       Case{false, false, CommitOutcome::done, EACCES},
                       Case{true, false, CommitOutcome::stale_lock, EACCES},
                       Case{false, true, CommitOutcome::done, EPERM},
                       Case{true, true, CommitOutcome::done, EPERM}}) {
    lock_refusals = LockRefusals{};
    put(folder / "VYSLEDOK.TXT", "old\n");
    put(lock, "another user's report");
    lock_refusals = LockRefusals{c.refusal, true, 0};
    nfs = c.nfs;
    renamed_away = c.renamed_away;
    busy_left = 3;
    const CommitResult result = commit(CommitMode::replace);
    EXPECT_EQ(result.outcome, c.outcome) << c.nfs << c.renamed_away << c.refusal;
    EXPECT_EQ(busy_left, 0) << c.nfs << c.renamed_away << c.refusal;  // waited while it lived
    EXPECT_EQ(report(), c.outcome == CommitOutcome::done ? "new\n" : "old\n");
    if (c.outcome != CommitOutcome::done) {
      EXPECT_EQ(read(lock), "another user's report");
    }
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
  }
}

// The shared lock cases' stand-ins on Linux: another run's flock refused
// for a number of tries, the first rename hooked, a holder's descriptor
// closed at a sleep, and the lock's unlink refused as in a sticky folder.
int busy_tries_left = 0;
std::function<void()> before_first_rename;
int sleeps_so_far = 0;
int live_holder = -1;
int holder_ends_at = -1;

LockStandIns linux_stand_ins() {
  system_calls.flock = [](int fd, int operation) {
    if ((operation & LOCK_NB) != 0 && busy_tries_left > 0) {
      --busy_tries_left;
      errno = EWOULDBLOCK;
      return -1;
    }
    return real_system_calls.flock(fd, operation);
  };
  system_calls.sleep_ms = [](int milliseconds) {
    fake_now_ms += milliseconds;
    if (++sleeps_so_far == holder_ends_at) ::close(live_holder);  // the other run ends
  };
  system_calls.rename_noreplace = [](const char* from, const char* to) {
    if (before_first_rename) {
      const std::function<void()> what = std::move(before_first_rename);
      before_first_rename = nullptr;
      what();
    }
    return real_system_calls.rename_noreplace(from, to);
  };
  refuse_at_the_lock();
  lock_refusals = LockRefusals{};
  return LockStandIns{[](int tries) { busy_tries_left = tries; },
                      [](std::function<void()> what) { before_first_rename = std::move(what); },
                      [](const std::filesystem::path& report, int sleep) {
                        live_holder = ::open(lock_file_of(report).c_str(),
                                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                        ASSERT_EQ(::flock(live_holder, LOCK_EX), 0);
                        holder_ends_at = sleeps_so_far + sleep;
                      },
                      [](const std::filesystem::path&, bool removable) {
                        lock_refusals.unlink = removable ? 0 : EACCES;
                      },
                      [] { return sleeps_so_far; }};
}

TEST_F(LockFileLinux, ARunThatWaitsTwiceIsToldOnce) {
  expect_a_run_that_waits_twice_told_once(folder, linux_stand_ins());
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(LockFileLinux, OneReportReachedByTwoPathsHasOneLock) {
  EXPECT_TRUE(expect_one_lock_for_two_paths(folder, linux_stand_ins()));
}

TEST_F(LockFileLinux, AKilledRunsLockThatMayNotGoIsNamedAtOnce) {
  expect_a_lock_that_may_not_go_named_at_once(folder, linux_stand_ins());
}

TEST_F(LockFileLinux, TheReportAtTheLocksNameIsNeverWrittenInto) {
  // The lock's name may hold the report itself: a second name that a first
  // write by link left when it was killed before it removed the lock's
  // name, or, on NFS, a lookup of the lock's name kept from before its
  // holder renamed it onto the report (the name opens the report, and lstat
  // answers its status). The report stays whole until its new content takes
  // its place, and the lock's name never stays.
  static std::filesystem::path lock;
  static std::filesystem::path file;
  static int stale_lookups_left;
  lock = folder / lock_name_for("VYSLEDOK.TXT");
  file = folder / "VYSLEDOK.TXT";
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if (stale_lookups_left > 0 && path == lock.native()) {
      if ((flags & O_CREAT) != 0) {
        --stale_lookups_left;
        errno = EEXIST;
        return -1;
      }
      return real_system_calls.open(file.c_str(), flags, mode);
    }
    return real_system_calls.open(path, flags, mode);
  };
  system_calls.lstat = [](const char* path, struct stat* status) {
    if (stale_lookups_left > 0 && path == lock.native()) path = file.c_str();
    return real_system_calls.lstat(path, status);
  };
  struct Case {
    bool second_name;
    int stale_lookups;
    CommitOutcome outcome;
  };
  for (const Case c : {Case{true, 0, CommitOutcome::done}, Case{false, 3, CommitOutcome::done},
                       Case{false, 1000, CommitOutcome::failed}}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      std::error_code ignored;
      std::filesystem::remove(lock, ignored);
      put(file, "old\n");
      if (c.second_name) std::filesystem::create_hard_link(file, lock);
      stale_lookups_left = c.stale_lookups;
      system_calls.rename = [](const char* from, const char* to) {
        EXPECT_EQ(TempFolder::read(file), "old\n");  // whole until replaced
        return real_system_calls.rename(from, to);
      };
      const CommitResult result = commit_file("new\n", file, mode);
      EXPECT_EQ(result.outcome, c.outcome) << c.second_name << c.stale_lookups;
      const std::string expected = mode == CommitMode::append ? "old\nnew\n" : "new\n";
      EXPECT_EQ(report(), c.outcome == CommitOutcome::done ? expected : "old\n");
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.second_name;
    }
  }
}

TEST_F(LockFileLinux, AFifoADeviceOrAFolderAtTheLocksNameIsNamedAndLeftAlone) {
  // None of them is ever opened or removed: the run ends at once and names
  // it for the user.
  const std::filesystem::path lock = folder / lock_name_for("VYSLEDOK.TXT");
  struct Case {
    const char* what;
    bool (*make)(const char* path);
    bool (*still_there)(const std::filesystem::path& path);
  };
  const Case cases[] = {
      {"FIFO", [](const char* path) { return ::mkfifo(path, 0600) == 0; },
       [](const std::filesystem::path& path) { return std::filesystem::is_fifo(path); }},
      {"device",
       [](const char* path) { return ::mknod(path, S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
       [](const std::filesystem::path& path) { return std::filesystem::is_character_file(path); }},
      {"folder", [](const char* path) { return ::mkdir(path, 0700) == 0; },
       [](const std::filesystem::path& path) { return std::filesystem::is_directory(path); }},
  };
  for (const Case& c : cases) {
    if (!c.make(lock.c_str())) {
      // Only root may make a device; the other two need nothing.
      EXPECT_EQ(std::string(c.what), "device");
      continue;
    }
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      start_with(mode);
      const CommitResult result = commit(mode);
      EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << c.what;
      EXPECT_EQ(result.stale_lock, lock) << c.what;
      EXPECT_TRUE(c.still_there(lock)) << c.what;
      if (mode != CommitMode::create) {
        EXPECT_EQ(report(), "old\n") << c.what;
      }
    }
    std::filesystem::remove(lock);
  }
}

// Where another run's removal of its lock file comes, for the test below.
enum class RemovedAt { nowhere, create, open_for_writing, refused_open };
RemovedAt removed_at = RemovedAt::nowhere;

TEST_F(LockFileLinux, ALockFileThatItsHolderRemovesMeanwhileIsTriedAgain) {
  // Its holder renames it into place between this run's create (EEXIST)
  // and its look, between the look and the open, or between the open for
  // writing that is refused and the one for reading: the run then makes its
  // own, and never calls it stale.
  static std::filesystem::path lock;
  lock = folder / lock_name_for("VYSLEDOK.TXT");
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    const bool creating = (flags & O_CREAT) != 0;
    const bool for_writing = !creating && (flags & O_ACCMODE) == O_RDWR;
    const RemovedAt at = removed_at;
    const bool now =
        path == lock.native() &&
        ((at == RemovedAt::create && creating) ||
         ((at == RemovedAt::open_for_writing || at == RemovedAt::refused_open) && for_writing));
    if (!now) return real_system_calls.open(path, flags, mode);
    removed_at = RemovedAt::nowhere;
    if (at == RemovedAt::create) {
      const int got = real_system_calls.open(path, flags, mode);  // EEXIST
      const int error = errno;
      std::filesystem::remove(lock);
      errno = error;
      return got;
    }
    std::filesystem::remove(lock);
    if (at == RemovedAt::refused_open) {
      errno = EACCES;  // refused, and gone before the open for reading
      return -1;
    }
    return real_system_calls.open(path, flags, mode);  // ENOENT
  };
  for (const RemovedAt at :
       {RemovedAt::create, RemovedAt::open_for_writing, RemovedAt::refused_open}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      start_with(mode);
      put(lock, "a live run's");
      removed_at = at;
      const CommitResult result = commit(mode);
      EXPECT_EQ(removed_at, RemovedAt::nowhere) << static_cast<int>(at);  // the removal came
      EXPECT_EQ(result.outcome, CommitOutcome::done) << static_cast<int>(at);
      EXPECT_EQ(report(), mode == CommitMode::append ? "old\nnew\n" : "new\n");
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

}  // namespace
