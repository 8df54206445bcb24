// The sweep of killed runs' lock files on Linux, through the table: a live
// run's is never swept, the whole folder is read, and only a file of the
// lock's form is taken.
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
#include "output_file.h"
#include "pieces.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "stand_ins_linux.h"
#include "temp_folder.h"

namespace {

class LockSweepLinux : public SeamLinux {};

TEST_F(LockSweepLinux, ALiveRunsLockFileIsNeverSwept) {
  // While one run flushes its new report, another writes in the same folder
  // and sweeps it, in each of its modes: the first run's file is locked, so
  // it stays.
  static std::filesystem::path other;
  static CommitMode other_mode;
  other = folder / "novy.txt";
  struct Case {
    CommitMode mode;
    bool there_before;
    const char* content;
  };
  for (const Case c : {Case{CommitMode::create, false, "other run\n"},
                       Case{CommitMode::replace, true, "other run\n"},
                       Case{CommitMode::append, true, "old\nother run\n"}}) {
    std::filesystem::remove(other);
    if (c.there_before) put(other, "old\n");
    other_mode = c.mode;
    system_calls.fsync = [](int fd) {
      system_calls.fsync = real_system_calls.fsync;
      EXPECT_EQ(commit_file("other run\n", other, other_mode).outcome, CommitOutcome::done);
      return real_system_calls.fsync(fd);
    };
    put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit(CommitMode::replace).outcome, CommitOutcome::done);
    EXPECT_EQ(system_calls.fsync, real_system_calls.fsync);  // the other run ran
    EXPECT_EQ(report(), "new\n") << static_cast<int>(c.mode);
    EXPECT_EQ(read(other), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "novy.txt"}));
  }
}

TEST_F(LockSweepLinux, TheSweepReadsOnPastShortReadsOfTheFolder) {
  // exFAT through FUSE returns fewer entries than fit, with more to come.
  system_calls.getdents64 = [](int fd, void* entries, std::size_t size) {
    return real_system_calls.getdents64(fd, entries, size < 300 ? size : 300);
  };
  for (int k = 0; k < 100; ++k) put(folder / ("zaznam_" + std::to_string(k)), "x");
  std::vector<std::filesystem::path> stale;
  for (int k = 0; k < 20; ++k) {
    stale.push_back(folder / lock_name_for("uloha" + std::to_string(k) + ".txt"));
    put(stale.back(), "half a report");
  }
  put(folder / "VYSLEDOK.TXT", "old\n");
  EXPECT_EQ(commit(CommitMode::replace).outcome, CommitOutcome::done);
  for (const std::filesystem::path& file : stale)
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(names().size(), 101u);
}

TEST_F(LockSweepLinux, TheSweepNeverTakesALinkOrAnythingButAFile) {
  // Links of the lock's form, to a file outside and to a folder, and a FIFO,
  // a folder and a device of that form: each stays, and what a link leads
  // to too.
  const std::filesystem::path outside = folder.parent_path() / (folder.filename().string() + "-x");
  std::filesystem::create_directory(outside);
  put(outside / "user.txt", "a user's own\n");
  std::filesystem::create_symlink(outside / "user.txt", folder / ".matice-76543210.tmp");
  std::filesystem::create_directory_symlink(outside, folder / ".matice-76543211.tmp");
  ASSERT_EQ(::mkfifo((folder / ".matice-76543212.tmp").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / ".matice-76543213.tmp");
  // A device of that form too, where this user may make one (root).
  const bool device =
      ::mknod((folder / ".matice-76543214.tmp").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(names().size(), device ? 6u : 5u);
    EXPECT_EQ(read(outside / "user.txt"), "a user's own\n");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".matice-76543210.tmp"));
  }
  std::filesystem::remove_all(outside);
}

TEST_F(LockSweepLinux, AFileRenamedIntoPlaceBeforeTheSweepLocksItStays) {
  // A live run of another report renames its lock file into place and lets
  // it go between the sweep's open and its flock, and the next run of that
  // report makes a fresh lock file at the name: the sweep finds another
  // file there than the one it locked, and removes nothing.
  static std::filesystem::path swept;
  static std::filesystem::path other_report;
  swept = folder / ".matice-0badf00d.tmp";
  other_report = folder / "novy.txt";
  system_calls.flock = [](int fd, int operation) {
    std::error_code unknown;
    const std::filesystem::path opened =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unknown);
    if (opened == swept) {
      std::filesystem::rename(swept, other_report);  // its holder's commit
      std::ofstream(swept) << "the next run's lock\n";
    }
    return real_system_calls.flock(fd, operation);
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    std::error_code ignored;
    std::filesystem::remove(other_report, ignored);
    put(swept, "another run's report\n");
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(other_report), "another run's report\n") << static_cast<int>(mode);
    EXPECT_EQ(read(swept), "the next run's lock\n") << static_cast<int>(mode);
    EXPECT_EQ(names(),
              (std::vector<std::string>{".matice-0badf00d.tmp", "VYSLEDOK.TXT", "novy.txt"}));
  }
}

}  // namespace
