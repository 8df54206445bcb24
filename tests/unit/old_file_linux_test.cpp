// What a new report takes of the old one on Linux, through the table: its
// bits once whole, a new file's bits under the umask, and nothing wider
// where the file system refuses them.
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
#include <string>
#include <vector>

#include "input_file.h"
#include "output_file.h"
#include "pieces.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "stand_ins_linux.h"
#include "temp_folder.h"

namespace {

class OldFileLinux : public SeamLinux {};

TEST_F(OldFileLinux, ANewReportHasTheModeOfANewFileAlsoInAKilledRunsLockFile) {
  // A killed run's lock file may have any bits, such as a private report's.
  for (const bool stale_lock : {false, true}) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      const std::filesystem::path lock = folder / lock_name_for("VYSLEDOK.TXT");
      if (stale_lock) {
        put(lock, "half a report");
        std::filesystem::permissions(
            lock, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      }
      const mode_t before = ::umask(mask);
      const CommitOutcome outcome = commit(CommitMode::create).outcome;
      ::umask(before);
      EXPECT_EQ(outcome, CommitOutcome::done);
      struct stat status {};
      ASSERT_EQ(::stat((folder / "VYSLEDOK.TXT").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << std::oct << mask << stale_lock;
      EXPECT_EQ(report(), "new\n");
    }
  }
}

TEST_F(OldFileLinux, FchmodIsSkippedOnlyWhereTheFileSystemHasNoModes) {
  // EPERM is what FAT through FUSE answers: the report is written with what
  // that file system keeps. EACCES is a real refusal: the old report stays.
  struct Case {
    int error;
    CommitOutcome outcome;
  };
  for (const Case c : {Case{EPERM, CommitOutcome::done}, Case{EOPNOTSUPP, CommitOutcome::done},
                       Case{EACCES, CommitOutcome::failed}, Case{EIO, CommitOutcome::failed}}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      system_calls = real_system_calls;
      put(folder / "VYSLEDOK.TXT", "old\n");
      make_failing<&SystemCalls::fchmod>();
      fail(1, c.error);
      const CommitResult result = commit(mode);
      EXPECT_EQ(result.outcome, c.outcome) << c.error;
      if (c.outcome == CommitOutcome::failed) {
        EXPECT_EQ(result.cause.step, CommitStep::old_file) << c.error;
        EXPECT_EQ(result.cause.error, c.error);
      }
      EXPECT_EQ(failures_left, 0) << c.error;
      const std::string now = mode == CommitMode::append ? "old\nnew\n" : "new\n";
      EXPECT_EQ(report(), c.outcome == CommitOutcome::done ? now : "old\n") << c.error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.error;
    }
  }
}

TEST_F(OldFileLinux, ALockFileIsMadePrivateAndOpenedToReadersOnlyWhole) {
  // Whatever the umask, the lock file is made 0600; it takes the report's
  // bits, or a new file's, after its last write. Where that is refused
  // (EPERM, a file system without modes) it stays as narrow as it was made.
  static std::vector<std::string> calls;
  static std::vector<mode_t> modes;
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) modes.push_back(mode);
    return real_system_calls.open(path, flags, mode);
  };
  system_calls.write = [](int fd, const void* data, std::size_t size) {
    calls.push_back("write");
    return real_system_calls.write(fd, data, size);
  };
  for (const bool refused : {false, true}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) {
        put(folder / "VYSLEDOK.TXT", "old\n");
        ::chmod((folder / "VYSLEDOK.TXT").c_str(), 0640);
      }
      calls.clear();
      modes.clear();
      if (refused) {
        make_refusing<&SystemCalls::fchmod, EPERM>();
      } else {
        system_calls.fchmod = [](int fd, mode_t bits) {
          calls.push_back("fchmod " + std::to_string(bits));
          return real_system_calls.fchmod(fd, bits);
        };
      }
      const mode_t umask_before = ::umask(002);
      const CommitOutcome outcome = commit(mode).outcome;
      ::umask(umask_before);
      EXPECT_EQ(outcome, CommitOutcome::done);
      EXPECT_EQ(modes, std::vector<mode_t>{0600});
      const std::string bits = std::to_string(mode == CommitMode::create ? 0664 : 0640);
      if (!refused) {
        EXPECT_EQ(calls.back(), "fchmod " + bits) << static_cast<int>(mode);
      }
      struct stat status {};
      ASSERT_EQ(::stat((folder / "VYSLEDOK.TXT").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, refused ? 0600 : std::stoul(bits)) << refused;
    }
  }
}

}  // namespace
