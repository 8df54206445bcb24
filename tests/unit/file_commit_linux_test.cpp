// A commit on Linux, through the table of system calls: an unknown state
// fails, a failed attempt leaves no file, a file system without
// RENAME_NOREPLACE or hard links still gets a first write, a file that
// appears is met again, and an answer of failure for a call carried out is
// looked at.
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

class FileCommitLinux : public SeamLinux {};

TEST_F(FileCommitLinux, AStatusThatCannotBeLearntFailsAndChangesNothing) {
  for (const int error : {EIO, EACCES, ENOTDIR, ELOOP}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      make_failing("lstat");
      fail(1, error);
      EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed) << error;
      EXPECT_EQ(report(), "old\n") << error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    }
  }
}

TEST_F(FileCommitLinux, AFirstWriteWithoutRenameNoreplaceGoesByAHardLink) {
  make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
  EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::done);
  EXPECT_EQ(report(), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  // And one that finds a file there leaves it.
  put(folder / "VYSLEDOK.TXT", "other run\n");
  EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(FileCommitLinux, AWriteToADeviceWhoseCloseFailsFails) {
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

TEST_F(FileCommitLinux, AFileThatAppearsBeforeAReplaceOrAppendOfNoneIsMetAgain) {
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

TEST_F(FileCommitLinux, AFirstWriteThatMeetsAFileWrittenMeanwhileAsksAndKeepsBoth) {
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

TEST_F(FileCommitLinux, AFailedFirstWriteFailsAndLeavesNothing) {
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
    const CommitResult result = commit(CommitMode::create);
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

TEST_F(FileCommitLinux, EveryModeWorksWithoutLinksOrModes) {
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
    EXPECT_EQ(commit(c.mode).outcome, c.outcome) << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(report(), c.content) << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitLinux, WithoutLinksAFirstWriteNeverReplacesAReportWrittenMeanwhile) {
  // Another run's report appears just before this first write would give
  // its file the name: that report stays, and this run is told so.
  as_on_fat();
  system_calls.link = [](const char*, const char* to) {
    std::ofstream(to) << "other run\n";
    errno = EPERM;
    return -1;
  };
  EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::file_exists);
  EXPECT_EQ(report(), "other run\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(FileCommitLinux, AFileThatDoesNotOpenForWritingIsNeverReplaced) {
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
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(report(), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitLinux, AChainOfExactlyFortyLinksIsFollowed) {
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

// The calls that flush a file or give one its name, as they come.
std::vector<std::string> naming_order;

TEST_F(FileCommitLinux, EveryWayOfAFirstWriteFlushesBeforeItNames) {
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
    EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::done);
    const std::vector<std::vector<std::string>> expected = {
        {"fsync", "rename_noreplace"}, {"fsync", "link"}, {"fsync", "rename"}};
    EXPECT_EQ(naming_order, expected[static_cast<std::size_t>(way)]) << way;
    EXPECT_EQ(report(), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitLinux, ACallThatAnswersAFailureForWhatItDidIsLookedAt) {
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
    start_with(c.mode);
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
    const CommitResult result = commit(c.mode);
    EXPECT_FALSE(answer_failure_after_the_call) << way;  // the call answered so
    EXPECT_EQ(result.outcome, CommitOutcome::done) << way;
    EXPECT_EQ(report(), c.mode == CommitMode::append ? "old\nnew\n" : "new\n") << way;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << way;
  }
}

TEST_F(FileCommitLinux, AReportThatMayNotBeReadOrWrittenFailsInOneAttempt) {
  // A replace needs the report to open for reading or writing, an append
  // for reading: refused, the run fails at once, naming the old file and
  // EACCES, and makes one lock file only.
  static int locks_made;
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) ++locks_made;
    if (std::filesystem::path(path).filename() == "VYSLEDOK.TXT" && (flags & O_CREAT) == 0) {
      errno = EACCES;
      return -1;
    }
    return real_system_calls.open(path, flags, mode);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    locks_made = 0;
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::failed) << static_cast<int>(mode);
    EXPECT_EQ(result.cause.step, CommitStep::old_file) << static_cast<int>(mode);
    EXPECT_EQ(result.cause.error, EACCES) << static_cast<int>(mode);
    EXPECT_EQ(locks_made, 1) << static_cast<int>(mode);
    EXPECT_EQ(report(), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitLinux, AKernelWithoutRenameat2TakesTheLinkWayAsOneWithoutTheFlag) {
  // ENOSYS from a kernel older than renameat2, EINVAL from a file system
  // without RENAME_NOREPLACE: either way a first write goes by a hard link.
  static int links;
  system_calls.link = [](const char* from, const char* to) {
    ++links;
    return real_system_calls.link(from, to);
  };
  for (const bool without_the_call : {true, false}) {
    if (without_the_call) {
      make_refusing<&SystemCalls::rename_noreplace, ENOSYS>();
    } else {
      make_refusing<&SystemCalls::rename_noreplace, EINVAL>();
    }
    start_with(CommitMode::create);
    links = 0;
    EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::done) << without_the_call;
    EXPECT_EQ(links, 1) << without_the_call;
    EXPECT_EQ(report(), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitLinux, EachFailedStepLeavesItsStepAndItsErrorInTheCause) {
  // A write target that cannot be learnt.
  start_with(CommitMode::replace);
  make_failing("lstat");
  fail(1, EIO);
  CommitResult result = commit(CommitMode::replace);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, EIO);
  system_calls = real_system_calls;
  system_calls.now_ms = [] { return fake_now_ms; };
  // A chain of 41 links: more than the system follows.
  put(folder / "real.txt", "old\n");
  std::filesystem::create_symlink("real.txt", folder / "link41");
  for (int k = 40; k >= 1; --k) {
    std::filesystem::create_symlink("link" + std::to_string(k + 1),
                                    folder / ("link" + std::to_string(k)));
  }
  result = commit_file("new\n", folder / "link1", CommitMode::replace);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, ELOOP);
  EXPECT_EQ(read(folder / "real.txt"), "old\n");
  // A FIFO that no one reads does not open for writing: the open fails,
  // before any write.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  system_calls.open = [](const char* path, int flags, mode_t mode) {
    if (std::filesystem::path(path).filename() == "fifo") flags |= O_NONBLOCK;
    return real_system_calls.open(path, flags, mode);
  };
  result = commit_file("new\n", folder / "fifo", CommitMode::replace);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, ENXIO);
  system_calls.open = real_system_calls.open;
  // A report that keeps appearing where a replace found none, for every
  // round: the rounds end, at the rename.
  static int renames;
  renames = 0;
  std::filesystem::remove(folder / "VYSLEDOK.TXT");
  system_calls.rename_noreplace = [](const char*, const char*) {
    ++renames;
    errno = EEXIST;
    return -1;
  };
  result = commit(CommitMode::replace);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::rename);
  EXPECT_EQ(result.cause.error, 0);
  EXPECT_EQ(renames, attempts_at_most);
}

}  // namespace
