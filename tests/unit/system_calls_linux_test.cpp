// What the system documents for its calls, reproduced through the table of
// system calls: an unknown state fails, a failed attempt leaves no file, an
// interrupted call goes on, a file system without RENAME_NOREPLACE or hard
// links still gets a first write, NFS's rule for flock is kept, and a lock
// file is waited for only while a live run holds it.
#include "platform/system_calls_linux.h"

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
#include "lock_wait_cases.h"
#include "output_file.h"
#include "pieces.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "temp_folder.h"

namespace {

// How many more calls of a replaced entry fail, and with which error.
int failures_left = 0;
int failure_error = 0;

bool fail_now() {
  if (failures_left <= 0) return false;
  --failures_left;
  errno = failure_error;
  return true;
}

// Makes the table's entry fail while failures are left, and otherwise make
// the real call.
template <auto entry>
void make_failing() {
  system_calls.*entry = [](auto... arguments) {
    using Result = decltype((real_system_calls.*entry)(arguments...));
    return fail_now() ? Result{-1} : (real_system_calls.*entry)(arguments...);
  };
}

// Makes the table's entry refuse every call with error, as a system that
// cannot make the call answers.
template <auto entry, int error>
void make_refusing() {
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
const FailingEntry failing_entries[] = {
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

void make_failing(const std::string& call) {
  for (const FailingEntry& entry : failing_entries) {
    if (call == entry.call) return entry.install();
  }
  ADD_FAILURE() << "no failing entry for " << call;
}

// Puts every entry back after each test, whatever it replaced.
class SystemCallsLinux : public TempFolder {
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
};

TEST_F(SystemCallsLinux, AStatusThatCannotBeLearntFailsAndChangesNothing) {
  for (const int error : {EIO, EACCES, ENOTDIR, ELOOP}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      make_failing("lstat");
      fail(1, error);
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed)
          << error;
      EXPECT_EQ(report(), "old\n") << error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    }
  }
}

TEST_F(SystemCallsLinux, ALockFileThatCannotBeMadeOrLockedIsRemovedAtOnceAndNotTriedAgain) {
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
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed)
          << c.call << there_before;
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

TEST_F(SystemCallsLinux, AnInterruptedCallIsMadeAgain) {
  struct Case {
    const char* call;
    CommitMode mode;
  };
  for (const Case c : {Case{"open", CommitMode::append}, Case{"read", CommitMode::append},
                       Case{"write", CommitMode::append}, Case{"fsync", CommitMode::replace},
                       Case{"flock", CommitMode::replace}}) {
    system_calls = real_system_calls;
    make_failing(c.call);
    put(folder / "VYSLEDOK.TXT", "old\n");
    fail(3, EINTR);
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode).outcome, CommitOutcome::done)
        << c.call;
    EXPECT_EQ(report(), c.mode == CommitMode::append ? "old\nnew\n" : "new\n") << c.call;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.call;
    EXPECT_EQ(failures_left, 0) << c.call << ": the replaced call was never made";
  }
}

TEST_F(SystemCallsLinux, TheInputFileIsReadOnAfterAnInterruptedRead) {
  put(folder / "MATICE.TXT", "1 1\n2\n1 1\n3\n");
  make_failing("read");
  fail(2, EINTR);
  const MatrixInput input = load_matrices(folder / "MATICE.TXT");
  EXPECT_EQ(input.outcome, InputOutcome::success);
  EXPECT_EQ(input.B.entries[0][0], 3.0f);
  EXPECT_EQ(failures_left, 0);
}

// The counts and the entries in use alike.
bool same_matrix(const Matrix& one, const Matrix& other) {
  if (one.rows != other.rows || one.columns != other.columns) return false;
  for (int i = 0; i < one.rows; ++i) {
    for (int j = 0; j < one.columns; ++j) {
      if (one.entries[i][j] != other.entries[i][j]) return false;
    }
  }
  return true;
}

TEST_F(SystemCallsLinux, AUtf16FileReadInPiecesOfOddSizeGivesTheSameMatrices) {
  // As from a pipe: three bytes a read, so that code units and line ends
  // are cut between reads in every way.
  const std::string text = "2 3\r\n1.5 -2 3\r\n4 5 6.25\r\n3 1\r\n1\r\n0\r\n-1\r\n";
  for (const bool little : {true, false}) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char byte : text)
      bytes += little ? std::string{byte, '\0'} : std::string{'\0', byte};
    put(folder / "MATICE.TXT", bytes);
    system_calls = real_system_calls;
    const MatrixInput whole = load_matrices(folder / "MATICE.TXT");
    system_calls.read = [](int fd, void* buffer, std::size_t size) {
      return real_system_calls.read(fd, buffer, size < 3 ? size : 3);
    };
    const MatrixInput pieces = load_matrices(folder / "MATICE.TXT");
    ASSERT_EQ(whole.outcome, InputOutcome::success) << little;
    EXPECT_EQ(pieces.outcome, InputOutcome::success) << little;
    EXPECT_TRUE(same_matrix(pieces.A, whole.A)) << little;
    EXPECT_TRUE(same_matrix(pieces.B, whole.B)) << little;
    EXPECT_EQ(pieces.A.entries[1][2], 6.25f) << little;
  }
}

TEST_F(SystemCallsLinux, AWriteThatTakesPartOfItsPiecesIsMadeWholeOnceInOrder) {
  // As a pipe or a terminal may: at most 100 bytes a call, wherever the
  // pieces' border falls, and sometimes interrupted.
  system_calls.writev = [](int fd, const struct iovec* pieces, int count) -> ssize_t {
    if (fail_now()) return -1;
    iovec taken[2];
    std::size_t left = 100;
    int used = 0;
    for (; used < count && used < 2 && left > 0; ++used) {
      taken[used] = pieces[used];
      if (taken[used].iov_len > left) taken[used].iov_len = left;
      left -= taken[used].iov_len;
    }
    return real_system_calls.writev(fd, taken, used);
  };
  std::string first;
  std::string second;
  for (int k = 0; k < 150; ++k) first += static_cast<char>('a' + k % 26);
  for (int k = 0; k < 260; ++k) second += static_cast<char>('0' + k % 10);
  struct Case {
    std::string first;
    std::string second;
  };
  for (const Case& c : {Case{first, second}, Case{"", second}, Case{first, ""},
                        Case{first.substr(0, 100), second.substr(0, 100)}}) {
    const std::filesystem::path file = folder / "console.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    fail(1, EINTR);
    EXPECT_TRUE(
        robust_write_both(fd, c.first.data(), c.first.size(), c.second.data(), c.second.size()));
    ::close(fd);
    EXPECT_EQ(read(file), c.first + c.second) << c.first.size() << " " << c.second.size();
  }
}

TEST_F(SystemCallsLinux, AFirstWriteWithoutRenameNoreplaceGoesByAHardLink) {
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::done);
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  // And one that finds a file there leaves it.
  put(folder / "VYSLEDOK.TXT", "other run\n");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallsLinux, ALiveRunsLockFileIsNeverSwept) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome,
              CommitOutcome::done);
    EXPECT_EQ(system_calls.fsync, real_system_calls.fsync);  // the other run ran
    EXPECT_EQ(report(), "new\n") << static_cast<int>(c.mode);
    EXPECT_EQ(read(other), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "novy.txt"}));
  }
}

TEST_F(SystemCallsLinux, AWriteToADeviceWhoseCloseFailsFails) {
  // The report's name leads to a device; its close reports a late error.
  std::filesystem::create_symlink("/dev/null", folder / "VYSLEDOK.TXT");
  ProgramPaths paths;
  paths.pure_output_path = folder / "";
  paths.output_file = folder / "VYSLEDOK.TXT";
  const std::string answers = "1\n";
  Pieces pieces;
  CharSource typed = pieces_source(answers, 1, pieces);
  make_failing("close");
  fail(1, EIO);
  const SavedReport saved = save_report("C:    4.00\n", paths, "VYSLEDOK.TXT",
                                        Dialogue{typed, [](const std::string&) {}});
  EXPECT_FALSE(saved.saved);
  EXPECT_EQ(saved.message, "Do vystupneho suboru VYSLEDOK.TXT sa nepodarilo zapisat.\n");
  EXPECT_EQ(failures_left, 0);  // the close was the one that failed
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "VYSLEDOK.TXT"));
}

TEST_F(SystemCallsLinux, ANewReportHasTheModeOfANewFileAlsoInAKilledRunsLockFile) {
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
      const CommitOutcome outcome =
          commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome;
      ::umask(before);
      EXPECT_EQ(outcome, CommitOutcome::done);
      struct stat status {};
      ASSERT_EQ(::stat((folder / "VYSLEDOK.TXT").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << std::oct << mask << stale_lock;
      EXPECT_EQ(report(), "new\n");
    }
  }
}

TEST_F(SystemCallsLinux, ALinkAtTheLockFilesNameIsNeverFollowedAndNamedToTheUser) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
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
      const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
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

TEST_F(SystemCallsLinux, AFileThatAppearsBeforeAReplaceOrAppendOfNoneIsMetAgain) {
  // The file was missing when the run looked; another program makes it
  // just before this run's rename: this run then replaces or appends to
  // that file, as to one that was there all along.
  static std::filesystem::path file;
  file = folder / "VYSLEDOK.TXT";
  struct Case {
    CommitMode mode;
    const char* content;
  };
  for (const Case c :
       {Case{CommitMode::replace, "new\n"}, Case{CommitMode::append, "other run\nnew\n"}}) {
    std::filesystem::remove(file);
    system_calls.rename_noreplace = [](const char* from, const char* to) {
      system_calls.rename_noreplace = real_system_calls.rename_noreplace;
      std::ofstream(file) << "other run\n";
      return real_system_calls.rename_noreplace(from, to);
    };
    EXPECT_EQ(commit_file("new\n", file, c.mode).outcome, CommitOutcome::done)
        << static_cast<int>(c.mode);
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsLinux, AFirstWriteThatMeetsAFileWrittenMeanwhileAsksAndKeepsBoth) {
  // Another program writes the report while this run is about to give its
  // first write the name, by renameat2's RENAME_NOREPLACE or, where the file
  // system has neither that nor hard links, by a look and a rename: the
  // question comes, and 2 appends.
  static std::filesystem::path file;
  file = folder / "VYSLEDOK.TXT";
  for (const bool noreplace : {true, false}) {
    std::filesystem::remove(file);
    system_calls = real_system_calls;
    if (noreplace) {
      system_calls.rename_noreplace = [](const char* from, const char* to) {
        system_calls.rename_noreplace = real_system_calls.rename_noreplace;
        std::ofstream(file) << "other run\n";
        return real_system_calls.rename_noreplace(from, to);
      };
    } else {
      make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
      system_calls.link = [](const char*, const char*) {
        system_calls.link = real_system_calls.link;
        std::ofstream(file) << "other run\n";
        errno = EPERM;
        return -1;
      };
    }
    ProgramPaths paths;
    paths.pure_output_path = folder / "";
    paths.output_file = file;
    const std::string answers = "2\n";
    Pieces pieces;
    CharSource typed = pieces_source(answers, 1, pieces);
    std::string shown;
    const SavedReport saved =
        save_report("C:    4.00\n", paths, "VYSLEDOK.TXT",
                    Dialogue{typed, [&shown](const std::string& text) { shown += text; }});
    EXPECT_TRUE(saved.saved) << noreplace;
    EXPECT_EQ(report(), "other run\nC:    4.00\n") << noreplace;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << noreplace;
    // The question was asked once, and its answer read.
    EXPECT_EQ(shown.find("Vystupny subor VYSLEDOK.TXT uz existuje."), 1u) << noreplace;
    EXPECT_EQ(shown.rfind("Volba="), shown.size() - 6) << noreplace;
    ASSERT_TRUE(has_char(typed));
    EXPECT_EQ(*typed.next++, '\n') << noreplace;
    EXPECT_FALSE(has_char(typed)) << noreplace;
  }
}

TEST_F(SystemCallsLinux, AFailedFirstWriteFailsAndLeavesNothing) {
  // Each call of a first write failing in turn; a write that a signal
  // interrupts goes on. The lock file's close comes after the rename of its
  // flushed content, so a close that fails there changes nothing.
  struct Case {
    const char* call;
    int error;
    CommitOutcome outcome;
    bool named;
    CommitStep step;  // where the failure is told to have come
  };
  for (const Case c :
       {Case{"open", EACCES, CommitOutcome::failed, false, CommitStep::lock},
        Case{"write", ENOSPC, CommitOutcome::failed, false, CommitStep::write},
        Case{"write", EINTR, CommitOutcome::done, true, CommitStep::none},
        Case{"fsync", EIO, CommitOutcome::failed, false, CommitStep::flush},
        Case{"rename_noreplace", EIO, CommitOutcome::failed, false, CommitStep::rename},
        Case{"close", EIO, CommitOutcome::done, true, CommitStep::none}}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    system_calls = real_system_calls;
    if (std::string(c.call) == "close") {
      // The lock file's close, which comes after its rename; the file is
      // closed all the same, as close(2) has it.
      system_calls.close = [](int fd) {
        std::error_code unknown;
        const std::filesystem::path file =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unknown);
        const int closed = real_system_calls.close(fd);
        return file.filename() == "VYSLEDOK.TXT" && fail_now() ? -1 : closed;
      };
    } else {
      make_failing(c.call);
    }
    fail(1, c.error);
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create);
    EXPECT_EQ(result.outcome, c.outcome) << c.call << " " << c.error;
    EXPECT_EQ(result.cause.step, c.step) << c.call;
    EXPECT_EQ(result.cause.error, c.outcome == CommitOutcome::done ? 0 : c.error) << c.call;
    EXPECT_EQ(failures_left, 0) << c.call;  // the fault met the call it was meant for
    EXPECT_EQ(names(),
              c.named ? std::vector<std::string>{"VYSLEDOK.TXT"} : std::vector<std::string>{})
        << c.call;
    if (c.named) {
      EXPECT_EQ(report(), "new\n");
    }
  }
}

// A folder on FAT32 or exFAT through FUSE, as the system answers there: no
// RENAME_NOREPLACE, no hard links, no modes, no owners.
void as_on_fat() {
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  make_refusing<&SystemCalls::link, EPERM>();
  make_refusing<&SystemCalls::fchmod, ENOSYS>();
  make_refusing<&SystemCalls::fchown, ENOSYS>();
}

TEST_F(SystemCallsLinux, EveryModeWorksWithoutLinksOrModes) {
  struct Case {
    CommitMode mode;
    bool there_before;
    CommitOutcome outcome;
    const char* content;
  };
  for (const Case c : {Case{CommitMode::create, false, CommitOutcome::done, "new\n"},
                       Case{CommitMode::create, true, CommitOutcome::file_exists, "old\n"},
                       Case{CommitMode::replace, true, CommitOutcome::done, "new\n"},
                       Case{CommitMode::append, true, CommitOutcome::done, "old\nnew\n"},
                       Case{CommitMode::append, false, CommitOutcome::done, "new\n"}}) {
    system_calls = real_system_calls;
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (c.there_before) put(folder / "VYSLEDOK.TXT", "old\n");
    as_on_fat();
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode).outcome, c.outcome)
        << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsLinux, WithoutLinksAFirstWriteNeverReplacesAReportWrittenMeanwhile) {
  // Another run's report appears just before this first write would give
  // its file the name: that report stays, and this run is told so.
  as_on_fat();
  system_calls.link = [](const char*, const char* to) {
    std::ofstream(to) << "other run\n";
    errno = EPERM;
    return -1;
  };
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallsLinux, AFileThatDoesNotOpenForWritingIsNeverReplaced) {
  // A network share may say a file is writable when the open for writing
  // is refused: the open decides, and the report stays.
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    system_calls.open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0 &&
          std::string(path).find("VYSLEDOK.TXT") != std::string::npos) {
        errno = EACCES;
        return -1;
      }
      return real_system_calls.open(path, flags, mode);
    };
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(report(), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsLinux, ALockHeldElsewhereIsWaitedForAndTheUserToldOnceOfEachWait) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      sleeps = 0;
      try_ms = c.try_ms;
      fail(c.busy_tries, EWOULDBLOCK);
      fake_now_ms = 0;
      std::vector<WaitNotice> notices;
      std::vector<long long> told_at_ms;
      const auto notice = [&](WaitNotice told) {
        notices.push_back(told);
        told_at_ms.push_back(fake_now_ms);
      };
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode, notice).outcome,
                CommitOutcome::done);
      expect_told_in_time(notices, told_at_ms);
      EXPECT_EQ(report(), mode == CommitMode::append ? "old\nnew\n" : "new\n");
      EXPECT_EQ(sleeps, c.busy_tries);
      EXPECT_EQ(notices, c.notices) << c.busy_tries << " tries of " << c.try_ms << " ms";
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

TEST_F(SystemCallsLinux, AChainOfExactlyFortyLinksIsFollowed) {
  put(folder / "real.txt", "old\n");
  std::filesystem::create_symlink("real.txt", folder / "link40");
  for (int k = 39; k >= 1; --k) {
    std::filesystem::create_symlink("link" + std::to_string(k + 1),
                                    folder / ("link" + std::to_string(k)));
  }
  EXPECT_EQ(commit_file("new\n", folder / "link1", CommitMode::replace).outcome,
            CommitOutcome::done);
  EXPECT_EQ(read(folder / "real.txt"), "new\n");
  for (int k = 1; k <= 40; ++k) {
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ("link" + std::to_string(k)))) << k;
  }
  // One more is more than the system follows.
  std::filesystem::create_symlink("link1", folder / "link0");
  EXPECT_EQ(commit_file("newer\n", folder / "link0", CommitMode::replace).outcome,
            CommitOutcome::failed);
  EXPECT_EQ(read(folder / "real.txt"), "new\n");
}

// flock on NFS, as flock(2) says: emulated by a byte-range lock, which
// needs a descriptor open for writing.
int flock_as_on_nfs(int fd, int operation) {
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if ((operation & (LOCK_EX | LOCK_SH)) != 0 && access == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return real_system_calls.flock(fd, operation);
}

TEST_F(SystemCallsLinux, EveryModeWorksWhereFlockNeedsADescriptorOpenForWriting) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode).outcome, CommitOutcome::done)
        << static_cast<int>(c.mode);
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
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
LockRefusals lock_refusals;

bool is_lock_path(const char* path) {
  return is_lock_name(std::filesystem::path(path).filename().string());
}

void refuse_at_the_lock() {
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

TEST_F(SystemCallsLinux, AKilledRunsLockGoesUnderItsLockOrIsNamedWhenItMayNot) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      put(lock, "half a report");
      lock_refusals = c.refusals;
      sleeps = 0;
      fake_now_ms = 0;
      std::vector<WaitNotice> notices;
      const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode,
                                              [&](WaitNotice told) { notices.push_back(told); });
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

TEST_F(SystemCallsLinux, AnotherUsersLiveLockIsWaitedForAlsoOnNfs) {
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
  };
  for (const Case c :
       {Case{false, true, CommitOutcome::done}, Case{true, true, CommitOutcome::done},
        Case{false, false, CommitOutcome::done}, Case{true, false, CommitOutcome::stale_lock}}) {
    lock_refusals = LockRefusals{};
    put(folder / "VYSLEDOK.TXT", "old\n");
    put(lock, "another user's report");
    lock_refusals = LockRefusals{EACCES, true, 0};
    nfs = c.nfs;
    renamed_away = c.renamed_away;
    busy_left = 3;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace);
    EXPECT_EQ(result.outcome, c.outcome) << c.nfs << c.renamed_away;
    EXPECT_EQ(busy_left, 0) << c.nfs << c.renamed_away;  // waited while it lived
    EXPECT_EQ(report(), c.outcome == CommitOutcome::done ? "new\n" : "old\n");
    if (c.outcome != CommitOutcome::done) {
      EXPECT_EQ(read(lock), "another user's report");
    }
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
  }
}

TEST_F(SystemCallsLinux, TheSweepReadsOnPastShortReadsOfTheFolder) {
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
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome,
            CommitOutcome::done);
  for (const std::filesystem::path& file : stale)
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(names().size(), 101u);
}

TEST_F(SystemCallsLinux, TheSweepNeverTakesALinkOrAnythingButAFile) {
  // Links of the lock's form, to a file outside and to a folder, and a FIFO
  // and a folder of that form: each stays, and what a link leads to too.
  const std::filesystem::path outside = folder.parent_path() / (folder.filename().string() + "-x");
  std::filesystem::create_directory(outside);
  put(outside / "user.txt", "a user's own\n");
  std::filesystem::create_symlink(outside / "user.txt", folder / ".matice-76543210.tmp");
  std::filesystem::create_directory_symlink(outside, folder / ".matice-76543211.tmp");
  ASSERT_EQ(::mkfifo((folder / ".matice-76543212.tmp").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / ".matice-76543213.tmp");
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(names().size(), 5u);
    EXPECT_EQ(read(outside / "user.txt"), "a user's own\n");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".matice-76543210.tmp"));
  }
  std::filesystem::remove_all(outside);
}

TEST_F(SystemCallsLinux, FchmodIsSkippedOnlyWhereTheFileSystemHasNoModes) {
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
      const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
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

// The calls that flush a file or give one its name, as they come.
std::vector<std::string> naming_order;

TEST_F(SystemCallsLinux, EveryWayOfAFirstWriteFlushesBeforeItNames) {
  // With RENAME_NOREPLACE, with a hard link where there is none, and with a
  // look and a rename where there are no hard links either (FAT).
  system_calls.fsync = [](int fd) {
    naming_order.push_back("fsync");
    return real_system_calls.fsync(fd);
  };
  for (const int way : {0, 1, 2}) {
    system_calls.rename_noreplace = [](const char* from, const char* to) {
      naming_order.push_back("rename_noreplace");
      return real_system_calls.rename_noreplace(from, to);
    };
    system_calls.link = [](const char* from, const char* to) {
      naming_order.push_back("link");
      return real_system_calls.link(from, to);
    };
    system_calls.rename = [](const char* from, const char* to) {
      naming_order.push_back("rename");
      return real_system_calls.rename(from, to);
    };
    if (way >= 1) make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
    if (way >= 2) make_refusing<&SystemCalls::link, EPERM>();
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    naming_order.clear();
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
              CommitOutcome::done);
    const std::vector<std::vector<std::string>> expected = {
        {"fsync", "rename_noreplace"}, {"fsync", "link"}, {"fsync", "rename"}};
    EXPECT_EQ(naming_order, expected[static_cast<std::size_t>(way)]) << way;
    EXPECT_EQ(report(), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsLinux, ARunThatWaitsTwiceIsToldOnce) {
  // Another run holds the lock for 60 polls; meanwhile a report appears
  // where an append found none, so the run starts again and meets the lock
  // held for 60 polls more: the line comes once.
  static int sleeps;
  static std::filesystem::path file;
  file = folder / "VYSLEDOK.TXT";
  sleeps = 0;
  system_calls.sleep_ms = [](int milliseconds) {
    ++sleeps;
    fake_now_ms += milliseconds;
  };
  system_calls.flock = [](int fd, int operation) {
    if ((operation & LOCK_NB) != 0 && fail_now()) return -1;
    return real_system_calls.flock(fd, operation);
  };
  system_calls.rename_noreplace = [](const char* from, const char* to) {
    system_calls.rename_noreplace = real_system_calls.rename_noreplace;
    std::ofstream(file) << "other\n";
    failures_left = 60;
    return real_system_calls.rename_noreplace(from, to);
  };
  fail(60, EWOULDBLOCK);
  int notices = 0;
  EXPECT_EQ(commit_file("new\n", file, CommitMode::append, [&](WaitNotice) { ++notices; }).outcome,
            CommitOutcome::done);
  EXPECT_EQ(sleeps, 120);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(report(), "other\nnew\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallsLinux, OneReportReachedByTwoPathsHasOneLock) {
  // The output folder reached through a link and by its own path: a run
  // that writes by the one waits for a lock held by the other.
  const std::filesystem::path real = folder / "outputs";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, folder / "link");
  static int sleeps;
  static int live;
  system_calls.sleep_ms = [](int) {
    if (++sleeps == 3) ::close(live);  // the other run ends
  };
  for (const bool there : {false, true}) {
    std::filesystem::remove(real / "VYSLEDOK.TXT");
    if (there) put(real / "VYSLEDOK.TXT", "old\n");
    const std::filesystem::path lock = real / lock_name_for("VYSLEDOK.TXT");
    live = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    sleeps = 0;
    EXPECT_EQ(commit_file("new\n", folder / "link" / "VYSLEDOK.TXT", CommitMode::replace).outcome,
              CommitOutcome::done);
    EXPECT_EQ(sleeps, 3) << there;
    EXPECT_EQ(read(real / "VYSLEDOK.TXT"), "new\n");
    std::filesystem::remove(lock);
  }
}

// A call that NFS answers as failed after it was carried out (rename(2),
// link(2)): each one's effect is made and then a failure answered.
bool answer_failure_after_the_call = false;

int answered_failed(int done, int error) {
  if (done != 0 || !answer_failure_after_the_call) return done;
  answer_failure_after_the_call = false;
  errno = error;
  return -1;
}

TEST_F(SystemCallsLinux, ACallThatAnswersAFailureForWhatItDidIsLookedAt) {
  // The report's name then holds the lock's own file: the run is done, and
  // nothing is removed or asked.
  struct Case {
    const char* way;
    CommitMode mode;
  };
  for (const Case c : {Case{"rename", CommitMode::replace}, Case{"rename", CommitMode::append},
                       Case{"rename_noreplace", CommitMode::create},
                       Case{"link", CommitMode::create}, Case{"look", CommitMode::create}}) {
    const std::string way = c.way;
    system_calls = real_system_calls;
    system_calls.now_ms = [] { return fake_now_ms; };
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (c.mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    system_calls.rename = [](const char* from, const char* to) {
      return answered_failed(real_system_calls.rename(from, to), ENOENT);
    };
    system_calls.rename_noreplace = [](const char* from, const char* to) {
      return answered_failed(real_system_calls.rename_noreplace(from, to), EIO);
    };
    system_calls.link = [](const char* from, const char* to) {
      return answered_failed(real_system_calls.link(from, to), EEXIST);
    };
    // Without RENAME_NOREPLACE the link is made; without links too, the
    // look and the rename.
    if (way == "link" || way == "look") make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
    if (way == "look") make_refusing<&SystemCalls::link, EPERM>();
    answer_failure_after_the_call = true;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode);
    EXPECT_FALSE(answer_failure_after_the_call) << way;  // the call answered so
    EXPECT_EQ(result.outcome, CommitOutcome::done) << way;
    EXPECT_EQ(report(), c.mode == CommitMode::append ? "old\nnew\n" : "new\n") << way;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << way;
  }
}

TEST_F(SystemCallsLinux, TheReportAtTheLocksNameIsNeverWrittenInto) {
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

TEST_F(SystemCallsLinux, ALockFileIsMadePrivateAndOpenedToReadersOnlyWhole) {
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
      const CommitOutcome outcome = commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome;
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

TEST_F(SystemCallsLinux, AFileIsNeverOpenedAsStandardInputOutputOrError) {
  // A program started with standard input closed would get descriptor 0
  // for its lock file, and a stray read or write of the console would meet
  // the report. The descriptor is filled with /dev/null instead.
  static std::vector<int> written_to;
  system_calls.write = [](int fd, const void* data, std::size_t size) {
    written_to.push_back(fd);
    return real_system_calls.write(fd, data, size);
  };
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  const CommitOutcome outcome =
      commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome;
  struct stat filled {};
  const bool filled_known = ::fstat(0, &filled) == 0;
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(outcome, CommitOutcome::done);
  ASSERT_FALSE(written_to.empty());
  for (const int fd : written_to) EXPECT_GT(fd, 2);
  ASSERT_TRUE(filled_known);
  EXPECT_TRUE(S_ISCHR(filled.st_mode));  // /dev/null
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

}  // namespace
