// The Linux system calls themselves, through the table: a call that a
// signal interrupts is made again, the input file read in pieces of any
// size, a write that takes part of its pieces made whole, and no file ever
// opened as standard input, output or error.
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

class SystemCallsLinux : public SeamLinux {};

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
    EXPECT_EQ(commit(c.mode).outcome, CommitOutcome::done) << c.call;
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
  const CommitOutcome outcome = commit(CommitMode::create).outcome;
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
