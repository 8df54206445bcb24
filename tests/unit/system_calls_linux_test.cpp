// What the system documents for its calls, reproduced through the table of
// system calls: an unknown state fails, a failed attempt leaves no file, an
// interrupted call goes on, and a file system without unnamed files or
// without RENAME_NOREPLACE still gets a first write.
#include "platform/system_calls_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "platform/temporary_name.h"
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
    {"duplicate", make_failing<&SystemCalls::duplicate>},
    {"fstat", make_failing<&SystemCalls::fstat>},
    {"lstat", make_failing<&SystemCalls::lstat>},
    {"link_descriptor", make_failing<&SystemCalls::link_descriptor>},
    {"close", make_failing<&SystemCalls::close>},
};

void make_failing(const std::string& call) {
  for (const FailingEntry& entry : failing_entries) {
    if (call == entry.call) return entry.install();
  }
  ADD_FAILURE() << "no failing entry for " << call;
}

// An open of an unnamed file, as a file system without them answers it.
bool refuses_unnamed_file(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

int open_without_unnamed_files(const char* path, int flags, mode_t mode) {
  return refuses_unnamed_file(flags) ? -1 : real_system_calls.open(path, flags, mode);
}

// Puts every entry back after each test, whatever it replaced.
class SystemCallFaults : public TempFolder {
 protected:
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

TEST_F(SystemCallFaults, AStatusThatCannotBeLearntFailsAndChangesNothing) {
  for (const int error : {EIO, EACCES, ENOTDIR, ELOOP}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      make_failing("lstat");
      fail(1, error);
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::failed)
          << error;
      EXPECT_EQ(report(), "old\n") << error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    }
  }
}

TEST_F(SystemCallFaults, AFailedTemporaryFileIsRemovedAtOnceAndNotTriedAgain) {
  // A first write takes a named temporary file too where the file system
  // makes no unnamed ones.
  static int created = 0;
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if (refuses_unnamed_file(flags)) return -1;
    if ((flags & O_CREAT) != 0) ++created;
    return real_system_calls.open(path, flags, mode);
  };
  struct Case {
    const char* call;
    int error;
  };
  for (const Case c : {Case{"duplicate", EMFILE}, Case{"flock", ENOLCK}, Case{"flock", EOPNOTSUPP},
                       Case{"fstat", EIO}}) {
    for (const bool there_before : {false, true}) {
      system_calls.duplicate = real_system_calls.duplicate;
      system_calls.flock = real_system_calls.flock;
      system_calls.fstat = real_system_calls.fstat;
      make_failing(c.call);
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (there_before) put(folder / "VYSLEDOK.TXT", "old\n");
      created = 0;
      fail(1000, c.error);
      const CommitMode mode = there_before ? CommitMode::replace : CommitMode::create;
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::failed)
          << c.call << there_before;
      EXPECT_LE(created, 1) << c.call << there_before;
      EXPECT_EQ(names(), there_before ? std::vector<std::string>{"VYSLEDOK.TXT"}
                                      : std::vector<std::string>{})
          << c.call << there_before;
      if (there_before) {
        EXPECT_EQ(report(), "old\n") << c.call;
      }
    }
  }
}

TEST_F(SystemCallFaults, AnInterruptedCallIsMadeAgain) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode), CommitOutcome::done) << c.call;
    EXPECT_EQ(report(), c.mode == CommitMode::append ? "old\nnew\n" : "new\n") << c.call;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.call;
    EXPECT_EQ(failures_left, 0) << c.call << ": the replaced call was never made";
  }
}

TEST_F(SystemCallFaults, TheInputFileIsReadOnAfterAnInterruptedRead) {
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

TEST_F(SystemCallFaults, AUtf16FileReadInPiecesOfOddSizeGivesTheSameMatrices) {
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

TEST_F(SystemCallFaults, AWriteThatTakesPartOfItsPiecesIsMadeWholeOnceInOrder) {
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

TEST_F(SystemCallFaults, AFirstWriteWithoutRenameNoreplaceGoesByAHardLink) {
  system_calls.open = open_without_unnamed_files;
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create), CommitOutcome::done);
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  // And one that finds a file there leaves it.
  put(folder / "VYSLEDOK.TXT", "other run\n");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create),
            CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallFaults, ALiveRunsTemporaryFileIsNeverSwept) {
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
      EXPECT_EQ(commit_file("other run\n", other, other_mode), CommitOutcome::done);
      return real_system_calls.fsync(fd);
    };
    put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace),
              CommitOutcome::done);
    EXPECT_EQ(system_calls.fsync, real_system_calls.fsync);  // the other run ran
    EXPECT_EQ(report(), "new\n") << static_cast<int>(c.mode);
    EXPECT_EQ(read(other), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "novy.txt"}));
  }
}

TEST_F(SystemCallFaults, AWriteToADeviceWhoseCloseFailsFails) {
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

TEST_F(SystemCallFaults, ANewReportWrittenWithoutAnUnnamedFileHasTheModeOfANewFile) {
  system_calls.open = open_without_unnamed_files;
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    const mode_t before = ::umask(mask);
    const CommitOutcome outcome = commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create);
    ::umask(before);
    EXPECT_EQ(outcome, CommitOutcome::done);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "VYSLEDOK.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(SystemCallFaults, ALinkPlantedAtTheTemporaryNameBeforeItIsMadeIsNeverFollowed) {
  // Someone guesses the next temporary name and puts a link to another file
  // there first: the temporary file is made only where no file is, so the
  // run takes another name and the other file stays as it was.
  static std::filesystem::path victim;
  static int planted;
  victim = folder / "victim.txt";
  planted = 0;
  put(victim, "not to be touched\n");
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    if ((flags & O_CREAT) != 0 && (flags & O_TMPFILE) != O_TMPFILE &&
        is_temporary_name(name.string()) && planted++ == 0) {
      std::filesystem::create_symlink(victim, path);
    }
    return real_system_calls.open(path, flags, mode);
  };
  put(folder / "VYSLEDOK.TXT", "old\n");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace),
            CommitOutcome::done);
  EXPECT_EQ(planted, 2);  // the planted name, then one of its own
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(read(victim), "not to be touched\n");
}

TEST_F(SystemCallFaults, AFileThatAppearsBeforeAReplaceOrAppendOfNoneIsMetUnderItsLock) {
  // The file was missing when the run looked; another run's first write
  // gives it its name just before this run's link: this run then replaces
  // or appends to that file, as to one that was there all along.
  static std::filesystem::path file;
  file = folder / "VYSLEDOK.TXT";
  struct Case {
    CommitMode mode;
    const char* content;
  };
  for (const Case c :
       {Case{CommitMode::replace, "new\n"}, Case{CommitMode::append, "other run\nnew\n"}}) {
    std::filesystem::remove(file);
    system_calls.link_descriptor = [](int fd, const char* to) {
      system_calls.link_descriptor = real_system_calls.link_descriptor;
      std::ofstream(file) << "other run\n";
      return real_system_calls.link_descriptor(fd, to);
    };
    EXPECT_EQ(commit_file("new\n", file, c.mode), CommitOutcome::done) << static_cast<int>(c.mode);
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallFaults, EveryRefusalOfUnnamedFilesLeadsToTheNamedWay) {
  // EOPNOTSUPP from a file system without them, EISDIR from a kernel that
  // predates them, EINVAL from one that knows the flag but not for this
  // file system.
  static int refusal;
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = refusal;
      return -1;
    }
    return real_system_calls.open(path, flags, mode);
  };
  for (const int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    refusal = error;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create),
              CommitOutcome::done)
        << error;
    EXPECT_EQ(report(), "new\n") << error;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
  }
}

TEST_F(SystemCallFaults, AFirstWriteThatMeetsAFileWrittenMeanwhileAsksAndKeepsBoth) {
  // Another run writes the report while this one is about to give its first
  // write the name, by a link of the unnamed file or, where the file system
  // has none, a rename of the temporary one: the question comes, and 2
  // appends.
  static std::filesystem::path file;
  file = folder / "VYSLEDOK.TXT";
  for (const bool unnamed : {true, false}) {
    std::filesystem::remove(file);
    system_calls = real_system_calls;
    if (unnamed) {
      system_calls.link_descriptor = [](int fd, const char* to) {
        system_calls.link_descriptor = real_system_calls.link_descriptor;
        std::ofstream(file) << "other run\n";
        return real_system_calls.link_descriptor(fd, to);
      };
    } else {
      system_calls.open = open_without_unnamed_files;
      system_calls.rename_noreplace = [](const char* from, const char* to) {
        system_calls.rename_noreplace = real_system_calls.rename_noreplace;
        std::ofstream(file) << "other run\n";
        return real_system_calls.rename_noreplace(from, to);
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
    EXPECT_TRUE(saved.saved) << unnamed;
    EXPECT_EQ(report(), "other run\nC:    4.00\n") << unnamed;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << unnamed;
    // The question was asked once, and its answer read.
    EXPECT_EQ(shown.find("Vystupny subor VYSLEDOK.TXT uz existuje."), 1u) << unnamed;
    EXPECT_EQ(shown.rfind("Volba="), shown.size() - 6) << unnamed;
    ASSERT_TRUE(has_char(typed));
    EXPECT_EQ(*typed.next++, '\n') << unnamed;
    EXPECT_FALSE(has_char(typed)) << unnamed;
  }
}

TEST_F(SystemCallFaults, AFailedUnnamedFirstWriteFailsAndLeavesNothing) {
  // Each call of the unnamed file's way failing in turn; a write that a
  // signal interrupts goes on.
  struct Case {
    const char* call;
    int error;
    CommitOutcome outcome;
  };
  for (const Case c :
       {Case{"open", EACCES, CommitOutcome::failed},
        Case{"duplicate", EMFILE, CommitOutcome::failed},
        Case{"write", ENOSPC, CommitOutcome::failed}, Case{"write", EINTR, CommitOutcome::done},
        Case{"close", EIO, CommitOutcome::failed},
        Case{"link_descriptor", EIO, CommitOutcome::failed}}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    system_calls = real_system_calls;
    const std::string call = c.call;
    if (call == "open") {
      system_calls.open = [](const char* path, int flags, mode_t mode) {
        return (flags & O_TMPFILE) == O_TMPFILE && fail_now()
                   ? -1
                   : real_system_calls.open(path, flags, mode);
      };
    } else if (call == "close") {
      // The close of the written descriptor, the unnamed file's first; the
      // file is closed all the same, as close(2) has it.
      static int unnamed;
      unnamed = -1;
      system_calls.open = [](const char* path, int flags, mode_t mode) {
        const int fd = real_system_calls.open(path, flags, mode);
        if ((flags & O_TMPFILE) == O_TMPFILE) unnamed = fd;
        return fd;
      };
      system_calls.close = [](int fd) {
        const int closed = real_system_calls.close(fd);
        return fd == unnamed && fail_now() ? -1 : closed;
      };
    } else {
      make_failing(call);
    }
    fail(1, c.error);
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create), c.outcome)
        << c.call << " " << c.error;
    EXPECT_EQ(failures_left, 0) << c.call;  // the fault met the call it was meant for
    EXPECT_EQ(names(), c.outcome == CommitOutcome::done ? std::vector<std::string>{"VYSLEDOK.TXT"}
                                                        : std::vector<std::string>{})
        << c.call;
    if (c.outcome == CommitOutcome::done) {
      EXPECT_EQ(report(), "new\n");
    }
  }
}

// A folder on FAT32 or exFAT through FUSE, as the system answers there: no
// unnamed files, no RENAME_NOREPLACE, no hard links, no modes, no owners.
void as_on_fat() {
  system_calls.open = open_without_unnamed_files;
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  make_refusing<&SystemCalls::link, EPERM>();
  make_refusing<&SystemCalls::fchmod, ENOSYS>();
  make_refusing<&SystemCalls::fchown, ENOSYS>();
}

TEST_F(SystemCallFaults, EveryModeWorksWithoutLinksOrModes) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode), c.outcome)
        << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallFaults, WithoutLinksAFirstWriteNeverReplacesAReportWrittenMeanwhile) {
  // Another run's report appears just before this first write would give
  // its file the name: that report stays, and this run is told so.
  as_on_fat();
  system_calls.link = [](const char*, const char* to) {
    std::ofstream(to) << "other run\n";
    errno = EPERM;
    return -1;
  };
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create),
            CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallFaults, AFileThatDoesNotOpenForWritingIsNeverReplaced) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::failed);
    EXPECT_EQ(report(), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallFaults, ALockHeldElsewhereIsWaitedForAndTheUserToldOnceAfterASecond) {
  // Another writer holds the lock for a number of tries, 20 ms apart: the
  // run waits, says once why from about a second on, and then writes.
  static int sleeps;
  system_calls.sleep_ms = [](int) { ++sleeps; };
  system_calls.flock = [](int fd, int operation) {
    if ((operation & LOCK_NB) != 0 && (operation & LOCK_EX) != 0 && fail_now()) return -1;
    return real_system_calls.flock(fd, operation);
  };
  struct Case {
    int busy_tries;
    int notices;
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    for (const Case c : {Case{0, 0}, Case{10, 0}, Case{49, 0}, Case{50, 1}, Case{300, 1}}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      sleeps = 0;
      fail(c.busy_tries, EWOULDBLOCK);
      int notices = 0;
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode, [&] { ++notices; }),
                CommitOutcome::done);
      EXPECT_EQ(report(), mode == CommitMode::append ? "old\nnew\n" : "new\n");
      EXPECT_EQ(sleeps, c.busy_tries);
      EXPECT_EQ(notices, c.notices) << c.busy_tries;
    }
  }
}

TEST_F(SystemCallFaults, AChainOfExactlyFortyLinksIsFollowed) {
  put(folder / "real.txt", "old\n");
  std::filesystem::create_symlink("real.txt", folder / "link40");
  for (int k = 39; k >= 1; --k) {
    std::filesystem::create_symlink("link" + std::to_string(k + 1),
                                    folder / ("link" + std::to_string(k)));
  }
  EXPECT_EQ(commit_file("new\n", folder / "link1", CommitMode::replace), CommitOutcome::done);
  EXPECT_EQ(read(folder / "real.txt"), "new\n");
  for (int k = 1; k <= 40; ++k) {
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ("link" + std::to_string(k)))) << k;
  }
  // One more is more than the system follows.
  std::filesystem::create_symlink("link1", folder / "link0");
  EXPECT_EQ(commit_file("newer\n", folder / "link0", CommitMode::replace), CommitOutcome::failed);
  EXPECT_EQ(read(folder / "real.txt"), "new\n");
}

TEST_F(SystemCallFaults, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  // Between the temporary file's creation and its write, someone replaces it
  // with a link to another file: the run writes through its own descriptor,
  // notices the name is no longer its file, and takes another name.
  put(folder / "victim.txt", "not to be touched\n");
  static std::filesystem::path victim;
  victim = folder / "victim.txt";
  system_calls.duplicate = [](int fd) {
    system_calls.duplicate = real_system_calls.duplicate;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const std::filesystem::path temporary = std::filesystem::read_symlink(path);
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(victim, temporary);
    return real_system_calls.duplicate(fd);
  };
  put(folder / "VYSLEDOK.TXT", "old\n");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace),
            CommitOutcome::done);
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(read(victim), "not to be touched\n");
}

}  // namespace
